#pragma once

namespace zl {

// The build number of this release: the start-up log line shows it and the update check
// compares with it.
inline constexpr int kBuildNumber = 3011;

inline constexpr const char* kApplicationName = "Zephlow 3";
inline constexpr const char* kBundleIdentifier = "com.quarnel.Zephlow";

}  // namespace zl
