/*
 * Supplies the shared real clock, deadlines in real time and a clock moved by hand. ManualClock
 * holds its callbacks weakly, and the handle from OnJump is what keeps one registered. Advance
 * moves both times under the mutex, then calls the callbacks that are still alive.
 */
#include "platform/runtime/clock.h"

namespace zl {

std::shared_ptr<void> Clock::OnJump(std::function<void()>) {
    return nullptr;
}

std::chrono::steady_clock::time_point RealDeadlineAfter(Duration timeout) {
    const auto now = std::chrono::steady_clock::now();
    // Compared by subtraction because now + timeout would overflow for Duration::max(); such a
    // timeout gives the latest time point instead.
    if (timeout >= std::chrono::steady_clock::time_point::max() - now) {
        return std::chrono::steady_clock::time_point::max();
    }
    return now + timeout;
}

std::shared_ptr<Clock> RealClock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      wallNow_(std::chrono::system_clock::now()) {}

Clock::TimePoint ManualClock::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::WallTime ManualClock::WallNow() const {
    std::lock_guard lock(mutex_);
    return wallNow_;
}

std::shared_ptr<void> ManualClock::OnJump(std::function<void()> wake) {
    auto listener = std::make_shared<std::function<void()>>(std::move(wake));
    std::lock_guard lock(mutex_);
    listeners_.push_back(listener);
    return listener;
}

void ManualClock::Advance(Duration by) {
    std::vector<std::shared_ptr<std::function<void()>>> toWake;
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        wallNow_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
        std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : listeners_) {
            if (auto listener = weak.lock()) {
                toWake.push_back(std::move(listener));
            }
        }
    }
    // Called after the mutex is released, so a callback may read this clock or register another
    // one. The collected pointers keep a callback alive even if its handle is dropped meanwhile.
    for (const auto& wake : toWake) {
        (*wake)();
    }
}

}  // namespace zl
