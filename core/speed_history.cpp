/*
 * Turns the download limiter's queued samples into two histories, one with running means and one
 * with a scale for the Dock graph. StartSpeedMonitor makes both records and a main-thread timer;
 * each firing drains the queue through TakeSpeedSamples, which feeds the Dock graph before the
 * longer history. The averages can be read once the monitor has started.
 */
#include "core/speed_history.h"

#include <algorithm>

#include "core/application.h"
#include "core/preferences.h"

namespace zl {

std::unique_ptr<SpeedHistory> gSpeedHistory;
std::unique_ptr<DockGraph> gDockGraph;
std::atomic<bool> gSpeedMonitorStarted{false};

void AddSpeedSample(SpeedHistory& history, std::int32_t sample) {
    auto& samples = history.samples;
    // Each mean drops the sample leaving its window, so this must come before the shift. With a
    // mean of 100, 100 leaving and 400 arriving: (30000 - 100 + 400) / 300 = 101. Slots not yet
    // filled count as 0.
    history.mean300 = (history.mean300 * 300 - samples[299] + sample) / 300;
    history.mean900 = (history.mean900 * 900 - samples[899] + sample) / 900;
    history.current = sample;
    std::move_backward(samples.begin(), samples.end() - 1, samples.end());
    samples[0] = sample;
    if (!history.bandwidthWindow) {
        return;
    }
    // Copied: a call may close the window and clear the record's calls.
    const SpeedHistory::BandwidthWindowCalls calls = *history.bandwidthWindow;
    if (sample > history.peak) {
        history.peak = sample;
        calls.rescale();
    }
    // 30 goes to 0 and is then raised to 1, which keeps the phase in 1..30.
    if (history.gridPhase > 29) {
        history.gridPhase = 0;
    }
    ++history.gridPhase;
    calls.update();
}

namespace {

// The scale that stands the tallest bar at 70 % of the tile, at most 0.06.
float ScaleForMaximum(std::int32_t max) {
    constexpr float kCap = 0.06f;
    return max <= 0 ? kCap : std::min(89.6f / static_cast<float>(max), kCap);
}

}  // namespace

void AddDockGraphSample(DockGraph& graph, std::int32_t sample, bool shown) {
    auto& samples = graph.samples;
    // Tested before the shift overwrites the last slot. If its neighbour is equally high, the
    // maximum stays in view and no scan is needed.
    const bool maximumLeaving = shown && samples[kDockGraphSamples - 1] == graph.max &&
                                samples[kDockGraphSamples - 1] > samples[kDockGraphSamples - 2];
    std::move_backward(samples.begin(), samples.end() - 1, samples.end());
    samples[0] = sample;
    if (!shown) {
        return;
    }
    if (sample > graph.max) {
        graph.max = sample;
        // At scale 0.06 a maximum of 2000 would stand 120 pixels high, above 115.2, so the scale
        // becomes 89.6 / 2000 = 0.0448.
        if (static_cast<float>(graph.max) * graph.scale > 115.2f) {
            graph.scale = ScaleForMaximum(graph.max);
        }
    } else if (maximumLeaving) {
        graph.max = std::max(-1, *std::max_element(samples.begin(), samples.end()));
        if (static_cast<float>(graph.max) * graph.scale < 38.4f) {
            graph.scale = ScaleForMaximum(graph.max);
        }
    }
}

void TakeSpeedSamples(SpeedHistory& history, DockGraph& graph, MessageQueue& samples,
                      std::intptr_t downloadLimiter, const DockGraphDrawing& drawGraph) {
    QueueMessage message;
    while (samples.Wait(message, Duration::zero()) == noErr) {
        // Other limiters' messages are taken off the queue as well and dropped.
        if (message.p2 != downloadLimiter) {
            continue;
        }
        const auto sample = static_cast<std::int32_t>(message.p1);
        const bool shown = gSettings.displayGraphInDock;
        AddDockGraphSample(graph, sample, shown);
        if (shown && drawGraph) {
            drawGraph(graph);
        }
        AddSpeedSample(history, sample);
    }
}

SpeedMonitorService::~SpeedMonitorService() {
    if (timer_) {
        timer_->Invalidate();
    }
}

void SpeedMonitorService::StartSpeedMonitor() {
    // A second start keeps the running timer and the histories gathered so far.
    if (timer_) {
        return;
    }
    gSpeedHistory = std::make_unique<zl::SpeedHistory>();
    gDockGraph = std::make_unique<DockGraph>();
    gSpeedMonitorStarted = true;
    timer_ = RunLoop::Main().AddTimer(
        timings_.firstFire, timings_.interval, [draw = drawGraph_](RunLoopTimer&) {
            if (gSpeedHistory && gDockGraph && gSpeedSampleQueue && gDownloadLimiterQueue) {
                TakeSpeedSamples(*gSpeedHistory, *gDockGraph, *gSpeedSampleQueue,
                                 gDownloadLimiterQueue->Id(), draw);
            }
        });
}

std::optional<SpeedMonitor::SpeedAverages> SpeedMonitorService::SpeedHistory() const {
    if (!gSpeedHistory) {
        return std::nullopt;
    }
    return SpeedAverages{gSpeedHistory->current, gSpeedHistory->mean300, gSpeedHistory->mean900};
}

}  // namespace zl
