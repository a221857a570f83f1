#include "core/speed_history.h"

#include <algorithm>

namespace zl {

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

}  // namespace zl
