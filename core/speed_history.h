#pragma once

// The application's download speed: one sample a second, newest first, with the running
// 5- and 15-minute means and the peak the bandwidth graph shows. Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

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

// Takes one sample: the means, the shift, then, while the bandwidth window is open, the peak
// (with a rescale when the sample raised it), the grid phase and the window's update.
void AddSpeedSample(SpeedHistory& history, std::int32_t sample);

}  // namespace zl
