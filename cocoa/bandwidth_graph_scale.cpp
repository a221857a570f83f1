/*
 * Fits the bars to the graph's height and refits only when they leave a band, so small changes of
 * speed don't make the whole graph jump. Attaching and resizing write the history's `graphColumns`
 * before looking for the largest sample, because that count decides which samples are searched.
 */
#include "cocoa/bandwidth_graph_scale.h"

#include <algorithm>
#include <cstdio>

namespace zl {

namespace {

// A window narrower than the label strip gives a negative column count, which becomes 0 here.
int ShownSampleCount(const SpeedHistory& history) {
    return std::clamp(history.graphColumns, 0, kSpeedHistorySamples);
}

}  // namespace

// At height 200 a sample of 10000 gives 140 / 10000 = 0.014; a sample of 1000 would give 0.14 and
// is held at 0.06. Zero never reaches the division.
float FitGraphScale(int height, std::int32_t sample) {
    if (sample <= 0) {
        return kGraphMaxScale;
    }
    const float scale = 0.7f * static_cast<float>(height) / static_cast<float>(sample);
    return std::min(scale, kGraphMaxScale);
}

std::int32_t LargestShownSample(const SpeedHistory& history) {
    const auto begin = history.samples.begin();
    const auto end = begin + ShownSampleCount(history);
    return begin == end ? 0 : *std::max_element(begin, end);
}

float AttachGraphScale(SpeedHistory& history, int width, int height) {
    history.graphColumns = width - kGraphBorderWidth;
    return FitGraphScale(height, LargestShownSample(history));
}

float ScaleAfterNewPeak(const SpeedHistory& history, float scale, int height) {
    if (static_cast<float>(history.peak) * scale > 0.9f * static_cast<float>(height)) {
        return FitGraphScale(height, history.peak);
    }
    return scale;
}

float ScaleAfterResize(SpeedHistory& history, float scale, int oldHeight, int width, int height) {
    history.graphColumns = width - kGraphBorderWidth;
    // Bars keep their share of the height: from 100 to 200 pixels the scale doubles.
    if (oldHeight > 0) {
        scale = scale * static_cast<float>(height) / static_cast<float>(oldHeight);
    }
    const std::int32_t largest = LargestShownSample(history);
    if (largest == history.peak) {
        return scale;
    }
    const bool rose = largest > history.peak;
    history.peak = largest;
    const float drawn = static_cast<float>(history.peak) * scale;
    const float h = static_cast<float>(height);
    // At height 200 a risen peak refits above 180 pixels, a fallen one below 60.
    if ((rose && drawn > 0.9f * h) || (!rose && drawn < 0.3f * h)) {
        return FitGraphScale(height, history.peak);
    }
    return scale;
}

std::vector<GraphLabel> GraphLabels(float scale, int height) {
    std::vector<GraphLabel> labels;
    for (int k = 1; k <= 4; ++k) {
        const int y = k * height / 5;
        char text[64];
        std::snprintf(text, sizeof text, "%.1f KB/s",
                      static_cast<double>(static_cast<float>(y) / (scale * 1000)));
        labels.push_back({y, text});
    }
    return labels;
}

}  // namespace zl
