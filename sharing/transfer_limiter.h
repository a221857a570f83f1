#pragma once

// What the transfer server shares between its connections: the two bandwidth limiters and the
// counters of files being sent and received.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace zl {

// A token bucket on 200 ms ticks. A grant is at most a third of what is left in the tick, so
// several connections share one; once the bucket is nearly empty (49 bytes or less) nothing
// more is granted before the next tick. At most two ticks' worth of unused grants come back.
class ServerBandwidthLimiter {
  public:
    static constexpr std::chrono::milliseconds kTick{200};
    // Called once a second with the bytes reported moved in that second.
    using SecondReport = std::function<void(std::int32_t movedThisSecond)>;

    // Without `runTicks` nothing ticks but Tick(), for tests.
    explicit ServerBandwidthLimiter(std::int64_t bytesPerSecond, SecondReport report = {},
                                    bool runTicks = true);
    ~ServerBandwidthLimiter();
    ServerBandwidthLimiter(const ServerBandwidthLimiter&) = delete;
    ServerBandwidthLimiter& operator=(const ServerBandwidthLimiter&) = delete;

    // Up to `wanted` bytes; 0 when nothing could be granted before `deadline`; none once the
    // limiter has stopped.
    std::optional<std::int64_t> Grant(std::int64_t wanted,
                                      std::chrono::steady_clock::time_point deadline);
    void Report(std::int64_t unused, std::int64_t moved);
    void SetLimit(std::int64_t bytesPerSecond);
    void Tick();
    // Every waiting and later grant gets none.
    void Stop();

  private:
    void RunTicks();

    std::mutex mutex_;
    std::condition_variable changed_;
    SecondReport report_;
    std::int64_t budget_ = 0;
    std::int64_t tickQuota_ = 4096;
    int tickCount_ = 0;
    std::int64_t movedThisSecond_ = 0;
    bool paused_ = false;
    bool stopped_ = false;
    std::thread ticker_;
};

// Files being sent to and received from peers, with the next transfer number of each
// direction: sends count from 1, receives from 1,000,000,000.
class TransferCounters {
  public:
    enum class Direction { kSend, kReceive };
    // Called after each change, outside the lock.
    using Changed = std::function<void(Direction)>;

    explicit TransferCounters(Changed changed = {}) : changed_(std::move(changed)) {}

    // A transfer number when fewer than `limit` transfers of that direction run.
    std::optional<std::uint32_t> TryStart(Direction direction, std::int32_t limit);
    void Finish(Direction direction);
    std::int32_t Running(Direction direction) const;
    void Announce(Direction direction) const;

  private:
    mutable std::mutex mutex_;
    Changed changed_;
    std::int32_t sends_ = 0;
    std::int32_t receives_ = 0;
    std::uint32_t nextSendID_ = 1;
    std::uint32_t nextReceiveID_ = 1000000000;
};

}  // namespace zl
