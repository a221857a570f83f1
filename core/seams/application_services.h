#pragma once

// The core's own pieces that start-up and quit call through a seam, so that tests can record
// the order: the preference file, the saved passwords, the proxy watcher, the Cocoa bridge, and
// the first-run set-up and update check.

#include <cstdint>
#include <optional>
#include <string>

namespace zl {

// The settings start-up and quit consult, with the bulk loader's defaults for absent keys.
struct StartupSettings {
    bool startOnLaunch = true;               // "Start On Launch"
    bool startIfConnected = true;            // "Start if Connected"
    bool startUploadsOnLaunch = true;        // "start ul on launch"
    bool startUploadsIfConnected = true;     // "start ul if connected"
    bool showFloater = true;                 // "Show floater"
    bool shareFolders = true;                // "Share Folders"
    bool shareFiles = true;                  // "Share Files"
    bool allowUploads = true;                // "allow uploads"
    std::optional<std::int32_t> setupType;   // "setup type"
    bool safariFixRemoved = false;           // "safari fix removed" present
    bool updatesAutocheck = true;            // "Updates Autocheck"
    bool reconnectAtStart = true;            // "reconnectAtStart"
    std::optional<std::int64_t> lastFolder;  // "lastfolder"
    std::int32_t downloadLimit = 65536;      // "limit" of "Bandwidth settings"
    bool clearInactive = false;              // "Clear Inactive"
    bool clearCancelled = false;             // "Clear Cancelled"
    bool clearCancelledUploads = false;      // "clear cancelled uploads"
    bool clearFinishedUploads = false;       // "clear finished uploads"
    // "autosave interval" in seconds: a test seam, so that a queue saved while downloading
    // can be checked without waiting for the first autosave. Absent in ordinary use.
    std::optional<std::int64_t> autosaveSeconds;
};

// The preference file, as start-up, quit and the autosave reach it.
class PreferenceStore {
  public:
    virtual ~PreferenceStore() = default;

    // "last location": the application's own path, synchronised when it changed.
    virtual void StoreLastLocation(const std::string& path) = 0;
    virtual void LoadPreferences(bool reloading) = 0;
    virtual void SavePreferences() = 0;
    virtual StartupSettings ReadStartupSettings() const = 0;
    // "Files transfered" and "Bytes transfered", without synchronising.
    virtual void SaveStatistics() = 0;
    // "lastfolder" and "recentSearches".
    virtual void SaveLastFolder(std::uint32_t container) = 0;
    // "Bandwidth settings" from the download limiter's current settings, other entries kept.
    virtual void SaveBandwidthSettings() = 0;
    // "Show floater" (whether the floater is open) and "floater settings".
    virtual void SaveFloaterSettings() = 0;
    virtual void SynchronizePreferences() = 0;
};

// The saved site passwords.
class SavedPasswordStore {
  public:
    virtual ~SavedPasswordStore() = default;

    virtual void LoadSavedPasswords() = 0;
    // Keeps a site password in the saved-password table and the keychain.
    virtual void StoreSavedPassword(const std::string& host, const std::string& user,
                                    const std::string& password, const std::string& scheme) = 0;
};

// The system proxy settings' watcher.
class ProxyWatching {
  public:
    virtual ~ProxyWatching() = default;

    virtual void StartProxyWatcher() = 0;
    virtual void StopProxyWatcher() = 0;
    virtual void ProxyRefreshTimer() = 0;
};

// The Cocoa bridge: its start-up, its threads and its sounds.
class CocoaRuntime {
  public:
    virtual ~CocoaRuntime() = default;

    virtual void CocoaStartup() = 0;
    virtual void StartCocoaMultithreading() = 0;
    virtual int CountPlayingSounds() const = 0;
    virtual void QuitWhenSoundsFinish() = 0;
};

// The first-run set-up, the update check, the browser-configuration observer and the system-file
// repair.
class SetupAndUpdates {
  public:
    virtual ~SetupAndUpdates() = default;

    virtual void ObserveBrowserConfigChanges() = 0;
    virtual void RepairFoundationMIMEString() = 0;
    virtual void ShowSetupSheet() = 0;
    virtual void ShowUpdateSheetIfNeeded() = 0;
    virtual void CheckForUpdate(bool automatic) = 0;
};

}  // namespace zl
