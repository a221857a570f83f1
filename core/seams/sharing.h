#pragma once

// What the core and the queue call on sharing and uploads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/row_key.h"
#include "core/transfer_states.h"
#include "platform/values/value.h"

namespace zl {

struct ConnectedHost;

// The upload queue and its archive, as start-up, quit, the timers and the queue commands reach
// them.
class UploadQueue {
  public:
    virtual ~UploadQueue() = default;

    virtual void LoadUploadsArchive() = 0;
    virtual void SaveUploadsArchive() = 0;
    // Back when the saves taken so far are written (one may be under way with the flag clear).
    virtual void WaitForUploadsArchive() = 0;
    virtual bool UploadsChanged() const = 0;
    virtual void MarkUploadsChanged() = 0;
    // The first use of the upload and received-file tables, so they are made on the main thread.
    virtual void InitializeUploadTables() = 0;
    virtual void InstallUploadEventHandler() = 0;
    virtual void StartUploadQueue() = 0;
    virtual void StopUploadQueue(bool cancelRunning) = 0;
    virtual void StartNextUpload() = 0;
    virtual int CountWaitingUploads() const = 0;
    virtual int RunningUploadCount() const = 0;
    // Cancels the running uploads and puts them back at the head of the upload queue.
    virtual void CancelAndRequeueActiveUploads() = 0;
    virtual void RemoveCancelledUploads(bool ask) = 0;
    virtual void ClearFinishedUploads() = 0;
};

// The sharing listener, the transfer server and the Bonjour services, as start-up and quit run
// them.
class SharingNetwork {
  public:
    virtual ~SharingNetwork() = default;

    virtual void StartSharingListener() = 0;
    virtual void StopSharingListener() = 0;
    virtual void StartTransferServices() = 0;
    virtual void StopTransferServices() = 0;
    // A connection that arrives while not accepting is closed at once.
    virtual void SetTransferServerAccepting(bool accepting) = 0;
    virtual void CancelAllReceivingFiles() = 0;
    // Files being received from peers now; read without a lock by the quit wait.
    virtual int ReceivingCount() const = 0;
    // The application-target handlers for 'S_Cl' and 'ZeUC'; installed by start-up.
    virtual void InstallSharingClientHandler() = 0;
    virtual void StartBrowsingSharingServices() = 0;
    virtual void StartBrowsingUploadServices() = 0;
    virtual void CancelAllRendezvousResolves() = 0;
    virtual void StopBrowsingSharingServices() = 0;
    virtual void StopBrowsingUploadServices() = 0;
    virtual void UnregisterSharingService() = 0;
    virtual void UnregisterUploadService() = 0;
    // What a commit of the preferences consults and changes.
    virtual bool IsSharingListenerRunning() const = 0;
    virtual bool AreTransferServicesRunning() const = 0;
    virtual bool IsUploadServiceRegistered() const = 0;
    // On "Share port" and the port after it.
    virtual void RegisterSharingService() = 0;
    virtual void RegisterUploadService() = 0;
    // A running transfer server's limiters take the limits of the loaded preferences.
    virtual void UpdateTransferServerLimits() = 0;
};

// What loading the preferences hands to sharing.
class SharingPreferences {
  public:
    virtual ~SharingPreferences() = default;

    // The sharing accounts were (re)loaded; name -> {"auth", "access", "dlAccess", "quota",
    // "canUpload"}, always with "Guest".
    virtual void SharingUsersLoaded(const Dictionary& users) = 0;
    // The "Users" preference value into the accounts (name -> record); none for no value.
    virtual Dictionary LoadSharingUsers(const Value& users) = 0;
    // The accounts in the form the "Users" preference stores.
    virtual Dictionary CopyUsersForPrefs(const Dictionary& users) = 0;
    // Rebuilds the favourites from "Favourites" (none when absent).
    virtual void LoadFavourites(const Value& favourites) = 0;
    // The alias of the folder for received files changed; resolve it (called under no lock).
    virtual void SetIncomingFolderAlias(const std::optional<Bytes>& alias) = 0;
};

// The connected hosts and the favourites, as the host tables and the scripting suites reach them.
class RemoteHosts {
  public:
    virtual ~RemoteHosts() = default;

    virtual void SaveConnectedHosts() = 0;
    virtual void AutoConnectSavedHosts() = 0;
    // Cancels every upload running to that host.
    virtual void CancelUploadsForConnection(const ConnectedHost& host) = 0;
    // Index in the host list, -1 when none.
    virtual int FindHostIndexByID(std::uint32_t hostID) const = 0;
    virtual int FindHostIndexByName(std::string_view serviceName) const = 0;
    // Removes the host's entry from the host list and its source-list row.
    virtual void RemoveConnectedHost(std::uint32_t hostID) = 0;
    // A connected host as fetching its shared items needs it; none when it is not connected.
    struct ConnectedHostAccount {
        std::string address;  // without the port
        std::int32_t sharingPort = 0;
        std::string user;
        std::string password;
    };
    virtual std::optional<ConnectedHostAccount> FindConnectedHost(std::uint32_t hostID) const = 0;
    // Starts a sharing client task for "host" or "host:port" without a progress window.
    virtual void StartSilentClientSession(const std::string& address, const std::string& user,
                                          const std::string& password,
                                          const std::optional<std::string>& favourite) = 0;
    virtual void ConnectToFavourite(const std::string& name, bool silent) = 0;
    // Enters a favourite in gFavourites (replacing one of that name) and saves "Favourites".
    virtual void AddFavourite(const std::string& name, const std::string& address,
                              const std::string& user, const std::string& password,
                              bool rendezvous) = 0;
    // Saves gFavourites as "Favourites".
    virtual void SaveFavourites() = 0;
    virtual void RefreshRemoteHost(std::uint32_t hostID) = 0;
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
    virtual std::vector<SharedFolder> CopyHostSharedFolders(std::uint32_t hostID) const = 0;
};

// The main list's upload, received-file, favourite and host rows, as the folders and the queue
// commands reach them.
class SharingRows {
  public:
    virtual ~SharingRows() = default;

