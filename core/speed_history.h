#pragma once

// The application's download speed: one sample a second, newest first, with the running
// 5- and 15-minute means and the peak the bandwidth graph shows. Main thread only.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/seams/windows.h"
#include "platform/runtime/message_queue.h"
#include "platform/runtime/run_loop.h"

namespace zl {

inline constexpr int kSpeedHistorySamples = 1536;

struct SpeedHistory {
    std::array<std::int32_t, kSpeedHistorySamples> samples{};  // bytes per second, [0] newest
    std::int32_t current = 0;
    double mean300 = 0;
    double mean900 = 0;
    std::int32_t graphColumns = 1;  // samples the bandwidth graph shows; the graph writes it
    std::int32_t peak = 0;
    std::int16_t gridPhase = 1;  // 1..30
    // Set while the bandwidth window is open: what the sampler calls on it.
    struct BandwidthWindowCalls {
        std::function<void()> rescale;
        std::function<void()> update;
    };
    std::optional<BandwidthWindowCalls> bandwidthWindow;
};

// The application's history, from the speed monitor's start to the end of the process.
extern std::unique_ptr<SpeedHistory> gSpeedHistory;
// Set when the speed monitor starts; only then do the bandwidth limiters send samples.
extern std::atomic<bool> gSpeedMonitorStarted;

// Takes one sample: the means, the shift, then, while the bandwidth window is open, the peak
// (with a rescale when the sample raised it), the grid phase and the window's update.
void AddSpeedSample(SpeedHistory& history, std::int32_t sample);

// Takes every sample waiting on `samples` without blocking. Each limiter sends its own; only
// those of `downloadLimiter` (the message's second word) are the download speed.
void TakeSpeedSamples(SpeedHistory& history, MessageQueue& samples, std::intptr_t downloadLimiter);

// The speed monitor: a main-thread timer that drains the limiters' sample queue into the
// application's history.
class SpeedMonitorService : public SpeedMonitor {
  public:
    struct Timings {
        std::chrono::milliseconds firstFire{1000};
        std::chrono::milliseconds interval{500};
    };
    SpeedMonitorService() = default;
    explicit SpeedMonitorService(Timings timings) : timings_(timings) {}
    ~SpeedMonitorService() override;

    void StartSpeedMonitor() override;
    std::optional<double> CurrentSpeedSample() const override;
    std::optional<SpeedAverages> SpeedHistory() const override;

  private:
    Timings timings_;
    std::shared_ptr<RunLoopTimer> timer_;
};

}  // namespace zl
