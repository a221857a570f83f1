#pragma once

// The names of what the set-up installs outside the application, which the uninstaller takes
// away again; their folders are standard folders (platform/files/standard_folders.h).

#include "platform/files/standard_folders.h"
#include "platform/resources/plugin_types.h"

namespace zl {

// Beside the plug-in's bundle folder (kBrowserPluginName) in an Internet Plug-Ins folder.
inline constexpr const char* kBrowserPluginObjectName = "npzephlow.so";
// The single-file plug-in of an earlier version.
inline constexpr const char* kOlderBrowserPluginName = "Zephlow Browser Plugin";
// Everything of the plug-in an Internet Plug-Ins folder may hold, an earlier version's included:
// what removing the plug-in takes away.
inline constexpr const char* kBrowserPluginItems[] = {kBrowserPluginName, kOlderBrowserPluginName,
                                                      kBrowserPluginObjectName};
inline constexpr const char* kInputManagerName = "Zephlow Enhancer";
inline constexpr const char* kEnhancerBundleName = "ZephlowEnhancer.bundle";
// The file-manager action that stands in for the contextual-menu plug-in.
inline constexpr const char* kContextualMenuPluginName = "Zephlow CMM.desktop";
// The WebExtension, in a folder the user loads it from, and the native messaging host the
// browser starts for it: the host's manifest names the program and the extension.
inline constexpr const char* kBrowserExtensionFolderName = "Browser Extension";
inline constexpr const char* kBrowserHostName = "com.quarnel.zephlow";
inline constexpr const char* kBrowserHostManifestName = "com.quarnel.zephlow.json";
inline constexpr const char* kBrowserHostProgramName = "zephlow3-browser-host";
// Where Chromium, Chrome and Firefox look for the host's manifest.
inline constexpr StandardFolderKind kBrowserHostManifestFolders[] = {
    StandardFolderKind::ChromiumNativeHosts, StandardFolderKind::ChromeNativeHosts,
    StandardFolderKind::FirefoxNativeHosts};
// The extension's identity: Chromium's ID follows from the key in its manifest.json.
inline constexpr const char* kChromiumExtensionID = "filjfijgppdgkhmngkblbjmdngmfmdaj";
inline constexpr const char* kFirefoxExtensionID = "zephlow@quarnel.com";
inline constexpr const char* kDesktopEntryName = "zephlow3.desktop";
inline constexpr const char* kApplicationIconName = "zephlow3.png";

}  // namespace zl
