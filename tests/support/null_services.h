/*
 * Answers the application's interfaces to its windows, queue, sharing and core services without
 * doing any work. Commands are empty, and queries mostly report that there is nothing: false,
 * zero, an empty container or std::nullopt. The null classes hold no state, so a command leaves no
 * trace in a later query. One object serves several interfaces through multiple inheritance, and
 * NullServices gathers one object per subsystem into a ServiceSet. Queries about the same thing
 * agree with each other, so a fake that changes one usually has to change its companions too.
 */
#pragma once

// The tests' null pieces, one class per subsystem: each method does the least that lets start-up
// and quit run. Every test process starts with them installed (null_services.cpp); a case
// installs them with its fakes, which derive from them and override what they record.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/seams/application_services.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"

namespace zl {

// The connected hosts and the favourites.
class NullRemoteHosts : public RemoteHosts {
  public:
    void SaveConnectedHosts() override {}
    void AutoConnectSavedHosts() override {}
    // The parameter names stay as comments, which avoids unused-parameter warnings yet still says
    // what each argument is. `override` makes the build fail when a signature no longer matches
    // its interface.
    void CancelUploadsForConnection(const ConnectedHost& /*host*/) override {}
    // -1 cannot be an index, so it stands for "not found" and a caller has to test for it before
    // indexing. It agrees with FindConnectedHost, which finds no account for the same ID.
    int FindHostIndexByID(std::uint32_t /*hostID*/) const override { return -1; }
    int FindHostIndexByName(std::string_view /*serviceName*/) const override { return -1; }
    void RemoveConnectedHost(std::uint32_t /*hostID*/) override {}
    // A fake that gives a host an account here should also give it an index above, or the two
    // lookups disagree about whether the host is connected.
    std::optional<ConnectedHostAccount> FindConnectedHost(std::uint32_t /*hostID*/) const override {
        return std::nullopt;
    }
    // No session is opened and the credentials are dropped, so looking the host up afterwards
    // still finds nothing.
    void StartSilentClientSession(const std::string& /*address*/, const std::string& /*user*/,
                                  const std::string& /*password*/,
                                  const std::optional<std::string>& /*favourite*/) override {}
    void ConnectToFavourite(const std::string& /*name*/, bool /*silent*/) override {}
    void AddFavourite(const std::string& /*name*/, const std::string& /*address*/,
                      const std::string& /*user*/, const std::string& /*password*/,
                      bool /*rendezvous*/) override {}
    void SaveFavourites() override {}
    void RefreshRemoteHost(std::uint32_t /*hostID*/) override {}
    // An empty list, so a loop over it simply does not run; it does not tell an unknown host from
    // one that shares no folders.
    std::vector<SharedFolder> CopyHostSharedFolders(std::uint32_t /*hostID*/) const override {
        return {};
    }
};

// The sharing listener, the transfer server and the Bonjour services.
class NullSharingNetwork : public SharingNetwork {
  public:
    void StartSharingListener() override {}
    void StopSharingListener() override {}
    void StartTransferServices() override {}
    void StopTransferServices() override {}
    void SetTransferServerAccepting(bool /*accepting*/) override {}
    void CancelAllReceivingFiles() override {}
    // Fits CancelAllReceivingFiles, which has nothing to cancel, and CollectReceivedFileURLs in
    // NullSharing, which has no files to list.
    int ReceivingCount() const override { return 0; }
    void InstallSharingClientHandler() override {}
    void StartBrowsingSharingServices() override {}
    void StartBrowsingUploadServices() override {}
    void CancelAllRendezvousResolves() override {}
    void StopBrowsingSharingServices() override {}
    void StopBrowsingUploadServices() override {}
    void UnregisterSharingService() override {}
    void UnregisterUploadService() override {}
    // Still false after StartSharingListener. A case that needs the start to be visible has to
    // override both methods and keep the flag itself.
    bool IsSharingListenerRunning() const override { return false; }
    bool AreTransferServicesRunning() const override { return false; }
    // Registering does not change this either: RegisterUploadService followed by this query gives
    // false, so code that registers whenever it sees false will do so again on each pass.
    bool IsUploadServiceRegistered() const override { return false; }
    void RegisterSharingService() override {}
    void RegisterUploadService() override {}
    void UpdateTransferServerLimits() override {}
};

// Sharing and uploads.
class NullSharing : public UploadQueue,
                        public NullSharingNetwork,
                        public SharingPreferences,
                        public NullRemoteHosts,
                        public SharingRows,
                        public ReceivedFiles,
                        public UploadCommands {
  public:
    // False for any input, including an empty list of rows or zero steps, because there is no
    // queue order to change.
    bool MoveUploadsInQueue(const std::vector<RowKey>& /*rows*/, std::int16_t /*steps*/) override {
        return false;
    }
    void RemoveFinishedUploads(bool /*ask*/) override {}
    void ShowUploadLog(const RowKey& /*row*/) override {}
    void CreateUpload(const UploadTarget& /*target*/) override {}
    std::vector<std::filesystem::path> CollectReceivedFileURLs() const override { return {}; }
    // Empty in step with RunningUploadCount and CountWaitingUploads, which both give 0. A fake
    // with two active uploads in this list should make the running count agree.
    std::vector<ActiveUpload> CopyActiveUploads() const override { return {}; }
    void LoadUploadsArchive() override {}
    void SaveUploadsArchive() override {}
    // Returns at once. SaveUploadsArchive starts no write, so there is nothing to wait for; a fake
    // that saves in the background must override this as well.
    void WaitForUploadsArchive() override {}
    // Stays false after MarkUploadsChanged, so a case that checks whether something marked the
    // uploads needs a fake that records the call.
    bool UploadsChanged() const override { return false; }
    void MarkUploadsChanged() override {}
    void InitializeUploadTables() override {}
    void InstallUploadEventHandler() override {}
    void StartUploadQueue() override {}
    void StopUploadQueue(bool /*cancelRunning*/) override {}
    void StartNextUpload() override {}
    int CountWaitingUploads() const override { return 0; }
    int RunningUploadCount() const override { return 0; }
    void CancelAndRequeueActiveUploads() override {}
    void RemoveCancelledUploads(bool /*ask*/) override {}
    void ClearFinishedUploads() override {}
    void SharingUsersLoaded(const Dictionary& /*users*/) override {}
    // Passes the users through instead of dropping them. The result of AsDictionary is tested
    // before it is dereferenced: a value holding a dictionary gives a copy of it, and any other
    // kind of value gives an empty dictionary.
    Dictionary LoadSharingUsers(const Value& users) override {
        return users.AsDictionary() ? *users.AsDictionary() : Dictionary{};
    }
    // Returns a copy of its input, so users loaded by LoadSharingUsers and then prepared for the
    // preferences come out as they went in.
    Dictionary CopyUsersForPrefs(const Dictionary& users) override { return users; }
    void LoadFavourites(const Value& /*favourites*/) override {}
    void SetIncomingFolderAlias(const std::optional<Bytes>& /*alias*/) override {}
    // The same answer for every container number, so an unknown container looks just like an empty
    // one.
    std::vector<std::uintptr_t> CopyContainerRows(std::uint32_t /*container*/) const override {
        return {};
    }
    // No value at all, as opposed to an empty string, which would be a row that exists with an
    // empty name.
    std::optional<std::string> RowSearchName(const RowKey& /*row*/) const override {
        return std::nullopt;
    }
    // Goes with UploadRowValues: neither knows the row. A fake that supplies a state for a row
    // should supply its values too, since a caller may ask for both.
    std::optional<UploadState> UploadRowState(const RowKey& /*row*/) const override {
        return std::nullopt;
    }
    std::optional<UploadRow> UploadRowValues(const RowKey& /*key*/) const override {
        return std::nullopt;
    }
    std::optional<ReceivedFileStatus> ReceivedRowStatus(const RowKey& /*row*/) const override {
        return std::nullopt;
    }
    std::optional<std::string> ReceivedRowFile(const RowKey& /*row*/) const override {
        return std::nullopt;
    }
    // The row commands from here on change nothing, so UploadRowState gives std::nullopt before
    // and after them. A case that follows an upload from start to cancel has to keep the state in
    // its fake.
    void StartUpload(const RowKey& /*row*/) override {}
    void CancelUpload(const RowKey& /*row*/) override {}
    void EnqueueUpload(const RowKey& /*row*/) override {}
    void DequeueUpload(const RowKey& /*row*/) override {}
    void RemoveUploadFromQueue(const RowKey& /*row*/) override {}
    void CancelReceivedFile(const RowKey& /*row*/) override {}
    void RemoveReceivedFile(const RowKey& /*row*/) override {}
    // The start is not remembered: RowOfReceivedFile finds no row afterwards, even for the uuid
    // just begun.
    void BeginReceivedFile(const ReceivedFileStart& /*start*/) override {}
    void CompleteReceivedFile(const std::string& /*file*/, const std::string& /*user*/,
                              const std::string& /*host*/, const std::string& /*uuid*/) override {}
    void ClearReceivedFileCancelSource(const std::string& /*uuid*/) override {}
    // Gives no row to redraw, whatever the progress. For instance, 500 bytes reported for a file
    // just passed to BeginReceivedFile still yields std::nullopt, so callers have to check before
    // using the row.
    std::optional<std::uintptr_t> SetReceivedFileProgress(
        const std::string& /*uuid*/, std::int64_t /*bytes*/,
        std::optional<double> /*speed*/) override {
        return std::nullopt;
    }
    std::optional<std::uintptr_t> RowOfReceivedFile(const std::string& /*uuid*/) const override {
        return std::nullopt;
    }
};

// The main window, its dialogs and the other Carbon-side windows.
class NullWindows : public Alerts,
                        public ApplicationIcons,
                        public ScriptingWindows,
                        public QueueWindow,
                        public MainList,
                        public SourceList,
                        public FloaterWindow,
                        public AddURLWindow,
                        public SpeedMonitor,
                        public QueueDialogs,
                        public ServerActivityWindow,
                        public ConnectionWindows,
                        public ApplicationWindows,
                        public WindowCommands {
  public:
    void InstallMenuBar() override {}
    void ShowQuitWhileReceivingWarning() override {}
    // Empty for every command, and SetCommandTitle does not alter that. A case that compares menu
    // titles needs a fake that stores them by command.
    std::string MenuBarItemTitle(FourCharCode /*command*/) const override { return {}; }
    bool IsDocumentWindowInFront() const override { return false; }
    void EnableCommand(FourCharCode /*command*/, bool /*enabled*/) override {}
    void SetCommandTitle(FourCharCode /*command*/, std::string_view /*title*/) override {}
    void PutTextOnClipboard(std::string_view /*text*/) override {}
    void ToggleQueueWindow() override {}
    void ShowViewOptionsWindow() override {}
    void ShowAddDownloadDialog() override {}
    void ShowEditDownloadDialog(std::uint32_t /*uid*/) override {}
    void ShowTransferLogWindow(std::uint32_t /*uid*/) override {}
    void OpenDownloadFolder() override {}
    void OpenIncomingFolder() override {}
    // No slider, which differs from a slider standing at 0. A value given to SetBandwidthSlider is
    // not kept, so it cannot be read back here.
    std::optional<std::int32_t> BandwidthSliderValue() const override { return std::nullopt; }
    void SetBandwidthSlider(bool /*enabled*/, std::int32_t /*value*/) override {}
    void ShowStandardAlert(std::string_view /*text*/) override {}
    // Returns at once without waiting for anyone to answer, so a test that reaches a modal alert
    // does not hang on it.
    void RunModalAlert(std::string_view /*text*/) override {}
    void RegisterIcons() override {}
    void RestoreDockTile() override {}
    // No bits set, so a test against any modifier mask finds no key held down.
    std::uint32_t CurrentKeyModifiers() const override { return 0; }
    void BringApplicationToFront() override {}
    // No choice was made: the suggested name and start folder are not combined into a path. A case
    // that goes on to write the chosen file must supply a choice.
    std::optional<PutFileChoice> RunPutFileDialog(
        std::string_view /*suggestedName*/,
        const std::optional<std::filesystem::path>& /*startFolder*/) override {
        return std::nullopt;
    }
    void CreateQueueWindow() override {}
    // CreateQueueWindow, ToggleQueueWindow and ReopenQueueWindow leave this false, so a case about
    // showing or hiding the window needs a fake that tracks it.
    bool IsQueueWindowVisible() const override { return false; }
    void ReopenQueueWindow() override {}
    void SaveWindowState() override {}
    void SaveSearchFieldBounds() override {}
    void SetHelpTagsEnabled(bool /*enabled*/) override {}
    void ApplyQueueWindowAppearance(bool /*metal*/, std::string_view /*switchItemTitle*/) override {
    }
    void ApplyListFonts(std::int32_t /*fontSize*/) override {}
    void SetQueueWindowAlpha(double /*alpha*/) override {}
    void UpdateDockTile() override {}
    void SetQueueStatusIcon(std::uint32_t /*controlID*/, bool /*running*/) override {}
    void SetWindowControlEnabled(std::uint32_t /*controlID*/, bool /*enabled*/) override {}
    void ShowAddURLWindow(const Array& /*mirrors*/) override {}
    void OpenCollapsedSourceList() override {}
    // Takes the 64-byte record to show. NullQueue has a ShowSchedulesWindow without arguments; the
    // two are separate methods and neither null version calls the other.
    void ShowSchedulesWindow(const std::array<std::uint8_t, 64>& /*record*/) override {}
    void RemoveAllMainListColumns() override {}
    void RestoreColumnLayout(const Bytes& /*layout*/, std::uint32_t /*sortColumn*/,
                             std::uint16_t /*sortOrder*/) override {}
    // Nothing to save, as opposed to a layout without columns. What RestoreColumnLayout received
    // is not given back, so a restore followed by a copy does not return the same layout.
    std::optional<ColumnState> CopyColumnLayout() const override { return std::nullopt; }
    void AddCellButtonsColumn() override {}
    void AddPriorityColumn() override {}
    void AddIconButtonColumn() override {}
    void ScrollMainListToTopLeft() override {}
    void ClearSearchField() override {}
    std::string LastSearchText() const override { return {}; }
    void SetDisclosureColumn(std::uint32_t /*property*/) override {}
    void OpenMainListRow(std::uintptr_t /*row*/) override {}
    // Companion of SelectedMainListRows, and empty like it. A fake that lists selected rows should
    // list them here too, so that the selection remains a subset of the rows.
    std::vector<std::uintptr_t> AllMainListRows() const override { return {}; }
    std::vector<std::uintptr_t> SelectedMainListRows() const override { return {}; }
    // The selection stays empty afterwards, so code that selects a row and then acts on the
    // selection has no row to act on.
    void SelectOnlyMainListRow(std::uintptr_t /*row*/) override {}
    void RevealMainListRow(std::uintptr_t /*row*/) override {}
    // No geometry rather than one of size zero, so code that computes a scroll position has to
    // handle its absence first.
    std::optional<ListGeometry> MainListGeometry() const override { return std::nullopt; }
    void ScrollMainListTo(std::int32_t /*top*/) override {}
    void SetSourceListRowLabel(std::uint32_t /*container*/, std::string_view /*name*/) override {}
    void SetSidebarHostRow(std::uint32_t /*container*/, std::string_view /*label*/,
                           bool /*rendezvous*/) override {}
    void InsertSidebarHostRow(std::uint32_t /*container*/, std::string_view /*label*/,
                              bool /*rendezvous*/) override {}
    void RemoveSidebarRow(std::uint32_t /*container*/) override {}
    void UpdateFolderRowIcons(const std::vector<std::uint32_t>& /*containers*/) override {}
    void SelectSourceListRow(std::uint32_t /*container*/) override {}
    void ShowFixedRowsAsSettingsSay() override {}
    void ShowFloaterWindow() override {}
    void ReleaseFloaterWindow() override {}
    // No position, which is different from a window at (0, 0). It fits IsFloaterOpen, which is
    // false even after ShowFloaterWindow.
    std::optional<std::pair<std::int16_t, std::int16_t>> FloaterWindowPosition() const override {
        return std::nullopt;
    }
    bool IsFloaterOpen() const override { return false; }
    void SetFloaterControlText(std::uint32_t /*controlID*/, std::string_view /*text*/) override {}
    void SetFloaterControlValue(std::uint32_t /*controlID*/, std::int32_t /*value*/) override {}
    void DrawFloaterControls() override {}
    void StartSpeedMonitor() override {}
    std::optional<SpeedAverages> SpeedHistory() const override { return std::nullopt; }
    // Answers at once with a default Confirmation, the same as RunConfirmationSaying. A case that
    // depends on what the user picks should override the variant its code calls, since neither one
    // forwards to the other.
    Confirmation RunConfirmation(std::string_view /*window*/) override { return {}; }
    Confirmation RunConfirmationSaying(std::string_view /*window*/,
                                       std::string_view /*message*/) override {
        return {};
    }
    void ShowUnknownRootCertificateAlert(std::uint32_t /*uid*/, std::string_view /*url*/) override {
    }
    void ShowCertificateChangedAlert(std::uint32_t /*uid*/, std::string_view /*url*/) override {}
    void ShowDisconnectConfirmation(std::uint32_t /*hostID*/,
                                    const std::optional<std::string>& /*serviceName*/) override {}
    void ShowSharingSheet(std::uint32_t /*folderUID*/, std::string_view /*folderName*/) override {}
    void ShowServerActivityWindow() override {}
    bool IsServerActivityWindowOpen() const override { return false; }
    void AddServerActivityRow(std::uint32_t /*transferID*/) override {}
    void RemoveServerActivityRow(std::uint32_t /*transferID*/) override {}
    void SetServerActivitySpeedText(std::string_view /*text*/) override {}
    void ReleaseServerActivityWindow() override {}
    void ShowConnectWindow() override {}
    // There is no window to hand out, so the result is null, and no reference to the request is
    // kept. SetConnectionProgressText ignores its arguments and therefore accepts this null
    // handle.
    std::shared_ptr<void> ShowConnectionProgressWindow(
        const std::string& /*address*/, const std::shared_ptr<void>& /*request*/) override {
        return nullptr;
    }
    void SetConnectionProgressText(const std::shared_ptr<void>& /*progressWindow*/,
                                   std::string_view /*text*/) override {}
    // The request comes by value, so the call holds a reference of its own. Nothing stores it, and
    // it is released when the parameter is destroyed.
    void ShowConnectToHostWindow(const std::string& /*address*/,
                                 const std::optional<std::string>& /*serviceName*/,
                                 std::shared_ptr<void> /*request*/) override {}
};

// Windows that write down the standard alerts they were asked to show.
class AlertRecorder : public NullWindows {
  public:
    // Each text is copied into a string, so it outlives the caller's buffer. Alerts are kept in
    // order with repeats, and nothing clears them between steps. Texts given to RunModalAlert are
    // not recorded.
    void ShowStandardAlert(std::string_view text) override { alerts.emplace_back(text); }
    std::vector<std::string> alerts;
};

// The Cocoa-side windows.
class NullCocoaWindows : public ErrorLogWindow,
                             public CocoaWindowSetup,
                             public DownloadInspector,
                             public AddFilesWindow,
                             public InformationWindows,
                             public CocoaCommandWindows,
                             public UploadWindows,
                             public PreferencesWindow {
  public:
    void ShowAboutWindow() override {}
    void ShowPreferencesWindow(std::int32_t /*pane*/) override {}
    void ShowBandwidthWindow(SpeedHistory& /*history*/) override {}
    void ShowAddFilesFromURLWindow() override {}
    void ShowErrorLogWindow() override {}
    void ShowConnectDialog() override {}
    void ShowConnectDialogForHost(const std::string& /*host*/) override {}
    // False for any address, and no dialog runs. The plain connect dialogs above return nothing,
    // so this is the one whose answer a caller can act on.
    bool ShowRendezvousConnectDialog(const std::string& /*address*/,
                                     const std::string& /*serviceName*/) override {
        return false;
    }
    void ChooseFileAndSend() override {}
    void ShowSendFileWindow(const std::vector<std::filesystem::path>& /*files*/) override {}
    void ShowEditUploadWindow(const RowKey& /*row*/) override {}
    void ShowUploadAuthFailureWindow(const RowKey& /*row*/, bool /*userWasValid*/) override {}
    void ShowUploadLogWindow(const RowKey& /*row*/) override {}
    void CreateErrorLogWindow() override {}
    // The entry is dropped whether or not it is an error. A case that expects an error to be
    // logged must override this to see it.
    void LogEntryAdded(bool /*isError*/, std::string_view /*text*/) override {}
    void RegisterValueTransformers() override {}
    void UpdateDownloadInspector(std::uint32_t /*uid*/) override {}
    void ShowDownloadInspector(std::uint32_t /*uid*/) override {}
    void ReleaseDownloadInspector(std::uint32_t /*uid*/) override {}
    // The window handle is an untyped shared pointer that these methods do not touch, so a case
    // can pass a null handle or any object of its own.
    void AppendAddFilesStatus(const std::shared_ptr<void>& /*window*/,
                              std::string_view /*text*/) override {}
    void ShowAddFilesAlert(const std::shared_ptr<void>& /*window*/,
                           std::string_view /*text*/) override {}
    void CloseAddFilesWindow(const std::shared_ptr<void>& /*window*/) override {}
    void CleanUpAddFilesJob(const std::shared_ptr<void>& /*window*/) override {}
};

// The download queue and engine.
class NullQueue : public QueueLifecycle,
                      public DownloadActivity,
                      public QueueView,
                      public QueuePreferences,
                      public QueueScripting,
                      public QueueCommands {
  public:
    void StartSelectedItems() override {}
    void StopSelectedItems() override {}
    void QueueSelectedItems() override {}
    void HoldSelectedItems() override {}
    void RemoveSelectedItems(bool /*ask*/) override {}
    void ClearQueue() override {}
    // There is also an overload without the argument further down. A fake that declares just one
    // of them hides the other for calls made through the fake's own type, though calls through the
    // interfaces still reach both.
    void ClearInactiveItems(bool /*ask*/) override {}
    void ClearCancelledItems(bool /*ask*/) override {}
    // The mask is ignored: no item is selected, so none can match any status.
    std::vector<std::uint32_t> SelectedElementUIDs(std::uint32_t /*statusMask*/) const override {
        return {};
    }
    std::string CopyItemURLs(std::uint32_t /*uid*/) const override { return {}; }
    void MoveSelectionInQueue(std::int16_t /*steps*/) override {}
    void ClearAllFilters() override {}
    void MoveFinishedFilesToTrash() override {}
    void RefreshContainerFileLocations(std::uint32_t /*container*/) override {}
    void AddURLText(std::string_view /*text*/) override {}
    void ShowSchedulesWindow() override {}
    // Agrees with DownloadTaskCount and ActiveDownloadCount, which are 0. A fake that reports
    // running downloads should raise the counts to match.
    std::vector<RunningDownload> RunningDownloads() const override { return {}; }
    void CreateShownContainerSet() override {}
    void LoadQueueFile() override {}
    void SaveQueueFile() override {}
    // Schedules nothing, so no write is pending after it and WaitForQueueFile can return at once.
    void SaveQueueFileSoon() override {}
    void WaitForQueueFile() override {}
    // MarkQueueDirty does not set this, so code that saves only a dirty queue will skip the save
    // unless a fake keeps the mark.
    bool QueueDirty() const override { return false; }
    void MarkQueueDirty() override {}
    void UpdateScheduleTimes() override {}
    void BuildHistory() override {}
    void UpdateSharedFolderMarks() override {}
    // One of the few answers that depend on the argument: container 1 exists, while 0, 2 and all
    // others do not. A case that uses another folder has to override this, or the folder is
    // reported missing.
    bool FolderExists(std::uint32_t container) const override { return container == 1; }
    void InstallDownloadEventHandler() override {}
    // The queue is not stored, so the call adds no lasting owner and the caller's references alone
    // decide how long it lives.
    void StartDownloadLimiter(const std::shared_ptr<MessageQueue>& /*queue*/) override {}
    void ClearInactiveItems() override {}
    void ClearCancelledItems() override {}
    void StartQueue() override {}
    void StopQueue(bool /*force*/) override {}
    void QueueSchedulerTimer() override {}
    // Nothing was running, so nothing was cancelled; a fake with active downloads should return
    // how many it stopped and lower its counts.
    int CancelActiveDownloads() override { return 0; }
    int DownloadTaskCount() const override { return 0; }
    int ActiveDownloadCount() const override { return 0; }
    bool IsFolderOrMixedViewShown() const override { return false; }
    // False even for container 1, which FolderExists accepts: a folder can exist without being the
    // one on display.
    bool IsContainerShown(std::uint32_t /*container*/) const override { return false; }
    void ReloadMainList() override {}
    std::optional<std::uintptr_t> RowOfDownload(std::uint32_t /*uid*/) const override {
        return std::nullopt;
    }
    void ClearRevealPending() override {}
    // The link is not added and has no row. RowOfDownload likewise finds nothing, so a case that
    // adds links and then looks for their rows needs a fake that keeps them.
    std::optional<std::uintptr_t> AddFoundLink(const FoundLink& /*link*/) override {
        return std::nullopt;
    }
    void LoadFilters(const Value& /*filters*/) override {}
    // A default Value, whatever LoadFilters was given. Filters therefore do not survive a load
    // followed by a save, unlike the sharing users in NullSharing.
    Value CopyFiltersForPrefs() const override { return Value(); }
    void SetScheduleRecord(const std::array<std::uint8_t, 64>& /*record*/) override {}
    // No handler for any key, so a case that sends a scripting event to the queue has to supply
    // its own.
    std::optional<AppleEventHandler> ScriptingHandler(AppleEventKey /*key*/) const override {
        return std::nullopt;
    }
};

// The core's own pieces that start-up and quit call.
class NullApplicationServices : public PreferenceStore,
                                    public SavedPasswordStore,
                                    public ProxyWatching,
                                    public CocoaRuntime,
                                    public SetupAndUpdates {
  public:
    void StoreLastLocation(const std::string& /*path*/) override {}
    void LoadPreferences(bool /*reloading*/) override {}
    void SavePreferences() override {}
    // Default settings on every call, untouched by LoadPreferences or SavePreferences. A case
    // about a particular start-up setting must return it from a fake.
    StartupSettings ReadStartupSettings() const override { return {}; }
    void SaveStatistics() override {}
    void SaveLastFolder(std::uint32_t /*container*/) override {}
    void SaveBandwidthSettings() override {}
    void SaveFloaterSettings() override {}
    void SynchronizePreferences() override {}
    void LoadSavedPasswords() override {}
    // The password is not kept, and LoadSavedPasswords brings none back, so a case that stores one
    // and expects to find it later needs a fake with a store.
    void StoreSavedPassword(const std::string& /*host*/, const std::string& /*user*/,
                            const std::string& /*password*/,
                            const std::string& /*scheme*/) override {}
    void StartProxyWatcher() override {}
    void StopProxyWatcher() override {}
    void ProxyRefreshTimer() override {}
    void CocoaStartup() override {}
    void StartCocoaMultithreading() override {}
    // Zero means no sound holds up quitting. A fake that returns more than zero should also
    // override QuitWhenSoundsFinish.
    int CountPlayingSounds() const override { return 0; }
    // Returns without quitting anything, so a case that waits for the application to end through
    // this call must make its fake do that.
    void QuitWhenSoundsFinish() override {}
    void ObserveBrowserConfigChanges() override {}
    void RepairFoundationMIMEString() override {}
    void ShowSetupSheet() override {}
    void ShowUpdateSheetIfNeeded() override {}
    // No check is made, whether automatic or asked for, so tests do not reach the network through
    // this call.
    void CheckForUpdate(bool /*automatic*/) override {}
};

// Every seam with its null piece.
ServiceSet NullServices();

}  // namespace zl
