#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/runtime/clock.h"

namespace zl {

class RunLoop;
struct RunLoopCore;

// True on the process's initial thread.
bool IsMainThread();

// Everything added to a run loop is owned by the handle its creator keeps: the loop holds it
// weakly, and dropping the last handle removes it. A callback may drop or invalidate its own
// handle; the call in progress finishes safely.

// A timer on one loop. Carbon's semantics: a one-shot timer stays added after it fired and can
// be armed again with SetNextFireIn/SetNextFireDate until it is invalidated.
class RunLoopTimer {
  public:
    using Callback = std::function<void(RunLoopTimer&)>;
    ~RunLoopTimer();
    RunLoopTimer(const RunLoopTimer&) = delete;
    RunLoopTimer& operator=(const RunLoopTimer&) = delete;

    // Both are measured on the loop's clock; from any thread.
    void SetNextFireIn(Duration delay);
    void SetNextFireDate(Clock::TimePoint when);
    // Stops the timer for good; safe inside its own callback.
    void Invalidate();
    bool IsValid() const;
    Duration Interval() const { return interval_; }

  private:
    friend class RunLoop;
    friend struct RunLoopCore;
    RunLoopTimer(std::weak_ptr<RunLoopCore> core, Duration interval, Callback callback);

    std::weak_ptr<RunLoopCore> core_;
    const Duration interval_;
    Callback callback_;
    // Guarded by the core's mutex.
    std::optional<Clock::TimePoint> nextFire_;
    bool valid_ = true;
    bool firing_ = false;
};

// Readiness of a file descriptor.
enum FdEvents : std::uint32_t { kFdRead = 1, kFdWrite = 2 };

// Watches one descriptor for readiness (level-triggered). Remove the watch before closing the fd.
class FdWatch {
  public:
    using Callback = std::function<void(FdWatch&, std::uint32_t readyEvents)>;
    ~FdWatch();
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

    int Fd() const { return fd_; }
    // Changes what is watched (kFdRead | kFdWrite; 0 pauses the watch).
    void SetEvents(std::uint32_t events);
    // Safe inside its own callback: no further call follows.
    void Remove();

  private:
    friend class RunLoop;
    friend struct RunLoopCore;
    FdWatch(std::weak_ptr<RunLoopCore> core, int fd, std::uint32_t events, Callback callback);

    std::weak_ptr<RunLoopCore> core_;
    const int fd_;
    Callback callback_;
    // Guarded by the core's mutex.
    std::uint32_t events_;
    bool removed_ = false;
    bool inCallback_ = false;
};

// A source whose perform callback runs on the thread of the loop it was added to, once per
// round after Signal. Signal may come from any thread at any time, also after the loop ended
// and was destroyed: it then does nothing. (A download's cancel source is one of these.)
class RunLoopSource {
  public:
    using Perform = std::function<void()>;
    static std::shared_ptr<RunLoopSource> Create(Perform perform);
    ~RunLoopSource();
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    // Marks the source and wakes its loop.
    void Signal();
    // Detaches the source from its loop; later signals do nothing.
    void Invalidate();
    bool IsValid() const;

  private:
    friend class RunLoop;
    friend struct RunLoopCore;
    explicit RunLoopSource(Perform perform);

    Perform perform_;
    mutable std::mutex mutex_;
    std::weak_ptr<RunLoopCore> core_;
    bool signalled_ = false;
    bool valid_ = true;
};

// How the main thread waits: the plain poll loop, or a GUI toolkit's loop (see qt_main_loop.h).
// A backend waits for the loop's wake-up descriptor (RunLoop::WaitFd) and its next timer
// (RunLoop::TimeUntilNextTimer) in its own way and calls RunLoop::DispatchPending.
class MainLoopBackend {
  public:
    virtual ~MainLoopBackend() = default;
    // Installed on / taken off the main thread's loop; from then on the backend services it
    // also while the toolkit runs a loop of its own.
    virtual void Attach(RunLoop& loop) = 0;
    virtual void Detach(RunLoop& loop) = 0;
    // Waits until the loop has work or `maxWait` passes (none = no limit), and dispatches
    // what is due. May return early.
    virtual void WaitAndDispatch(RunLoop& loop, std::optional<Duration> maxWait) = 0;
};

// Installs the backend of the main thread's loop (on the main thread, once at start-up;
// nullptr restores the plain poll loop). Returns the previous backend.
std::unique_ptr<MainLoopBackend> SetMainLoopBackend(std::unique_ptr<MainLoopBackend> backend);

// A per-thread loop: fd watches, timers and sources, on epoll with an eventfd wake-up.
class RunLoop {
  public:
    explicit RunLoop(std::shared_ptr<Clock> clock = RealClock());
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The calling thread's loop, made on first use and destroyed when the thread ends.
    static RunLoop& Current();
    // The main thread's loop (from any thread).
    static RunLoop& Main();

    // Timers read this clock. Set it before adding timers.
    void SetClock(std::shared_ptr<Clock> clock);
    const std::shared_ptr<Clock>& GetClock() const;

    // interval 0 makes a one-shot timer. From any thread.
    std::shared_ptr<RunLoopTimer> AddTimer(Duration firstFire, Duration interval,
                                           RunLoopTimer::Callback callback);
    // nullptr when the descriptor cannot be watched.
    std::shared_ptr<FdWatch> AddFdWatch(int fd, std::uint32_t events, FdWatch::Callback callback);
    // A source belongs to one loop at a time; adding it again moves it.
    void AddSource(const std::shared_ptr<RunLoopSource>& source);

    // Runs until Stop().
    void Run();
    // Runs for `duration` of real time or until Stop(); false when stopped.
    bool RunFor(Duration duration);
    // Runs until `done` holds (checked after every round) or `timeout` passes or Stop();
    // returns whether `done` held.
    bool RunUntil(const std::function<bool()>& done, Duration timeout);
    // One round: waits at most `maxWait` (none = no limit) for something to do, then does it.
    void RunOnce(std::optional<Duration> maxWait);
    // Ends the innermost Run/RunFor/RunUntil; from any thread. A stop sent while the loop is
    // not running ends its next run at once, so a stop is never lost.
    void Stop();
    // True once after a Stop (and clears it); for waits that run the loop themselves.
    bool TakeStopRequest();
    // Wakes a waiting round from any thread.
    void WakeUp();

    // For main-loop backends.
    int WaitFd() const;
    // Real time until the next timer is due; none when no timer is armed (or, with a manual
    // clock, none is due yet: an advance wakes the loop).
    std::optional<Duration> TimeUntilNextTimer() const;
    // Handles whatever is ready now, without waiting.
    void DispatchPending();

  private:
    friend class EventQueue;
    friend std::unique_ptr<MainLoopBackend> SetMainLoopBackend(std::unique_ptr<MainLoopBackend>);
    std::shared_ptr<RunLoopCore> core_;
};

}  // namespace zl
