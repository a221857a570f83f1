#pragma once

// What the core calls on the subsystems that are not part of it: sharing and uploads, the main
// window and its dialogs, the Cocoa-side windows and preferences, and the download queue and
// engine; and the core's own pieces that are still to come. `app/` installs the real
// implementations at start-up; tests install recording fakes. Each method starts as the least
// behaviour that lets start-up and quit run (its default body), and grows as its subsystem is
// built.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/message_queue.h"
#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

// Sharing and uploads.
class SharingServices {
  public:
    virtual ~SharingServices() = default;

    virtual void LoadUploadsArchive() {}
    virtual void SaveUploadsArchive() {}
    virtual bool UploadsChanged() const { return false; }

    virtual void StartSharingListener() {}
    virtual void StopSharingListener() {}
    virtual void StartTransferServices() {}
    virtual void StopTransferServices() {}
    // A connection that arrives while not accepting is closed at once.
    virtual void SetTransferServerAccepting(bool /*accepting*/) {}
    virtual void CancelAllReceivingFiles() {}
    // Files being received from peers now; read without a lock by the quit wait.
    virtual int ReceivingCount() const { return 0; }
    virtual int RunningUploadCount() const { return 0; }

    virtual void SaveConnectedHosts() {}
    virtual void AutoConnectSavedHosts() {}

    virtual void StartBrowsingSharingServices() {}
    virtual void StartBrowsingUploadServices() {}
    virtual void CancelAllRendezvousResolves() {}
    virtual void StopBrowsingSharingServices() {}
    virtual void StopBrowsingUploadServices() {}
    virtual void UnregisterSharingService() {}
    virtual void UnregisterUploadService() {}

    // The application-target handlers for 'S_Cl' and 'ZeUC'; installed by start-up.
    virtual void InstallSharingClientHandler() {}
    virtual void InstallUploadEventHandler() {}

    virtual void StartUploadQueue() {}
    virtual void StopUploadQueue(bool /*cancelRunning*/) {}
    virtual void RemoveCancelledUploads(bool /*ask*/) {}
    virtual void ClearFinishedUploads() {}

    // Preferences
    // The first use of the upload and received-file tables, so they are made on the main thread.
    virtual void InitializeUploadTables() {}
    // The sharing accounts were (re)loaded; name -> {"auth", "access", "dlAccess", "quota",
    // "canUpload"}, always with "Guest".
    virtual void SharingUsersLoaded(const Dictionary& /*users*/) {}
    // Rebuilds the favourites from "Favourites" (none when absent).
    virtual void LoadFavourites(const Value& /*favourites*/) {}
    // The alias of the folder for received files changed; resolve it (called under no lock).
    virtual void SetIncomingFolderAlias(const std::optional<Bytes>& /*alias*/) {}
};

// Main window and its dialogs.
class WindowServices {
  public:
    virtual ~WindowServices() = default;

    virtual void CreateQueueWindow() {}
    virtual bool IsQueueWindowVisible() const { return false; }
    virtual void ShowFloaterWindow() {}
    virtual void StartSpeedMonitor() {}
    virtual void UpdateDockTile() {}
    virtual void RestoreDockTile() {}
    virtual void ReleaseServerActivityWindow() {}
    virtual void RegisterIcons() {}
    // Redraws all columns of exactly these main-list rows (item IDs), in one call.
    virtual void UpdateChangedRows(const std::vector<std::uintptr_t>& /*rows*/) {}
    // Stores the window, toolbar, floater and splitter state, and the shown container's column
    // layout (quit steps that read the windows).
    virtual void SaveWindowState() {}
    virtual void SaveSearchFieldBounds() {}
    // The modeless alert with an already formatted text; returns at once.
    virtual void ShowStandardAlert(std::string_view /*text*/) {}
    // The modal stop alert; returns when the user has answered.
    virtual void RunModalAlert(std::string_view /*text*/) {}

    // Preferences
    virtual void SetHelpTagsEnabled(bool /*enabled*/) {}
    // The floater's global position (left, top) while it is open.
    virtual std::optional<std::pair<std::int16_t, std::int16_t>> FloaterWindowPosition() const {
        return std::nullopt;
    }
};

// The Cocoa-side windows and the preferences window.
class CocoaServices {
  public:
    virtual ~CocoaServices() = default;

    virtual void CreateErrorLogWindow() {}
    // A log entry was added (on any thread); the error-log window shows it.
    virtual void LogEntryAdded(bool /*isError*/, std::string_view /*text*/) {}
    // Preferences
    // The windows' value transformers and menu-item separators (the Cocoa start-up).
    virtual void RegisterValueTransformers() {}
};

