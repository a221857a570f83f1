#pragma once

// The speed of a transfer from its recent progress samples, for downloads and uploads alike.

#include <cstdint>

namespace zl {

// Least-squares slope of totals over times, in KB/s, never below 0; index 0 is the newest sample.
float EstimateTransferSpeed(const double* times, const std::int64_t* totals, int count);

}  // namespace zl
