#pragma once

// The plug-in's one entry beyond the NPAPI ones: where it reads the time for its repeat window
// (seconds on any steady scale). The host harness moves it on instead of waiting.
extern "C" {
using ZephlowPluginClock = double (*)();
using ZephlowPluginSetClockFunc = void (*)(ZephlowPluginClock clock);
}

// The shared object's file name.
inline constexpr const char* kBrowserPluginFileName = "npzephlow.so";
