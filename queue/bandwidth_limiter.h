#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/speed_history.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/message_queue.h"

namespace zl {

// Message kinds of a limiter queue; p3 = class << 16 | kind.
inline constexpr std::intptr_t kLimiterRequest = 0;  // p1 bytes wanted, p2 reply queue Id
inline constexpr std::intptr_t kLimiterTick = 1;
inline constexpr std::intptr_t kLimiterSetLimit = 2;  // p1 bytes per second
inline constexpr std::intptr_t kLimiterAccount = 3;   // p1 grant given back, p2 bytes moved
inline constexpr std::intptr_t kLimiterQuit = 4;

constexpr std::intptr_t LimiterWord(int requestClass, std::intptr_t kind) {
    return (static_cast<std::intptr_t>(requestClass) << 16) | kind;
}

// The limiter's budget, without threads or queues, so that it can run on a virtual clock.
class BandwidthBudget {
  public:
    using TimePoint = Clock::TimePoint;
    static constexpr std::int32_t kInitialTickLimit = 13108;

    struct Grant {
        std::int32_t bytes = 0;
        // When the budget is spent the limiter answers nobody until then.
        std::optional<TimePoint> sleepUntil;
    };

    // Refills the budget. Every fifth tick returns the bytes moved since the last such tick.
    std::optional<std::int64_t> Tick(TimePoint now);
    Grant Request(int requestClass, std::int64_t wanted, TimePoint now);
    void Account(std::int64_t givenBack, std::int64_t moved);
    void SetLimit(std::int64_t bytesPerSecond);

    std::int32_t TickLimit() const { return tickLimit_; }
    std::int32_t TickBudget() const { return tickBudget_; }

  private:
    std::int32_t tickLimit_ = kInitialTickLimit;
    std::int32_t tickBudget_ = 0;
    std::int64_t bytesMoved_ = 0;
    int tickCount_ = 0;
    TimePoint lastTickTime_{};
};

struct LimiterOptions {
    std::shared_ptr<MessageQueue> speedSamples;  // none: samples go nowhere
    std::function<bool()> speedMonitorRunning = [] { return gSpeedMonitorStarted.load(); };
    std::shared_ptr<Clock> clock = RealClock();
};

// The body of a limiter task: serves `queue` until a quit message (which deletes the queue) or
// until waiting on it fails (the queue is then left to its creator).
void BandwidthLimiterTask(const std::shared_ptr<MessageQueue>& queue, LimiterOptions options);

// Starts a detached limiter task on `queue`; it lives until a quit message or the process ends.
OSStatus StartBandwidthLimiter(const std::shared_ptr<MessageQueue>& queue, LimiterOptions options);

}  // namespace zl
