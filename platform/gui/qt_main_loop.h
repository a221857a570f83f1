#pragma once

#include <memory>
#include <optional>

#include "platform/runtime/run_loop.h"

class QSocketNotifier;
class QTimer;

namespace zl {
class FrontQuestionCloser;
}

namespace zl {

// Runs the main thread's loop inside Qt's: the loop's wake-up descriptor is watched by a
// QSocketNotifier and its next timer by a QTimer, so timers, fd watches, sources and posted
// events are serviced whether our receive loop or a Qt loop (exec, a modal dialog) is running;
// inside a Qt loop the main queue's events are dispatched too, and a quit closes the modal
// window or menu in front, once, so that the loop ends; one that stays open is waited for.
// Install after the QCoreApplication exists and remove before it goes:
//   SetMainLoopBackend(std::make_unique<QtMainLoopBackend>()) ... SetMainLoopBackend(nullptr)
class QtMainLoopBackend final : public MainLoopBackend {
  public:
    QtMainLoopBackend();
    ~QtMainLoopBackend() override;

    void Attach(RunLoop& loop) override;
    void Detach(RunLoop& loop) override;
    void WaitAndDispatch(RunLoop& loop, std::optional<Duration> maxWait) override;

  private:
    void Service();
    void ServiceMainQueueInQtLoop();
    void Rearm();

    RunLoop* loop_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<FrontQuestionCloser> closer_;
};

}  // namespace zl
