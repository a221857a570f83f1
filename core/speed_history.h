#pragma once

// The application's download speed: one sample a second, newest first, with the running
// 5- and 15-minute means and the peak the bandwidth graph shows; and the shorter history the
// Dock tile's bar graph shows, with its scale. Main thread only.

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

inline constexpr int kDockGraphSamples = 128;

// The Dock tile's graph: one 1-pixel column per sample, [0] newest at the right edge.
struct DockGraph {
    std::array<std::int32_t, kDockGraphSamples> samples{};
    std::int32_t max = 0;  // kept only while the graph is shown
    std::int32_t count = kDockGraphSamples;
    float scale = 0.3f;          // bar pixels per byte per second
    std::int16_t gridPhase = 1;  // 0..29, the grid lines' scroll phase
};

// The application's history, from the speed monitor's start to the end of the process.
extern std::unique_ptr<SpeedHistory> gSpeedHistory;
extern std::unique_ptr<DockGraph> gDockGraph;
// Set when the speed monitor starts; only then do the bandwidth limiters send samples.
extern std::atomic<bool> gSpeedMonitorStarted;

// Takes one sample: the means, the shift, then, while the bandwidth window is open, the peak
// (with a rescale when the sample raised it), the grid phase and the window's update.
void AddSpeedSample(SpeedHistory& history, std::int32_t sample);

// Takes one sample into the graph: the shift always; while `shown`, the maximum and a scale
// that keeps the tallest bar between 30 % and 90 % of the tile (set back to 70 % when it
// leaves that band, never above 0.06).
void AddDockGraphSample(DockGraph& graph, std::int32_t sample, bool shown);

// Draws the graph into the Dock tile.
using DockGraphDrawing = std::function<void(DockGraph&)>;

// Takes every sample waiting on `samples` without blocking. Each limiter sends its own; only
// those of `downloadLimiter` (the message's second word) are the download speed. Each goes
// into both records; while "displaygraphindock" is on the graph is drawn after each.
void TakeSpeedSamples(SpeedHistory& history, DockGraph& graph, MessageQueue& samples,
                      std::intptr_t downloadLimiter, const DockGraphDrawing& drawGraph = {});

// The speed monitor: a main-thread timer that drains the limiters' sample queue into the
// application's history.
class SpeedMonitorService : public SpeedMonitor {
  public:
    struct Timings {
        std::chrono::milliseconds firstFire{1000};
        std::chrono::milliseconds interval{500};
    };
    SpeedMonitorService() = default;
    explicit SpeedMonitorService(Timings timings, DockGraphDrawing drawGraph = {})
        : timings_(timings), drawGraph_(std::move(drawGraph)) {}
    ~SpeedMonitorService() override;

    void StartSpeedMonitor() override;
    std::optional<SpeedAverages> SpeedHistory() const override;

  private:
    Timings timings_;
    DockGraphDrawing drawGraph_;
    std::shared_ptr<RunLoopTimer> timer_;
};

}  // namespace zl
