#pragma once

// "Zephlow Uninstaller": gives back the file mappings the set-up took, moves what the set-up
// installed and the application's files to the Trash, and removes the menu helper's login item
// and tells the helper to quit. It never runs as another user and asks for no rights.

#include <filesystem>
#include <string>
#include <vector>

namespace zl {

inline constexpr const char* kRunningAlert =
    "Zephlow cannot be running when uninstalling. Please quit Zephlow.";
inline constexpr const char* kMappingsAlert =
    "Couldn't get write access to Internet Preferences. File helpers could not be restored.";
inline constexpr const char* kRemovedAlert =
    "Zephlow has sucessfully been removed from your machine.";
inline constexpr const char* kDeleteApplicationAlert =
    "Simply delete the Zephlow Application folder and restart any browsers that may be running.";

struct UninstallResult {
    bool removed = false;             // false: refused while the application runs
    std::vector<std::string> alerts;  // each alert's text, in the order shown
    std::vector<std::filesystem::path> trashed;
    std::vector<std::filesystem::path> notTrashed;
};

// What exists of the installed pieces and the application's files, in the order they go.
std::vector<std::filesystem::path> CollectInstalledItems();

// The uninstaller's own restore: like the application's, but a store it cannot write is
// reported with the alert and left alone.
void RestoreAllTypeData(std::vector<std::string>& alerts);

// The whole run; the caller shows the alerts.
UninstallResult RunUninstaller();

}  // namespace zl
