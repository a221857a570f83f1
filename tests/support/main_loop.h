#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "platform/runtime/main_thread.h"
#include "platform/runtime/run_loop.h"

namespace zl::test {

// Runs the application's event loop until `done` holds or the limit passes.
inline bool RunMainLoopUntil(const std::function<bool()>& done,
                             std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool quitting = false;
    auto watch = RunLoop::Main().AddTimer(
        Duration::zero(), std::chrono::milliseconds(10), [&](RunLoopTimer&) {
            if (!quitting && (done() || std::chrono::steady_clock::now() > deadline)) {
                quitting = true;
                QuitApplicationEventLoop();
            }
        });
    RunApplicationEventLoop();
    watch->Invalidate();
    return done();
}

// Runs the application's event loop until everything posted to the main thread so far has run.
inline bool RunMainLoopThroughPosted() {
    auto answered = std::make_shared<bool>(false);
    PostToMainThread([answered] { *answered = true; });
    return RunMainLoopUntil([&] { return *answered; });
}

// Runs `work` on a thread of its own (a peer's connection, say) while the main loop runs here, as
// the application's does, and returns what it gave.
template <typename Work>
auto OnAThreadWhileTheMainLoopRuns(Work work) {
    std::atomic<bool> done{false};
    decltype(work()) result{};
    std::thread thread([&] {
        result = work();
        done = true;
        RunLoop::Main().WakeUp();
    });
    RunLoop::Main().RunUntil([&] { return done.load(); }, std::chrono::seconds(30));
    thread.join();
    return result;
}

}  // namespace zl::test
