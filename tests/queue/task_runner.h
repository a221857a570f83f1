#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/event_queue.h"
#include "queue/download_task.h"
#include "tests/support/download_setup.h"

namespace zl::test {

// What one download run posted to the main queue.
struct TaskRun {
    std::vector<Event> events;
    std::int32_t reason = -1;
    std::shared_ptr<EventQueue> taskQueue;  // from the started event
    MirrorList mirrors;                     // from the finished event
    std::vector<std::string> logLines;

    std::vector<std::uint32_t> Kinds() const {
        std::vector<std::uint32_t> kinds;
        for (const Event& e : events)
            kinds.push_back(e.Kind());
        return kinds;
    }
    bool Posted(std::uint32_t kind) const {
        for (const Event& e : events) {
            if (e.Kind() == kind)
                return true;
        }
        return false;
    }
};

// Runs DownloadTaskMain on a thread of its own and reads its events from the main queue on
// the calling thread, until the finished event (or `limit`). `onEvent` sees each event as it
// comes and may answer it (cancel, certificate answers). Events the finished event overtook
// (progress travels at low priority) are taken too once the task has ended, so that none is
// left for the next run.
inline TaskRun RunTask(DownloadSetup setup,
                       const std::function<void(const Event&, TaskRun&)>& onEvent = {},
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (!setup.cancel)
        setup.cancel = DownloadCancel::Create();
    std::thread task([setup]() mutable { DownloadTaskMain(std::move(setup)); });
    TaskRun run;
    auto take = [&](const Event& event) {
        if (event.Class() != kEventClassDownload)
            return;
        if (event.Kind() == kDownloadEventStarted) {
            std::shared_ptr<void> queue;
            event.GetParameter(kDownloadParamQueue, queue);
            run.taskQueue = std::static_pointer_cast<EventQueue>(queue);
        } else if (event.Kind() == kDownloadEventLogLine) {
            std::string line;
            event.GetParameter(kDownloadParamMessage, line);
            run.logLines.push_back(line);
        } else if (event.Kind() == kDownloadEventFinished) {
            event.GetParameter(kDownloadParamReason, run.reason);
            std::shared_ptr<void> mirrors;
            if (event.GetParameter(kDownloadParamMirrors, mirrors) == noErr)
                run.mirrors = *std::static_pointer_cast<MirrorList>(mirrors);
        }
        run.events.push_back(event);
        if (onEvent)
            onEvent(run.events.back(), run);
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Event event;
    while (run.reason < 0 && std::chrono::steady_clock::now() < deadline) {
        if (MainEventQueue()->Receive(std::chrono::milliseconds(200), event) == noErr)
            take(event);
    }
    if (run.reason < 0)
        setup.cancel->Signal();
    task.join();
    while (MainEventQueue()->Receive(Duration::zero(), event) == noErr)
        take(event);
    return run;
}

}  // namespace zl::test
