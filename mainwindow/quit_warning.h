#pragma once

// The quit warning while other copies are still sending files here: the number being received,
// kept current; the quit goes on when the user confirms, or by itself a second after the last
// file has arrived.

#include <chrono>

namespace zl {

inline constexpr const char* kRunningUploadServersChanged = "Running upload servers changed";

// Shows the warning, or brings it to the front when it is open.
void ShowQuitWhileReceivingWarning();
bool IsQuitWarningOpen();
// How long after the last arrived file the quit goes on (tests shorten it).
void SetQuitWarningDelay(std::chrono::milliseconds delay);

}  // namespace zl
