#include "platform/gui/qt_main_loop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include "platform/runtime/main_thread.h"

namespace zl {
namespace {

int CeilMs(Duration duration) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

}  // namespace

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
    Rearm();
}

void QtMainLoopBackend::Detach(RunLoop&) {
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
    if (QThread::currentThread()->loopLevel() == 0 || !DispatchWaitingMainEvents() ||
        !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return;
    }
    // The application's quit answers the question in front with Cancel, as closing it would, so
    // that the loop under it ends; the quit itself waits for the application loop.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    } else if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
    } else {
        return;
    }
    // Whatever loop runs next (another question under this one) looks at the quit again.
    QTimer::singleShot(0, notifier_.get(), [this] { Service(); });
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
