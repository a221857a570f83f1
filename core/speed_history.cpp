#include "core/speed_history.h"

#include <algorithm>

#include "core/application.h"

namespace zl {

std::unique_ptr<SpeedHistory> gSpeedHistory;
std::atomic<bool> gSpeedMonitorStarted{false};

void AddSpeedSample(SpeedHistory& history, std::int32_t sample) {
    auto& samples = history.samples;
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
    if (history.gridPhase > 29) {
        history.gridPhase = 0;
    }
    ++history.gridPhase;
    calls.update();
}

void TakeSpeedSamples(SpeedHistory& history, MessageQueue& samples, std::intptr_t downloadLimiter) {
    QueueMessage message;
    while (samples.Wait(message, Duration::zero()) == noErr) {
        if (message.p2 == downloadLimiter) {
            AddSpeedSample(history, static_cast<std::int32_t>(message.p1));
        }
    }
}

SpeedMonitorService::~SpeedMonitorService() {
    if (timer_) {
        timer_->Invalidate();
    }
}

void SpeedMonitorService::StartSpeedMonitor() {
    if (timer_) {
        return;
    }
    gSpeedHistory = std::make_unique<zl::SpeedHistory>();
    gSpeedMonitorStarted = true;
    timer_ = RunLoop::Main().AddTimer(timings_.firstFire, timings_.interval, [](RunLoopTimer&) {
        if (gSpeedHistory && gSpeedSampleQueue && gDownloadLimiterQueue) {
            TakeSpeedSamples(*gSpeedHistory, *gSpeedSampleQueue, gDownloadLimiterQueue->Id());
        }
    });
}

std::optional<double> SpeedMonitorService::CurrentSpeedSample() const {
    if (!gSpeedHistory) {
        return std::nullopt;
    }
    return gSpeedHistory->current;
}

std::optional<SpeedMonitor::SpeedAverages> SpeedMonitorService::SpeedHistory() const {
    if (!gSpeedHistory) {
        return std::nullopt;
    }
    return SpeedAverages{gSpeedHistory->current, gSpeedHistory->mean300, gSpeedHistory->mean900};
}

}  // namespace zl
