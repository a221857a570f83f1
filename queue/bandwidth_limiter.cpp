/*
 * Shares a bytes-per-second limit among transfers that ask for grants by message. BandwidthBudget
 * does the arithmetic: a tick refills the budget, requests take slices of it, and account messages
 * hand back unused bytes and report moved ones. BandwidthLimiterTask holds the budget as a local
 * variable, so it needs no lock, and alternates between due ticks and queued messages. When the
 * budget is nearly spent the task itself sleeps, which makes every requester on the queue wait.
 */
#include "queue/bandwidth_limiter.h"

#include <algorithm>
#include <thread>

#include "platform/runtime/task.h"

namespace zl {

namespace {

using std::chrono::milliseconds;

// The factor 0.2 in SetLimit and the 200 ms in Request depend on this length; change them
// together.
constexpr Duration kTickInterval = milliseconds(200);
constexpr std::int32_t kSpentBudget = 50;

// The smaller of budget / divisor and `wanted`, rounded down. Comparing as doubles means `wanted`
// is narrowed only when it is below the share and so fits 32 bits.
std::int32_t ShareOf(std::int32_t budget, double divisor, std::int64_t wanted) {
    const double share = budget / divisor;
    return share > static_cast<double>(wanted) ? static_cast<std::int32_t>(wanted)
                                               : static_cast<std::int32_t>(share);
}

}  // namespace

std::optional<std::int64_t> BandwidthBudget::Tick(TimePoint now) {
    // Replaces what was left instead of adding to it, so unused budget does not pile up over idle
    // ticks.
    tickBudget_ = tickLimit_;
    lastTickTime_ = now;
    // The counter runs 0 to 4: four ticks return nothing and the fifth returns the sum, about one
    // second's bytes.
    if (tickCount_++ < 4)
        return std::nullopt;
    tickCount_ = 0;
    const std::int64_t moved = bytesMoved_;
    bytesMoved_ = 0;
    return moved;
}

BandwidthBudget::Grant BandwidthBudget::Request(int requestClass, std::int64_t wanted,
                                                TimePoint now) {
    // A negative wish would add to the budget.
    wanted = std::max<std::int64_t>(wanted, 0);
    Grant grant;
    // Shares are cut from what is left, so each grant shrinks the next. From a full 13108, class 1
    // gets at most 2621 bytes, class 2 4681 and any other class 3449.
    switch (requestClass) {
        case 1:
            grant.bytes =
                static_cast<std::int32_t>(std::min<std::int64_t>(wanted, tickBudget_ / 5));
            break;
        case 2:
            grant.bytes = ShareOf(tickBudget_, 2.8, wanted);
            break;
        default:
            grant.bytes = ShareOf(tickBudget_, 3.8, wanted);
            break;
    }
    tickBudget_ -= grant.bytes;
    if (tickBudget_ < kSpentBudget) {
        // Early in the tick the pause is a flat 75 ms; later it lasts until 5 ms past the refill.
        // At 150 ms elapsed it is 55 ms. From 205 ms on the tick is already due, so there is no
        // pause.
        const auto elapsed = std::chrono::duration_cast<milliseconds>(now - lastTickTime_).count();
        if (elapsed <= 125) {
            grant.sleepUntil = now + milliseconds(75);
        } else if (elapsed < 205) {
            grant.sleepUntil = now + milliseconds(200 - elapsed + 5);
        }
    }
    return grant;
}

void BandwidthBudget::Account(std::int64_t givenBack, std::int64_t moved) {
    bytesMoved_ += moved;
    // Returned bytes may lift the budget to two ticks' worth, 26216 for a limit of 13108, but to
    // only one when the limit is below 500.
    const std::int64_t cap = tickLimit_ < 500 ? tickLimit_ : 2 * std::int64_t{tickLimit_};
    tickBudget_ = static_cast<std::int32_t>(std::min<std::int64_t>(tickBudget_ + givenBack, cap));
}

void BandwidthBudget::SetLimit(std::int64_t bytesPerSecond) {
    // Converts to bytes per 200 ms tick: 100000 per second becomes 20000. The upper bound lets the
    // limit be doubled without overflowing 32 bits.
    tickLimit_ =
        static_cast<std::int32_t>(std::clamp<double>(bytesPerSecond * 0.2, 0, INT32_MAX / 2));
    // A lowered limit trims the current budget at once; a raised one shows at the next tick.
    tickBudget_ = std::min(tickBudget_, 2 * tickLimit_);
}

void BandwidthLimiterTask(const std::shared_ptr<MessageQueue>& queue, LimiterOptions options) {
    const Clock& clock = *options.clock;
    BandwidthBudget budget;
    auto nextTick = clock.Now() + kTickInterval;
    const auto tick = [&] {
        const auto now = clock.Now();
        // Counted from now and not from the missed deadline, so a late tick is not followed by a
        // burst of catch-up refills.
        nextTick = now + kTickInterval;
        const auto moved = budget.Tick(now);
        if (moved && options.speedSamples && options.speedMonitorRunning()) {
            options.speedSamples->Notify(static_cast<std::intptr_t>(*moved), queue->Id(), 0);
        }
    };
    for (;;) {
        // The tick is due by the clock, not behind the messages already queued.
        if (clock.Now() >= nextTick)
            tick();
        QueueMessage message;
        const OSStatus status =
            queue->Wait(message, std::max(Duration::zero(), nextTick - clock.Now()));
        if (status == kMPTimeoutErr)
            continue;
        if (status != noErr)
            return;
        switch (message.p3 & 0xFFFF) {
            case kLimiterRequest: {
                if (message.p2 == 0)
                    break;
                // Without a live reply queue nobody could use the grant, so no budget is spent on
                // it.
                const auto reply = MessageQueue::Lookup(message.p2);
                if (!reply)
                    break;
                const int requestClass = static_cast<std::int16_t>((message.p3 >> 16) & 0xFFFF);
                const auto grant = budget.Request(requestClass, message.p1, clock.Now());
                // The answer goes out before the sleep, so this requester can start while the
                // following ones wait.
                reply->Notify(grant.bytes, 0, 0);
                if (grant.sleepUntil)
                    std::this_thread::sleep_for(*grant.sleepUntil - clock.Now());
                break;
            }
            case kLimiterTick:
                tick();
                break;
            case kLimiterSetLimit:
                budget.SetLimit(message.p1);
                break;
            case kLimiterAccount:
                budget.Account(message.p1, message.p2);
                break;
            case kLimiterQuit:
                queue->Delete();
                return;
            default:
                break;
        }
    }
}

OSStatus StartBandwidthLimiter(const std::shared_ptr<MessageQueue>& queue, LimiterOptions options) {
    // The task keeps its own shared pointer and options, as it outlives this call.
    return Task::StartDetached("ZLLimiter", 48 * 1024, [queue, options = std::move(options)] {
        BandwidthLimiterTask(queue, options);
    });
}

}  // namespace zl
