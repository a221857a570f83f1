#include "platform/gui/qt_main_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>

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
    Rearm();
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
