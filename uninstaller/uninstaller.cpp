/*
 * Runs the uninstall: it checks that the application is not running, restores the file mappings,
 * lists what is present and moves each item to the Trash. Results gather in one UninstallResult,
 * which carries both the texts to show and the paths that did or did not move. A failed step is
 * recorded and the run goes on. The menu helper is dealt with at the end, whether or not the
 * uninstall was refused.
 */
#include "uninstaller/uninstaller.h"

#include "platform/appleevents/transport.h"
#include "platform/files/standard_folders.h"
#include "platform/files/trash.h"
#include "platform/internetconfig/plugin_mappings.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/installed_pieces.h"
#include "platform/resources/plugin_types.h"
#include "uninstaller/login_items.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

// The application's files in the preferences folder, older versions' included.
constexpr const char* kPreferenceFiles[] = {
    "Zephlow Preferences",    "Zephlow Queue",
    "Zephlow Preferences BU", "com.quarnel.Zephlow.plist",
    "Zephlow 2 Queue.plist",  "Zephlow 3 Queue.plist",
    "Zephlow 3 Uploads",      "Zephlow 2 Watch List.plist",
};

// Looks at the item itself and not at a link's target, so a dangling symbolic link is still
// collected. An item whose status cannot be read is left out without an error.
void AddIfPresent(std::vector<fs::path>& items, const fs::path& item) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(item, error))) {
        items.push_back(item);
    }
}

void AddPlugins(std::vector<fs::path>& items, StandardFolderKind kind) {
    const fs::path folder = StandardFolder(kind);
    for (const char* name : kBrowserPluginItems) {
        AddIfPresent(items, folder / name);
    }
}

}  // namespace

// Only looks and changes nothing on disk. After an earlier complete run the list may be empty,
// which RunUninstaller treats as success.
std::vector<fs::path> CollectInstalledItems() {
    std::vector<fs::path> items;
    AddPlugins(items, StandardFolderKind::UserInternetPlugIns);
    AddPlugins(items, StandardFolderKind::LocalInternetPlugIns);
    AddIfPresent(items, StandardFolder(StandardFolderKind::UserContextualMenuItems) /
                            kContextualMenuPluginName);
    AddIfPresent(items, StandardFolder(StandardFolderKind::LocalContextualMenuItems) /
                            kContextualMenuPluginName);
    AddIfPresent(items, StandardFolder(StandardFolderKind::InputManagers) / kInputManagerName);
    AddIfPresent(items, StandardFolder(StandardFolderKind::ApplicationSupport) /
                            kBrowserExtensionFolderName);
    for (const StandardFolderKind folder : kBrowserHostManifestFolders) {
        AddIfPresent(items, StandardFolder(folder) / kBrowserHostManifestName);
    }
    const fs::path preferences = StandardFolder(StandardFolderKind::Preferences);
    for (const char* name : kPreferenceFiles) {
        AddIfPresent(items, preferences / name);
    }
    // This file's path comes from the preference domain itself, not from the folder and name list
    // used above.
    AddIfPresent(items,
                 PreferenceDomain(kApplicationDomain, PreferenceScope::AnyUserCurrentHost).File());
    AddIfPresent(items, StandardFolder(StandardFolderKind::DesktopEntries) / kDesktopEntryName);
    AddIfPresent(items,
                 StandardFolder(StandardFolderKind::ApplicationIcons) / kApplicationIconName);
    return items;
}

// Adds at most one alert and returns nothing, so the caller continues even when the mappings could
// not be restored.
void RestoreAllTypeData(std::vector<std::string>& alerts) {
    if (ic::RestoreStoredPluginHandlers() != noErr) {
        alerts.emplace_back(kMappingsAlert);
    }
}

UninstallResult RunUninstaller() {
    UninstallResult result;
    // Checked once, before anything is touched: a refusal leaves mappings and files alone, and
    // removed keeps its default of false.
    if (IsApplicationRunning()) {
        result.alerts.emplace_back(kRunningAlert);
    } else {
        // Runs before any file moves, and its alert, if there is one, comes ahead of the removal
        // text.
        RestoreAllTypeData(result.alerts);
        // The list is complete before the first move. Each path lands in exactly one of the two
        // vectors, and a failure does not stop the loop.
        for (const fs::path& item : CollectInstalledItems()) {
            (MoveToTrash(item) == noErr ? result.trashed : result.notTrashed).push_back(item);
        }
        // Means that the run was not refused; items that failed to move show up only in
        // notTrashed.
        result.removed = true;
        // Both sentences form one alert, so the caller shows them together as a single
        // notification.
        result.alerts.push_back(std::string(kRemovedAlert) + "\n" + kDeleteApplicationAlert);
    }
    // Outside the branch, so a refused run also removes the login item and messages the helper.
    RemoveMenuAppFromLogin();
    KillMenuApp();
    return result;
}

}  // namespace zl
