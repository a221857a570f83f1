#pragma once

// What the core calls on the subsystems that are not part of it: sharing and uploads, the main
// window and its dialogs, the Cocoa-side windows and preferences, and the download queue and
// engine; and the core's own pieces that are still to come. `app/` installs the real
// implementations at start-up; tests install recording fakes. Each method starts as the least
// behaviour that lets start-up and quit run (its default body), and grows as its subsystem is
// built.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/file_ref.h"
#include "platform/runtime/apple_event_handlers.h"
#include "platform/runtime/four_char_code.h"
#include "platform/runtime/message_queue.h"
#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

struct ConnectedHost;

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

    // Hosts
    // Cancels every upload running to that host.
    virtual void CancelUploadsForConnection(const ConnectedHost& /*host*/) {}
    // Index in the host list, -1 when none.
    virtual int FindHostIndexByID(std::uint32_t /*hostID*/) const { return -1; }
    virtual int FindHostIndexByName(std::string_view /*serviceName*/) const { return -1; }
    // Removes the host's entry from the host list and its source-list row.
    virtual void RemoveConnectedHost(std::uint32_t /*hostID*/) {}
    // Main list
    // The rows of a container that sharing fills: 20 uploads, 22 received files, 7 favourites,
    // a host identifier the host's one row.
    virtual std::vector<std::uintptr_t> CopyContainerRows(std::uint32_t /*container*/) const {
        return {};
    }
    // The name the search matches on a favourite, upload or received-file row; none for others.
    virtual std::optional<std::string> RowSearchName(std::uintptr_t /*row*/) const {
        return std::nullopt;
    }
    // A connected host as fetching its shared items needs it; none when it is not connected.
    struct ConnectedHostAccount {
        std::string address;  // without the port
        std::int32_t sharingPort = 0;
        std::string user;
        std::string password;
    };
    virtual std::optional<ConnectedHostAccount> FindConnectedHost(std::uint32_t /*hostID*/) const {
        return std::nullopt;
    }

    // Queue
    virtual int CountWaitingUploads() const { return 0; }
    virtual void StartNextUpload() {}
    // Cancels the running uploads and puts them back at the head of the upload queue.
    virtual void CancelAndRequeueActiveUploads() {}
    virtual void MarkUploadsChanged() {}
    // Rows of the main list: 'Uplo' and 'Recv' records.
    // The upload state bits of an upload row (0x10 queued, 0x20 uploading, 0x40 finished,
    // 0x8 cancelled, 0x2 refused, 0x1 failed); none for a row that is no upload.
    virtual std::optional<std::uint32_t> UploadRowState(std::uintptr_t /*row*/) const {
        return std::nullopt;
    }
    // A received file's status (1 complete, 2 partial, 3 receiving); none for other rows.
    virtual std::optional<std::int32_t> ReceivedRowStatus(std::uintptr_t /*row*/) const {
        return std::nullopt;
    }
    // The received file's path when its alias resolves.
    virtual std::optional<std::string> ReceivedRowFile(std::uintptr_t /*row*/) const {
        return std::nullopt;
    }
    virtual void StartUpload(std::uintptr_t /*row*/) {}
    virtual void CancelUpload(std::uintptr_t /*row*/) {}
    virtual void EnqueueUpload(std::uintptr_t /*row*/) {}
    virtual void DequeueUpload(std::uintptr_t /*row*/) {}
    virtual void RemoveUploadFromQueue(std::uintptr_t /*row*/) {}
    virtual void CancelReceivedFile(std::uintptr_t /*row*/) {}
    virtual void RemoveReceivedFile(std::uintptr_t /*row*/) {}

    // Scripting
    // Starts a sharing client task for "host" or "host:port" without a progress window.
    virtual void StartSilentClientSession(const std::string& /*address*/,
                                          const std::string& /*user*/,
                                          const std::string& /*password*/,
                                          const std::optional<std::string>& /*favourite*/) {}
    virtual void ConnectToFavourite(const std::string& /*name*/, bool /*silent*/) {}
    // Enters a favourite in gFavourites (replacing one of that name) and saves "Favourites".
    virtual void AddFavourite(const std::string& /*name*/, const std::string& /*address*/,
                              const std::string& /*user*/, const std::string& /*password*/,
                              bool /*rendezvous*/) {}
    // Saves gFavourites as "Favourites".
    virtual void SaveFavourites() {}
    virtual void RefreshRemoteHost(std::uint32_t /*hostID*/) {}
    // A connected host's shared folders and their items, copied under the host's own lock.
    struct SharedItem {
        std::uint32_t uid = 0;
        Array mirrors;  // as the queue file stores a mirror list
        std::int32_t connections = 0;
    };
    struct SharedFolder {
        std::uint32_t uid = 0;
        std::string name;
        std::vector<SharedItem> items;
    };
    virtual std::vector<SharedFolder> CopyHostSharedFolders(std::uint32_t /*hostID*/) const {
        return {};
    }

    // Received files, as the transfer server's events report them (main thread).
    struct ReceivedFileStart {
        std::string file;  // path of the file being received
        std::string fileName;
        std::string user;
        std::string address;
        std::string uuid;
        std::int64_t dataForkSize = 0;
        std::int64_t totalSize = 0;
        std::shared_ptr<void> cancelSource;  // the connection's
    };
    // Lists the file in Received Files as partial, with its cancel source.
    virtual void BeginReceivedFile(const ReceivedFileStart& /*start*/) {}
    virtual void CompleteReceivedFile(const std::string& /*file*/, const std::string& /*user*/,
                                      const std::string& /*host*/, const std::string& /*uuid*/) {}
    // The receive of that file ended: its cancel source goes.
    virtual void ClearReceivedFileCancelSource(const std::string& /*uuid*/) {}
    // Sets the bytes received and, when given, the speed; the file's row, or none when no
    // received file has that UUID.
    virtual std::optional<std::uintptr_t> SetReceivedFileProgress(const std::string& /*uuid*/,
                                                                  std::int64_t /*bytes*/,
                                                                  std::optional<double> /*speed*/) {
        return std::nullopt;
    }
    // The row of the received file with that UUID, none when there is no such file.
    virtual std::optional<std::uintptr_t> RowOfReceivedFile(const std::string& /*uuid*/) const {
        return std::nullopt;
    }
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
    // Gives the queue window the brushed-metal or the Aqua appearance and the 'Swit' menu item
    // the title that offers the other one.
    virtual void ApplyQueueWindowAppearance(bool /*metal*/, std::string_view /*switchItemTitle*/) {}
    // The floater's global position (left, top) while it is open.
    virtual std::optional<std::pair<std::int16_t, std::int16_t>> FloaterWindowPosition() const {
        return std::nullopt;
    }

    // Hosts
    // The disconnect confirmation for a host id (0 for a Bonjour host) or a service name; its
    // answer calls the disconnect again without asking.
    virtual void ShowDisconnectConfirmation(std::uint32_t /*hostID*/,
                                            const std::optional<std::string>& /*serviceName*/) {}
    // Closes the main-list row of a container (a Bonjour host's).
    virtual void CloseMainListContainer(std::uintptr_t /*row*/) {}
    // Queue
    // The icon of a file name's extension (a shared icon handle); none without a window layer.
    virtual std::shared_ptr<void> IconForFileName(std::string_view /*name*/) { return nullptr; }

    // The main list. Rows are item IDs: addresses of records that begin with a four-char tag.
    virtual void RemoveAllMainListColumns() {}
    // The 96-byte column layout block, the stored sort column and order.
    virtual void RestoreColumnLayout(const Bytes& /*layout*/, std::uint32_t /*sortColumn*/,
                                     std::uint16_t /*sortOrder*/) {}
    virtual void AddCellButtonsColumn() {}
    virtual void AddPriorityColumn() {}
    virtual void AddIconButtonColumn() {}
    virtual void ScrollMainListToTopLeft() {}
    // Empties the search field and the window's last-search text.
    virtual void ClearSearchField() {}
    // The window's last search text; empty when there is none.
    virtual std::string LastSearchText() const { return {}; }
    // The column property that shows the disclosure triangles; 0 turns them off.
    virtual void SetDisclosureColumn(std::uint32_t /*property*/) {}
    // Adds rows under `parent` (0: at the top level).
    virtual void AddMainListRows(std::uintptr_t /*parent*/,
                                 const std::vector<std::uintptr_t>& /*rows*/) {}
    virtual void RemoveMainListRows(const std::vector<std::uintptr_t>& /*rows*/) {}
    virtual void RemoveAllMainListRows() {}
    virtual void OpenMainListRow(std::uintptr_t /*row*/) {}
    // Every row, children of open rows included.
    virtual std::vector<std::uintptr_t> AllMainListRows() const { return {}; }
    virtual std::vector<std::uintptr_t> SelectedMainListRows() const { return {}; }
    virtual void SelectOnlyMainListRow(std::uintptr_t /*row*/) {}
    // Scrolls the row to the middle of the view, then the view back to its left edge.
    virtual void RevealMainListRow(std::uintptr_t /*row*/) {}
    virtual void RedrawMainList() {}
    virtual void RedrawCellButtonsColumn() {}
    virtual void UpdateItemCount() {}
    virtual void SetWindowControlEnabled(std::uint32_t /*controlID*/, bool /*enabled*/) {}

    // The source list.
    virtual void SetSourceListRowLabel(std::uint32_t /*container*/, std::string_view /*name*/) {}
    virtual void RemoveSidebarRow(std::uint32_t /*container*/) {}
    // Puts the shared or plain folder icon on these user folders' rows, by their shared bit.
    virtual void UpdateFolderRowIcons(const std::vector<std::uint32_t>& /*containers*/) {}

    // The floater window (controls by their 'Zeph' IDs).
    virtual bool IsFloaterOpen() const { return false; }
    virtual void SetFloaterControlText(std::uint32_t /*controlID*/, std::string_view /*text*/) {}
    virtual void SetFloaterControlValue(std::uint32_t /*controlID*/, std::int32_t /*value*/) {}
    virtual void DrawFloaterControls() {}
    // The speed history's current per-second sample in bytes; none while there is no history.
    virtual std::optional<double> CurrentSpeedSample() const { return std::nullopt; }
    // The speed record in bytes per second; none while the speed monitor has none.
    struct SpeedAverages {
        std::int32_t current = 0;
        double fiveMinutes = 0;
        double fifteenMinutes = 0;
    };
    virtual std::optional<SpeedAverages> SpeedHistory() const { return std::nullopt; }

    // Queue commands
    // A queue window status control (24 downloads, 100 uploads) shows the running or stopped icon.
    virtual void SetQueueStatusIcon(std::uint32_t /*controlID*/, bool /*running*/) {}
    // Enables a menu command (in every menu) or a toolbar item by its name after
    // "com.quarnel.zephlow.mainToolbar.".
    virtual void SetCommandEnabled(FourCharCode /*command*/, bool /*enabled*/) {}
    virtual void SetToolbarItemEnabled(std::string_view /*name*/, bool /*enabled*/) {}
    virtual void RedrawMainListColumn(std::uint32_t /*property*/,
                                      const std::vector<std::uintptr_t>& /*rows*/) {}
    // Runs the confirmation window `window` of the nib "confirm" modally.
    struct Confirmation {
        bool confirmed = false;
        bool moveToTrash = false;
    };
    virtual Confirmation RunConfirmation(std::string_view /*window*/) { return {}; }
    virtual void CloseInspector(std::uintptr_t /*row*/) {}
    // The main list's scroll geometry in pixels; ScrollMainListTo moves the top only.
    struct ListGeometry {
        std::int32_t top = 0;
        std::int32_t rowCount = 0;
        std::int32_t rowHeight = 0;
        std::int32_t viewHeight = 0;
    };
    virtual std::optional<ListGeometry> MainListGeometry() const { return std::nullopt; }
    virtual void ScrollMainListTo(std::int32_t /*top*/) {}

    // The modeless Schedules window filled from this 64-byte schedule record; its OK hands
    // the edited values to ConfirmSchedule.
    virtual void ShowSchedulesWindow(const std::array<std::uint8_t, 64>& /*record*/) {}

    // Scripting
    // The key modifiers held now (0x100: the command key, the Control key here).
    virtual std::uint32_t CurrentKeyModifiers() const { return 0; }
    virtual void BringApplicationToFront() {}
    // The add-URL window on a mirror list (as the queue file stores one).
    virtual void ShowAddURLWindow(const Array& /*mirrors*/) {}
    // With no other window in front and the queue window hidden: shows, activates and
    // focuses it.
    virtual void ReopenQueueWindow() {}
    // The put-file dialog, starting in `startFolder`; none when the user cancels.
    struct PutFileChoice {
        std::optional<std::filesystem::path> folder;  // none when the reply cannot be read
        std::string name;
    };
    virtual std::optional<PutFileChoice> RunPutFileDialog(
        std::string_view /*suggestedName*/,
        const std::optional<std::filesystem::path>& /*startFolder*/) {
        return std::nullopt;
    }

    // A download's certificate questions; the answer goes back to its task or its cancel
    // source.
    virtual void ShowUnknownRootCertificateAlert(std::uint32_t /*uid*/, std::string_view /*url*/) {}
    virtual void ShowCertificateChangedAlert(std::uint32_t /*uid*/, std::string_view /*url*/) {}
    // Makes the source-list row of this container the whole selection.
    virtual void SelectSourceListRow(std::uint32_t /*container*/) {}

    // The server activity window: one row per running transfer (row ID = transfer id).
    virtual void ShowServerActivityWindow() {}
    virtual bool IsServerActivityWindowOpen() const { return false; }
    virtual void AddServerActivityRow(std::uint32_t /*transferID*/) {}
    virtual void RemoveServerActivityRow(std::uint32_t /*transferID*/) {}
    virtual void SetServerActivitySpeedText(std::string_view /*text*/) {}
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

    // The download inspector of this main-list row shows the element's news.
    virtual void UpdateDownloadInspector(std::uintptr_t /*row*/) {}
    // The add-files window of a link-grabber job; `window` is the handle the job's events carry.
    virtual void AppendAddFilesStatus(const std::shared_ptr<void>& /*window*/,
                                      std::string_view /*text*/) {}
    virtual void ShowAddFilesAlert(const std::shared_ptr<void>& /*window*/,
                                   std::string_view /*text*/) {}
    virtual void CloseAddFilesWindow(const std::shared_ptr<void>& /*window*/) {}
    // Lets the window's controller drop its finished job.
    virtual void CleanUpAddFilesJob(const std::shared_ptr<void>& /*window*/) {}
};