// The download queue and engine, as the core calls them until they are built.
class QueueServices {
  public:
    virtual ~QueueServices() = default;

    virtual void CreateShownContainerSet() {}
    virtual void LoadQueueFile() {}
    virtual void SaveQueueFile() {}
    virtual bool QueueDirty() const { return false; }
    virtual void MarkQueueDirty() {}
    virtual void UpdateScheduleTimes() {}
    virtual void BuildHistory() {}
    virtual void UpdateSharedFolderMarks() {}
    virtual bool FolderExists(std::uint32_t container) const { return container == 1; }
    // What the list refresh asks of the shown containers.
    virtual bool IsFolderOrMixedViewShown() const { return false; }
    virtual bool IsContainerShown(std::uint32_t /*container*/) const { return false; }

    virtual void StartQueue() {}
    virtual void StopQueue(bool /*force*/) {}
    virtual void QueueSchedulerTimer() {}

    // Signals the cancel source of every downloading or starting element; returns how many.
    virtual int CancelActiveDownloads() { return 0; }
    // Running download tasks; read without a lock by the quit wait.
    virtual int DownloadTaskCount() const { return 0; }
    virtual int ActiveDownloadCount() const { return 0; }
    virtual void ClearInactiveItems() {}
    virtual void ClearCancelledItems() {}

    virtual void InstallDownloadEventHandler() {}
    // Starts the download limiter's task on its queue; it lives until the process ends.
    virtual void StartDownloadLimiter(const std::shared_ptr<MessageQueue>& /*queue*/) {}

    // Preferences
    // Rebuilds the filters from "Filters" (none when absent: the default filters).
    virtual void LoadFilters(const Value& /*filters*/) {}
    // The filters as "Filters" stores them; none leaves the stored value alone.
    virtual Value CopyFiltersForPrefs() const { return Value(); }
    virtual void SetScheduleRecord(const std::array<std::uint8_t, 64>& /*record*/) {}
    // The proxy credential store; empty strings clear them.
    virtual void SetHTTPProxyCredentials(const std::string& /*user*/,
                                         const std::string& /*password*/) {}
    virtual void SetFTPProxyCredentials(const std::string& /*user*/,
                                        const std::string& /*password*/) {}
};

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
};

// The core's own pieces that start-up and quit call and that are still to be built: the
// preferences, the Cocoa bridge, the proxy watcher, the update check, the first-run set-up,
// the browser-configuration observer, the saved passwords and the system-file repair.
class CoreServices {
  public:
    virtual ~CoreServices() = default;

    virtual void CocoaStartup() {}
    virtual void StartCocoaMultithreading() {}
    virtual int CountPlayingSounds() const { return 0; }
    virtual void QuitWhenSoundsFinish() {}

    virtual void ObserveBrowserConfigChanges() {}
    virtual void StartProxyWatcher() {}
    virtual void StopProxyWatcher() {}
    virtual void ProxyRefreshTimer() {}

    // "last location": the application's own path, synchronised when it changed.
    virtual void StoreLastLocation(const std::string& /*path*/) {}
    virtual void LoadPreferences(bool /*reloading*/) {}
    virtual void SavePreferences() {}
    virtual StartupSettings ReadStartupSettings() const { return {}; }
    virtual void LoadSavedPasswords() {}
    // "Files transfered" and "Bytes transfered", without synchronising.
    virtual void SaveStatistics() {}
    // "lastfolder" and "recentSearches".
    virtual void SaveLastFolder(std::uint32_t /*container*/) {}
    // "Bandwidth settings" from the download limiter's current settings, other entries kept.
    virtual void SaveBandwidthSettings() {}
    virtual void SynchronizePreferences() {}

    virtual void RepairFoundationMIMEString() {}
    virtual void ShowSetupSheet() {}
    virtual void ShowUpdateSheetIfNeeded() {}
    virtual void CheckForUpdate(bool /*automatic*/) {}
};

// The services in use. Defaults to the Null* behaviour above until something is installed.
struct Services {
    std::shared_ptr<SharingServices> sharing = std::make_shared<SharingServices>();
    std::shared_ptr<WindowServices> windows = std::make_shared<WindowServices>();
    std::shared_ptr<CocoaServices> cocoa = std::make_shared<CocoaServices>();
    std::shared_ptr<QueueServices> queue = std::make_shared<QueueServices>();
    std::shared_ptr<CoreServices> core = std::make_shared<CoreServices>();
};

Services& GetServices();
// Replaces the services; the main thread calls it before start-up (tests before each case).
void SetServices(Services services);

}  // namespace zl
