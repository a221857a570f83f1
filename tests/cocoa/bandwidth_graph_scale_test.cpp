/*
 * Checks the vertical scale of a speed graph, in pixels per unit of speed, and the sample history
 * behind it. Attaching fits the scale to the shown samples, a new peak may refit it, and a resize
 * first stretches it and then checks the peak again. All of these work on one SpeedHistory, whose
 * samples run from newest to oldest. Adding a sample updates that history and calls the window's
 * callbacks if a window is open.
 */
#include "cocoa/bandwidth_graph_scale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zl {
namespace {

// The values overwrite the front of the sample array and the rest keeps its initial state.
// std::copy checks no bounds, so the list must not be longer than that array.
SpeedHistory HistoryWith(std::vector<std::int32_t> newestFirst, int columns) {
    SpeedHistory history;
    std::copy(newestFirst.begin(), newestFirst.end(), history.samples.begin());
    history.graphColumns = columns;
    return history;
}

TEST(BandwidthGraphScale, AttachingFitsTheLargestShownSampleAt70PercentUnderTheCap) {
    struct Case {
        std::vector<std::int32_t> samples;
        int width, height;
        float scale;
        int columns;
    };
    // The column count is the width less 80: 180 gives 100 and 83 gives 3. Only samples within
    // those columns affect the fit, so 70000 in third place counts from width 83 on, where 70 /
    // 70000 = 0.001.
    const Case cases[] = {
        {{}, 180, 100, 0.06f, 100},            // all zero: the cap
        {{1000, 7000}, 180, 100, 0.01f, 100},  // 0.7 × 100 ÷ 7000
        {{100}, 180, 100, 0.06f, 100},         // a fit above the cap is capped
        {{0, 0, 70000}, 82, 100, 0.06f, 2},    // the third sample is not shown
        {{0, 0, 70000}, 83, 100, 0.001f, 3},   // now it is
    };
    for (const Case& c : cases) {
        // Starting from one column, which no row expects, shows that attaching sets the count
        // itself.
        SpeedHistory history = HistoryWith(c.samples, 1);
        EXPECT_FLOAT_EQ(AttachGraphScale(history, c.width, c.height), c.scale);
        EXPECT_EQ(history.graphColumns, c.columns);
    }
}

TEST(BandwidthGraphScale, ANewPeakRefitsOnlyAbove90Percent) {
    SpeedHistory history = HistoryWith({}, 100);
    // The samples stay zero and the peak is set by hand, so the refit can only come from the peak.
    history.peak = 1400;  // 1400 × 0.06 = 84 px: below 90 of 100
    EXPECT_FLOAT_EQ(ScaleAfterNewPeak(history, 0.06f, 100), 0.06f);
    history.peak = 1600;  // 96 px: refit to 70 px
    EXPECT_FLOAT_EQ(ScaleAfterNewPeak(history, 0.06f, 100), 70.0f / 1600);
}

TEST(BandwidthGraphScale, AResizeScalesWithTheHeightAndRefitsAPeakOutOfBand) {
    struct Case {
        const char* name;
        std::int32_t shown, peak;
        int oldHeight, height;
        float scale, expected;
        std::int32_t peakAfter;
    };
    // The old scale is first multiplied by height / oldHeight. In the first row 1000 × 0.12 is 120
    // of 200 px, which is in band, so no refit brings the cap back. In the second, 500 × 0.06 is
    // 30 px, just inside the lower edge. In the third, the refit would give 70 / 100 = 0.7 and is
    // capped at 0.06.
    const Case cases[] = {
        {"doubling the height doubles the scale beyond the cap", 1000, 1000, 100, 200, 0.06f, 0.12f,
         1000},
        {"a peak that scrolled out lowers the peak; still in band", 500, 1000, 100, 100, 0.06f,
         0.06f, 500},
        {"a lower peak below 30 % refits", 100, 1000, 100, 100, 0.01f, 0.06f, 100},
        {"a higher shown sample above 90 % refits", 2000, 1000, 100, 100, 0.06f, 0.035f, 2000},
    };
    for (const Case& c : cases) {
        SpeedHistory history = HistoryWith({c.shown}, 1);
        history.peak = c.peak;
        EXPECT_FLOAT_EQ(ScaleAfterResize(history, c.scale, c.oldHeight, 180, c.height), c.expected)
            << c.name;
        EXPECT_EQ(history.peak, c.peakAfter) << c.name;
        EXPECT_EQ(history.graphColumns, 100) << c.name;
    }
}

TEST(BandwidthGraphScale, LabelsOfAGraph100PixelsHighAtTheCap) {
    std::vector<std::string> texts;
    // The texts fit steps of 20 px: 20 / 0.06 is about 333, shown as 0.3, and 80 / 0.06 is about
    // 1333, shown as 1.3.
    for (const GraphLabel& label : GraphLabels(0.06f, 100)) {
        texts.push_back(label.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"0.3 KB/s", "0.7 KB/s", "1.0 KB/s", "1.3 KB/s"}));
}

TEST(SpeedHistory, ASampleShiftsTheHistoryAndCallsTheOpenWindow) {
    SpeedHistory history;
    AddSpeedSample(history, 300);
    EXPECT_EQ(history.samples[0], 300);
    // The mean divides by 300 even when only one sample has arrived: 300 / 300 = 1.
    EXPECT_DOUBLE_EQ(history.mean300, 1.0);
    EXPECT_EQ(history.peak, 0);  // no window: the peak is the graph's

    std::vector<std::string> calls;
    history.bandwidthWindow = SpeedHistory::BandwidthWindowCalls{
        [&] { calls.push_back("rescale"); }, [&] { calls.push_back("update"); }};
    // Two samples take the phase from 30 to 2, so it wraps.
    history.gridPhase = 30;
    AddSpeedSample(history, 600);
    AddSpeedSample(history, 100);
    EXPECT_EQ(history.samples[1], 600);
    EXPECT_EQ(history.samples[2], 300);
    EXPECT_EQ(history.current, 100);
    EXPECT_EQ(history.peak, 600);
    EXPECT_EQ(history.gridPhase, 2);
    // 600 raises the peak from 0, so the rescale call comes before the update; 100 stays below the
    // peak and brings an update alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"rescale", "update", "update"}));
}

}  // namespace
}  // namespace zl