// The download queue and engine, as the core calls them until they are built.
class QueueServices {
  public:
    virtual ~QueueServices() = default;

    virtual void CreateShownContainerSet() {}
    virtual void LoadQueueFile() {}
    // Back when the queue file is written (quit).
    virtual void SaveQueueFile() {}
    // Written behind the main thread's back (autosave).
    virtual void SaveQueueFileSoon() {}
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
    // The event hub took the reveal request that adding a download posted.
    virtual void ClearRevealPending() {}
    // The main-list row of a download, none when there is no such element.
    virtual std::optional<std::uintptr_t> RowOfDownload(std::uint32_t /*uid*/) const {
        return std::nullopt;
    }
    // One link the link grabber or the FTP lister found, queued at the end, row not shown.
    struct FoundLink {
        std::string url;
        std::string referer;
        std::int32_t connections = 0;
        std::optional<FileRef> destination;
        std::optional<std::string> user;  // with `password`: the element's credentials
        std::optional<std::string> password;
        std::optional<std::int64_t> size;
    };
    // The new element's row, none when nothing was added.
    virtual std::optional<std::uintptr_t> AddFoundLink(const FoundLink& /*link*/) {
        return std::nullopt;
    }
    // Starts the download limiter's task on its queue; it lives until the process ends.
    virtual void StartDownloadLimiter(const std::shared_ptr<MessageQueue>& /*queue*/) {}

    // Preferences
    // Rebuilds the filters from "Filters" (none when absent: the default filters).
    virtual void LoadFilters(const Value& /*filters*/) {}
    // The filters as "Filters" stores them; none leaves the stored value alone.
    virtual Value CopyFiltersForPrefs() const { return Value(); }
    virtual void SetScheduleRecord(const std::array<std::uint8_t, 64>& /*record*/) {}

    // The queue's handler of a scripting-suite event; none for the events it does not own.
    virtual std::optional<AppleEventHandler> ScriptingHandler(AppleEventKey /*key*/) const {
        return std::nullopt;
    }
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
    // "autosave interval" in seconds: a test seam, so that a queue saved while downloading
    // can be checked without waiting for the first autosave. Absent in ordinary use.
    std::optional<std::int64_t> autosaveSeconds;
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
    // Keeps a site password in the saved-password table and the keychain.
    virtual void StoreSavedPassword(const std::string& /*host*/, const std::string& /*user*/,
                                    const std::string& /*password*/,
                                    const std::string& /*scheme*/) {}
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
