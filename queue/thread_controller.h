#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/event.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/four_char_code.h"

namespace zl {

struct DownloadTask;

// Events the main thread sends to a running download, through the download's own queue.
inline constexpr FourCharCode kEventClassTaskControl = FourCC("ZLCo");
// The user's answer to a certificate question: accept; '----' true asks to store it too.
inline constexpr std::uint32_t kTaskControlCertificateAnswer = 1;

inline constexpr std::string_view kThreadControllerClassID =
    "com.quarnel.zephlow.downloadthreadcontroller";

// Registers the controller class once per process; the identifier every time.
std::string RegisterThreadControllerClass();

// The event target of one download run. The starter makes it and keeps it with the element;
// the task binds its record to it while it runs, and events reach it on the task's thread
// (the task's loop delivers each event to the target in its 'ptrg').
class ThreadController {
  public:
    static std::shared_ptr<ThreadController> Create();
    ThreadController(const ThreadController&) = delete;
    ThreadController& operator=(const ThreadController&) = delete;

    const std::shared_ptr<EventTarget>& Target() const { return target_; }
    // On the task's thread: its record while it runs, nullptr when it ends. An answer that
    // comes while nothing is bound is not handled.
    void Bind(DownloadTask* task) { task_->store(task); }

  private:
    ThreadController() = default;

    std::shared_ptr<EventTarget> target_;
    EventHandlerRef handler_;
    // Shared with the handler, which may run while the controller goes away.
    std::shared_ptr<std::atomic<DownloadTask*>> task_ =
        std::make_shared<std::atomic<DownloadTask*>>(nullptr);
};

// The controller's handler: the certificate answer sets the task's flags, accepts the
// certificate the task asked about and opens more streams. eventNotHandledErr for anything
// else.
OSStatus ThreadControllerHandler(Event& event, DownloadTask* task);

// The certificate alert's OK: the answer to the task's queue, at high priority.
OSStatus PostCertificateAnswer(EventQueue& taskQueue, const ThreadController& controller,
                               bool storeCertificate);

}  // namespace zl
