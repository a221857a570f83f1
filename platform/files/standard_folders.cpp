/*
 * Works out folder paths from the environment on each call, with nothing cached, so a changed HOME
 * or XDG variable takes effect at once. Most kinds join a fixed tail to an XDG base directory or
 * to the home folder; downloads and music are looked up in the user's user-dirs.dirs first.
 * Finding a path touches no folder: a caller that needs it to exist passes it to EnsureFolder.
 */
#include "platform/files/standard_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace zl {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAppFolderName = "zephlow";

// An unset or empty HOME gives the root folder, so the fallbacks built on it stay absolute, such
// as "/.config".
fs::path HomeFolder() {
    const char* home = std::getenv("HOME");
    return (home && *home) ? fs::path(home) : fs::path("/");
}

// An XDG base directory: the variable when it holds an absolute path, else the fallback.
fs::path XdgBase(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    // The XDG rules call for absolute paths, so a relative value is treated like an unset one.
    if (value && value[0] == '/') {
        return fs::path(value);
    }
    return HomeFolder() / fallbackUnderHome;
}

// Reads one entry of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads".
fs::path XdgUserDir(const char* key, const char* fallbackName) {
    std::ifstream in(XdgBase("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    const std::string prefix = std::string(key) + "=\"";
    std::string line;
    while (std::getline(in, line)) {
        // The size test keeps the opening quote from passing as the closing one: a line that ends
        // right after XDG_MUSIC_DIR=" is as long as the prefix and is skipped.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // The five characters of "$HOME" are replaced: with HOME=/home/u, "$HOME/Downloads"
        // becomes "/home/u/Downloads".
        if (value.rfind("$HOME", 0) == 0) {
            value = HomeFolder().string() + value.substr(5);
        }
        // An entry that names the home folder itself means the user has no such folder. It is
        // passed over like a relative one, and the search goes on to later lines and then the
        // fallback.
        if (!value.empty() && value[0] == '/' && fs::path(value) != HomeFolder()) {
            return fs::path(value);
        }
    }
    return HomeFolder() / fallbackName;
}

}  // namespace

fs::path StandardFolder(StandardFolderKind kind) {
    switch (kind) {
        case StandardFolderKind::Home:
            return HomeFolder();
        case StandardFolderKind::Preferences:
            return XdgBase("XDG_CONFIG_HOME", ".config") / kAppFolderName;
        case StandardFolderKind::Logs:
            return XdgBase("XDG_STATE_HOME", ".local/state") / kAppFolderName;
        case StandardFolderKind::ApplicationSupport:
            return XdgBase("XDG_DATA_HOME", ".local/share") / kAppFolderName;
        case StandardFolderKind::Downloads:
            return XdgUserDir("XDG_DOWNLOAD_DIR", "Downloads");
        case StandardFolderKind::Music:
            return XdgUserDir("XDG_MUSIC_DIR", "Music");
        case StandardFolderKind::UserInternetPlugIns:
            return HomeFolder() / ".mozilla/plugins";
        case StandardFolderKind::LocalInternetPlugIns:
            return fs::path("/usr/lib/mozilla/plugins");
        case StandardFolderKind::LoginItems:
            return XdgBase("XDG_CONFIG_HOME", ".config") / "autostart";
        case StandardFolderKind::Trash:
            return XdgBase("XDG_DATA_HOME", ".local/share") / "Trash";
        case StandardFolderKind::InputManagers:
            return XdgBase("XDG_DATA_HOME", ".local/share") / kAppFolderName / "InputManagers";
        case StandardFolderKind::UserContextualMenuItems:
            return XdgBase("XDG_DATA_HOME", ".local/share") / "file-manager/actions";
        case StandardFolderKind::LocalContextualMenuItems:
            return fs::path("/usr/share/file-manager/actions");
        case StandardFolderKind::DesktopEntries:
            return XdgBase("XDG_DATA_HOME", ".local/share") / "applications";
        case StandardFolderKind::ApplicationIcons:
            return XdgBase("XDG_DATA_HOME", ".local/share") / "icons/hicolor/128x128/apps";
        case StandardFolderKind::ChromiumNativeHosts:
            return XdgBase("XDG_CONFIG_HOME", ".config") / "chromium/NativeMessagingHosts";
        case StandardFolderKind::ChromeNativeHosts:
            return XdgBase("XDG_CONFIG_HOME", ".config") / "google-chrome/NativeMessagingHosts";
        case StandardFolderKind::FirefoxNativeHosts:
            return HomeFolder() / ".mozilla/native-messaging-hosts";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return HomeFolder();
}

OSStatus EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    // A folder that already exists is no error here, so repeated calls are harmless.
    fs::create_directories(folder, ec);
    if (ec) {
        return OSStatusFromErrno(ec.value());
    }
    return fs::is_directory(folder, ec) ? noErr : dirNFErr;
}

std::vector<fs::path> SystemDataFolders() {
    std::vector<fs::path> folders;
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // "/a::/b" gives "/a" and "/b": start goes from 0 to 3, where the empty entry is skipped, then
    // to 4, and ends at 7, past the size of 6.
    while (start <= list.size()) {
        // Without the limit to the list's size, a last entry with no colon would give npos, and
        // adding 1 to that wraps to 0 and starts the list over.
        const std::size_t colon = std::min(list.find(':', start), list.size());
        if (colon > start) {
            folders.emplace_back(list.substr(start, colon - start));
        }
        start = colon + 1;
    }
    return folders;
}

}  // namespace zl
