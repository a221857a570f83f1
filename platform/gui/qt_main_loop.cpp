#include "platform/gui/qt_main_loop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/runtime/main_thread.h"

namespace zl {
namespace {

int CeilMs(Duration duration) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

}  // namespace

// A quit answers each question in front once, as closing it would. One that stays open (its
// close handler keeps it, a box without an escape button) is the user's to answer: the quit
// waits for it to go instead of closing it again at every turn of the loop.
class FrontQuestionCloser final : public QObject {
  public:
    explicit FrontQuestionCloser(std::function<void()> lookAgain)
        : lookAgain_(std::move(lookAgain)) {}

    void CloseFront() {
        QWidget* front = QApplication::activePopupWidget();
        if (!front) {
            front = QApplication::activeModalWidget();
        }
        if (!front || WasClosed(front)) {
            return;
        }
        closed_.emplace_back(front);
        front->installEventFilter(this);
        QObject::connect(front, &QObject::destroyed, this, [this] { LookAgainSoon(); });
        front->close();
    }

    // The quit was taken: a later one closes every question again.
    void Forget() {
        for (const QPointer<QWidget>& question : closed_) {
            if (question) {
                question->removeEventFilter(this);
                QObject::disconnect(question, nullptr, this, nullptr);
            }
        }
        closed_.clear();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            watched->removeEventFilter(this);
            QObject::disconnect(watched, nullptr, this, nullptr);
            std::erase_if(closed_, [watched](const auto& question) { return question == watched; });
            LookAgainSoon();
        }
        return false;
    }

  private:
    bool WasClosed(const QWidget* widget) const {
        return std::any_of(closed_.begin(), closed_.end(),
                           [widget](const auto& question) { return question == widget; });
    }
    // Whatever loop runs next (the one under the question that went) looks at the quit again.
    void LookAgainSoon() { QTimer::singleShot(0, this, lookAgain_); }

    std::function<void()> lookAgain_;
    std::vector<QPointer<QWidget>> closed_;
};

QtMainLoopBackend::QtMainLoopBackend() = default;
QtMainLoopBackend::~QtMainLoopBackend() = default;

void QtMainLoopBackend::Attach(RunLoop& loop) {
    loop_ = &loop;
    notifier_ = std::make_unique<QSocketNotifier>(loop.WaitFd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Service(); });
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Service(); });
    closer_ = std::make_unique<FrontQuestionCloser>([this] { Service(); });
    Rearm();
}

void QtMainLoopBackend::Detach(RunLoop&) {
    closer_.reset();
    notifier_.reset();
    timer_.reset();
    loop_ = nullptr;
}

void QtMainLoopBackend::Service() {
    if (!loop_) {
        return;
    }
    loop_->DispatchPending();
    ServiceMainQueueInQtLoop();
    Rearm();
}

void QtMainLoopBackend::ServiceMainQueueInQtLoop() {
    // Our own receive loop takes the main queue's events; a Qt loop running inside it (a modal
    // question, a tracked menu, a drag) would hold them until it ends.
    const bool quitWaits = QThread::currentThread()->loopLevel() > 0 &&
                           DispatchWaitingMainEvents() &&
                           qobject_cast<QApplication*>(QCoreApplication::instance());
    // The application's quit answers the question in front with Cancel, as closing it would, so
    // that the loop under it ends; the quit itself waits for the application loop.
    if (quitWaits) {
        closer_->CloseFront();
    } else {
        closer_->Forget();
    }
}

void QtMainLoopBackend::Rearm() {
    if (!loop_ || !timer_) {
        return;
    }
    const std::optional<Duration> next = loop_->TimeUntilNextTimer();
    if (next) {
        timer_->start(CeilMs(*next));
    } else {
        timer_->stop();
    }
}

void QtMainLoopBackend::WaitAndDispatch(RunLoop& loop, std::optional<Duration> maxWait) {
    if (&loop != loop_) {
        return;
    }
    if (maxWait && *maxWait <= Duration::zero()) {
        Service();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // What is ready arrives through the notifier (the epoll descriptor stays readable while
    // anything is pending), what is due later through the timer.
    Rearm();
    QTimer deadline;
    if (maxWait) {
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        deadline.start(CeilMs(*maxWait));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace zl