    // The rows of a container that sharing fills: 20 uploads, 22 received files, 7 favourites,
    // a host identifier the host's one row.
    virtual std::vector<std::uintptr_t> CopyContainerRows(std::uint32_t container) const = 0;
    // The name the search matches on a favourite, upload or received-file row; none for others.
    virtual std::optional<std::string> RowSearchName(const RowKey& row) const = 0;
    // None for a row that is no upload.
    virtual std::optional<UploadState> UploadRowState(const RowKey& row) const = 0;
    // What the main list shows of an upload row, read in one go.
    struct UploadRow {
        std::string fileName;
        std::int64_t fileSize = 0;
        std::int64_t bytesTransferred = 0;
        double speed = 0;  // KB per second; below 0 while unknown
        UploadState state = UploadState::kQueued;
        std::string failureReason;  // a few words on why it failed; empty when none was given
        std::uint32_t queuePosition = 0x7FFFFFFF;  // 0-based while waiting
        double elapsed = 0;                        // seconds
        double startDate = 0;                      // seconds since 2001; NaN when unset
        double endDate = 0;
        std::int32_t completionCount = 0;
        std::optional<std::string> host;
        std::optional<std::string> user;
        bool hasFileAlias = false;
        std::optional<std::filesystem::path> file;  // the file when its alias resolves
    };
    // The upload of an upload row's key, copied in one go; none when it has gone.
    virtual std::optional<UploadRow> UploadRowValues(const RowKey& key) const = 0;
    // None for a row that is no received file.
    virtual std::optional<ReceivedFileStatus> ReceivedRowStatus(const RowKey& row) const = 0;
    // The received file's path when its alias resolves.
    virtual std::optional<std::string> ReceivedRowFile(const RowKey& row) const = 0;
    virtual void StartUpload(const RowKey& row) = 0;
    virtual void CancelUpload(const RowKey& row) = 0;
    virtual void EnqueueUpload(const RowKey& row) = 0;
    virtual void DequeueUpload(const RowKey& row) = 0;
    virtual void RemoveUploadFromQueue(const RowKey& row) = 0;
    virtual void CancelReceivedFile(const RowKey& row) = 0;
    virtual void RemoveReceivedFile(const RowKey& row) = 0;
};

// Received files, as the transfer server's events report them (main thread).
class ReceivedFiles {
  public:
    virtual ~ReceivedFiles() = default;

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
    virtual void BeginReceivedFile(const ReceivedFileStart& start) = 0;
    virtual void CompleteReceivedFile(const std::string& file, const std::string& user,
                                      const std::string& host, const std::string& uuid) = 0;
    // The receive of that file ended: its cancel source goes.
    virtual void ClearReceivedFileCancelSource(const std::string& uuid) = 0;
    // Sets the bytes received and, when given, the speed; the file's row, or none when no
    // received file has that UUID.
    virtual std::optional<std::uintptr_t> SetReceivedFileProgress(const std::string& uuid,
                                                                  std::int64_t bytes,
                                                                  std::optional<double> speed) = 0;
    // The row of the received file with that UUID, none when there is no such file.
    virtual std::optional<std::uintptr_t> RowOfReceivedFile(const std::string& uuid) const = 0;
};

// Sharing's side of the application's commands: the uploads among the main list's rows, the
// received files and the Dock menu's running uploads.
class UploadCommands {
  public:
    virtual ~UploadCommands() = default;

    // Moves these upload rows by steps; false when none moved.
    virtual bool MoveUploadsInQueue(const std::vector<RowKey>& rows, std::int16_t steps) = 0;
    virtual void RemoveFinishedUploads(bool ask) = 0;
    virtual void ShowUploadLog(const RowKey& row) = 0;
    // Queues an upload of the file to a peer's transfer server ("host:port") or to a Bonjour
    // computer by its service name.
    struct UploadTarget {
        std::filesystem::path file;
        std::string address;
        std::string user;
        std::string password;
        bool rendezvous = false;
    };
    virtual void CreateUpload(const UploadTarget& target) = 0;
    virtual std::vector<std::filesystem::path> CollectReceivedFileURLs() const = 0;

    struct ActiveUpload {
        std::string name;
        std::int64_t sent = 0;
        std::int64_t size = 0;
        double speed = 0;  // bytes per second
    };
    virtual std::vector<ActiveUpload> CopyActiveUploads() const = 0;
};

}  // namespace zl
