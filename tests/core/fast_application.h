#pragma once

#include <chrono>

#include "core/application.h"

namespace zl::test {

// Start-up's run of the event loop and quit's wait steps shortened, so that a whole start and
// quit of the application takes milliseconds in a test.
inline void UseFastApplicationTimings() {
    ApplicationTimings fast;
    fast.startupRun = std::chrono::milliseconds(10);
    fast.quitWaitStep = std::chrono::milliseconds(1);
    SetApplicationTimings(fast);
}

}  // namespace zl::test
