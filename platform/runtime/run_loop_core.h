#pragma once

// Shared state of a run loop, held weakly by what was added to it (internal to the runtime).

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/run_loop.h"

namespace zl {

struct RunLoopCore : std::enable_shared_from_this<RunLoopCore> {
    explicit RunLoopCore(std::shared_ptr<Clock> clock);
    ~RunLoopCore();

    void Wake();
    void WatchClock();
    // Under `mutex`: brings the epoll registration of `fd` in line with its watches.
    void UpdateFdRegistration(int fd);
    std::optional<Duration> TimeUntilNextTimer();
    // Waits up to `timeoutMs` (-1: no limit) for readiness, then dispatches everything due.
    void DispatchRound(int timeoutMs);

    int epollFd = -1;
    int wakeFd = -1;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<void> clockListener;
    std::atomic<bool> stopRequested{false};
    MainLoopBackend* backend = nullptr;  // the main loop only; touched on the main thread

    std::mutex mutex;
    std::vector<std::weak_ptr<RunLoopTimer>> timers;
    std::map<int, std::vector<std::weak_ptr<FdWatch>>> watches;
    std::map<int, std::uint32_t> registeredEvents;
    std::vector<std::weak_ptr<RunLoopSource>> sources;

  private:
    void DispatchFd(int fd, std::uint32_t ready);
    void DispatchTimers();
    void DispatchSources();
};

}  // namespace zl
