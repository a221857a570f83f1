#pragma once

// The bandwidth graph's scale: bar height in pixels per byte per second. A fitted peak stands at
// 70 % of the height; a higher peak rescales past 90 %, and only a resize lowers the peak again.

#include <cstdint>
#include <string>
#include <vector>

#include "core/speed_history.h"

namespace zl {

inline constexpr int kGraphBorderWidth = 80;
inline constexpr float kGraphMaxScale = 0.06f;

// The scale at which `sample` reaches 70 % of `height`, never above the cap.
float FitGraphScale(int height, std::int32_t sample);
// The largest of the samples the graph shows.
std::int32_t LargestShownSample(const SpeedHistory& history);

// A history attached to a graph of this size: sets the shown-sample count, returns the scale.
float AttachGraphScale(SpeedHistory& history, int width, int height);
// After the sampler raised the peak.
float ScaleAfterNewPeak(const SpeedHistory& history, float scale, int height);
// After a resize from `oldHeight` to `width` × `height`: sets the count, and the peak to the
// largest shown sample.
float ScaleAfterResize(SpeedHistory& history, float scale, int oldHeight, int width, int height);

// The four labels of the left strip, bottom up: what a bar of k × height ÷ 5 pixels stands for.
struct GraphLabel {
    int y = 0;  // from the bottom
    std::string text;
};
std::vector<GraphLabel> GraphLabels(float scale, int height);

}  // namespace zl
