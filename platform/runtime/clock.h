#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zl {

using Duration = std::chrono::nanoseconds;

// Where timers read the time. Waits with a time limit (queues, regions, receiving events)
// always measure real time; only timers follow a loop's clock, so a test can move them on.
class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
    virtual WallTime WallNow() const = 0;
    // False for a clock that only moves when told to: a loop then waits for the jump, not for time.
    virtual bool RunsByItself() const = 0;

    // Calls `wake` after every jump of the clock, until the returned handle is dropped.
    // The real clock never jumps and returns an empty handle.
    virtual std::shared_ptr<void> OnJump(std::function<void()> wake);
};

class SystemClock final : public Clock {
  public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    WallTime WallNow() const override { return std::chrono::system_clock::now(); }
    bool RunsByItself() const override { return true; }
};

// now + `timeout` in real time, saturating (Duration::max() means no limit).
std::chrono::steady_clock::time_point RealDeadlineAfter(Duration timeout);

// The process's real clock, the default of every run loop.
std::shared_ptr<Clock> RealClock();

// A clock for tests: stands still until Advance; every advance wakes the loops that use it.
class ManualClock final : public Clock {
  public:
    ManualClock();
    TimePoint Now() const override;
    WallTime WallNow() const override;
    bool RunsByItself() const override { return false; }
    std::shared_ptr<void> OnJump(std::function<void()> wake) override;

    void Advance(Duration by);

  private:
    mutable std::mutex mutex_;
    TimePoint now_;
    WallTime wallNow_;
    std::vector<std::weak_ptr<std::function<void()>>> listeners_;
};

}  // namespace zl
