/*
 * Carries a user's answer about a certificate to the download that asked for it. Create ties a new
 * event target to a handler, and PostCertificateAnswer puts an event aimed at that target on the
 * task's queue. The handler then works on the record bound at that moment, accepting the
 * certificate first and opening more streams after it.
 */
#include "queue/thread_controller.h"

#include "queue/download_task.h"

namespace zl {

std::string RegisterThreadControllerClass() {
    // The class is our own C++ type: there is nothing to register with a toolbox.
    return std::string(kThreadControllerClassID);
}

std::shared_ptr<ThreadController> ThreadController::Create() {
    RegisterThreadControllerClass();
    std::shared_ptr<ThreadController> controller(new ThreadController());
    controller->target_ = EventTarget::Create();
    InstallEventHandler(
        controller->target_, {{kEventClassTaskControl, kTaskControlCertificateAnswer}},
        [task = controller->task_](HandlerCall&, Event& event) {
            return ThreadControllerHandler(event, task->load());
        },
        controller->handler_);
    return controller;
}

OSStatus ThreadControllerHandler(Event& event, DownloadTask* task) {
    if (!task || event.Class() != kEventClassTaskControl ||
        event.Kind() != kTaskControlCertificateAnswer) {
        return eventNotHandledErr;
    }
    bool store = false;
    if (event.GetParameter(kEventParamDirectObject, store) != noErr)
        store = false;
    AcceptAskedCertificate(*task, store);
    SpawnMoreStreams(*task);
    return noErr;
}

OSStatus PostCertificateAnswer(EventQueue& taskQueue, const ThreadController& controller,
                               bool storeCertificate) {
    Event event(kEventClassTaskControl, kTaskControlCertificateAnswer);
    event.SetPostTarget(controller.Target());
    // A plain accept carries no parameter at all; the handler's failed read then counts as false.
    if (storeCertificate)
        event.SetParameter(kEventParamDirectObject, kTypeBoolean, true);
    return taskQueue.Post(std::move(event), EventPriority::kHigh);
}

}  // namespace zl
