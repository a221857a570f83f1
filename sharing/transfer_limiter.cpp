/*
 * Shares a byte budget and the counts of running transfers between concurrent connections. A
 * connection obtains bytes with Grant and afterwards calls Report with what it left unused and
 * what it moved. A ticker thread refills the budget five times a second and passes the moved total
 * to the report callback once a second. The counters are independent of the budget: TryStart takes
 * a place and a transfer number, and Finish gives the place back.
 */
#include "sharing/transfer_limiter.h"

#include <algorithm>

namespace zl {
namespace {

constexpr std::int64_t kNearlyEmptyBucket = 49;
constexpr int kTicksPerSecond = 5;

std::int64_t TickQuota(std::int64_t bytesPerSecond) {
    return std::max<std::int64_t>(bytesPerSecond, 0) / kTicksPerSecond;
}

}  // namespace

ServerBandwidthLimiter::ServerBandwidthLimiter(std::int64_t bytesPerSecond, SecondReport report,
                                               bool runTicks)
    : report_(std::move(report)), tickQuota_(TickQuota(bytesPerSecond)) {
    if (runTicks) {
        ticker_ = std::thread([this] { RunTicks(); });
    }
}

ServerBandwidthLimiter::~ServerBandwidthLimiter() {
    Stop();
    if (ticker_.joinable()) {
        ticker_.join();
    }
}

std::optional<std::int64_t> ServerBandwidthLimiter::Grant(
    std::int64_t wanted, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // A grant of nothing would let a sender go on unlimited, so it waits for the next tick.
    const bool ready = changed_.wait_until(
        lock, deadline, [this] { return stopped_ || (!paused_ && budget_ / 3 > 0); });
    if (stopped_) {
        return std::nullopt;
    }
    if (!ready) {
        return 0;
    }
    // With 300 bytes left and plenty wanted, successive grants are 100, 66, 44, 30 and 20. That
    // leaves 40, which is not above 49, so paused_ then holds back everyone until the next tick.
    const std::int64_t grant = std::min(std::max<std::int64_t>(wanted, 0), budget_ / 3);
    budget_ -= grant;
    paused_ = budget_ <= kNearlyEmptyBucket;
    return grant;
}

void ServerBandwidthLimiter::Report(std::int64_t unused, std::int64_t moved) {
    const std::lock_guard lock(mutex_);
    // A refund does not clear paused_; only Tick does, so bytes returned to a paused bucket wake
    // no sender early.
    budget_ = std::min(budget_ + std::max<std::int64_t>(unused, 0), 2 * tickQuota_);
    movedThisSecond_ += moved;
    changed_.notify_all();
}

void ServerBandwidthLimiter::SetLimit(std::int64_t bytesPerSecond) {
    const std::lock_guard lock(mutex_);
    tickQuota_ = TickQuota(bytesPerSecond);
    // A lower limit cuts the current budget at once, while a higher one adds no bytes until the
    // next Tick.
    budget_ = std::min(budget_, 2 * tickQuota_);
}

void ServerBandwidthLimiter::Tick() {
    std::int64_t moved = 0;
    bool secondOver = false;
    {
        const std::lock_guard lock(mutex_);
        budget_ = tickQuota_;
        paused_ = false;
        if (++tickCount_ >= kTicksPerSecond) {
            tickCount_ = 0;
            secondOver = true;
            moved = movedThisSecond_;
            movedThisSecond_ = 0;
        }
    }
    changed_.notify_all();
    // Runs after the lock is released, so the callback may call back into the limiter.
    if (secondOver && report_) {
        report_(static_cast<std::int32_t>(std::min<std::int64_t>(moved, INT32_MAX)));
    }
}

void ServerBandwidthLimiter::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void ServerBandwidthLimiter::RunTicks() {
    auto next = std::chrono::steady_clock::now() + kTick;
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (changed_.wait_until(lock, next, [this] { return stopped_; })) {
            return;
        }
        // Tick locks mutex_ itself, so holding it here would deadlock.
        lock.unlock();
        Tick();
        lock.lock();
        next += kTick;
    }
}

std::optional<std::uint32_t> TransferCounters::TryStart(Direction direction, std::int32_t limit) {
    std::optional<std::uint32_t> id;
    {
        const std::lock_guard lock(mutex_);
        std::int32_t& running = direction == Direction::kSend ? sends_ : receives_;
        std::uint32_t& next = direction == Direction::kSend ? nextSendID_ : nextReceiveID_;
        // Checked and counted under one lock, so two connections cannot both take the last place.
        if (running >= limit) {
            return std::nullopt;
        }
        ++running;
        id = next++;
    }
    return id;
}

void TransferCounters::Finish(Direction direction) {
    {
        const std::lock_guard lock(mutex_);
        --(direction == Direction::kSend ? sends_ : receives_);
    }
    Announce(direction);
}

std::int32_t TransferCounters::Running(Direction direction) const {
    const std::lock_guard lock(mutex_);
    return direction == Direction::kSend ? sends_ : receives_;
}

void TransferCounters::Announce(Direction direction) const {
    if (changed_) {
        changed_(direction);
    }
}

}  // namespace zl
