#pragma once

#include <filesystem>
#include <vector>

#include "platform/runtime/result_codes.h"

namespace zl {

// The Mac's standard folders, mapped onto the XDG base-directory rules. Everything follows
// HOME and XDG_*, so a test sandbox is one environment change.
enum class StandardFolderKind {
    Home,
    Preferences,               // $XDG_CONFIG_HOME/zephlow
    Logs,                      // $XDG_STATE_HOME/zephlow
    ApplicationSupport,        // $XDG_DATA_HOME/zephlow
    Downloads,                 // XDG_DOWNLOAD_DIR, else ~/Downloads
    Music,                     // XDG_MUSIC_DIR, else ~/Music
    UserInternetPlugIns,       // ~/.mozilla/plugins
    LocalInternetPlugIns,      // /usr/lib/mozilla/plugins
    LoginItems,                // $XDG_CONFIG_HOME/autostart
    Trash,                     // $XDG_DATA_HOME/Trash (the home trash of freedesktop.org)
    InputManagers,             // $XDG_DATA_HOME/zephlow/InputManagers
    UserContextualMenuItems,   // $XDG_DATA_HOME/file-manager/actions
    LocalContextualMenuItems,  // /usr/share/file-manager/actions
    DesktopEntries,            // $XDG_DATA_HOME/applications
    ApplicationIcons,          // $XDG_DATA_HOME/icons/hicolor/128x128/apps
    ChromiumNativeHosts,       // $XDG_CONFIG_HOME/chromium/NativeMessagingHosts
    ChromeNativeHosts,         // $XDG_CONFIG_HOME/google-chrome/NativeMessagingHosts
    FirefoxNativeHosts,        // ~/.mozilla/native-messaging-hosts
};

// The folder's path; it is not created.
std::filesystem::path StandardFolder(StandardFolderKind kind);

// The system's shared data folders in their order (XDG_DATA_DIRS, else /usr/local/share and
// /usr/share).
std::vector<std::filesystem::path> SystemDataFolders();

// Creates the folder and its parents when missing.
OSStatus EnsureFolder(const std::filesystem::path& folder);

}  // namespace zl
