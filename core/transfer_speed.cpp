/*
 * Fits a straight line through recent progress samples and gives its slope as the speed, so that
 * one uneven sample sways the result less than a plain difference would.
 */
#include "core/transfer_speed.h"

namespace zl {

float EstimateTransferSpeed(const double* times, const std::int64_t* totals, int count) {
    if (count <= 1)
        return 0.0f;
    const double n = count;
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (int i = 0; i < count; ++i) {
        // Times count from the oldest sample, which keeps the squares small and the denominator
        // precise.
        const double x = times[i] - times[count - 1];
        const double y = static_cast<double>(totals[i]);
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
    }
    const double denominator = n * sxx - sx * sx;
    // Samples taken at one instant give no slope.
    if (denominator == 0)
        return 0.0f;
    // Totals 4096, 2048, 0 at times 2, 1, 0 give (3 * 10240 - 3 * 6144) / 6 = 2048 bytes a second,
    // so 2 KB/s.
    const float slope = static_cast<float>((n * sxy - sx * sy) / denominator);
    const float kbPerSecond = slope / 1024.0f;
    return kbPerSecond < 0 ? 0.0f : kbPerSecond;
}

}  // namespace zl
