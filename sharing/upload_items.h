#pragma once

// Uploads: one UploadItem per file the user sends to another copy's transfer server. Every
// upload lives in `uploadQueue` (uid string -> item), the waiting ones also in `queueOrder`
// (start order) and the running ones in `activeUploads`. An item whose state is queued but that
// is not in `queueOrder` is idle: it waits for the user. Everything here runs on the main
// thread; upload tasks reach an item only through 'ZeUC' events and its cancel source.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/row_key.h"
#include "core/transfer_states.h"
#include "platform/files/file_ref.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/four_char_code.h"
#include "platform/runtime/run_loop.h"
#include "sharing/bonjour_services.h"
#include "sharing/transfer_uuid.h"

namespace zl {

struct ConnectedHost;

inline constexpr const char* kActiveUploadsChangedNotification = "active uploads change";
// Posted whenever an upload's state changes; the object is the upload.
inline constexpr const char* kUploadStateChangedNotification = "upload state changed";
inline constexpr const char* kFileNotFoundForUploadText =
    "The file %@ could not be uploaded because it could not be found";
inline constexpr const char* kOnlyFilesMayBeUploadedText =
    "Only files may be uploaded. If you wish to send a folder or package you must compress it "
    "first.";
inline constexpr const char* kComputerNotFoundText =
    "The computer named %@ could not be found on the network.";

// The archive has unsaved changes; only a save clears it.
extern bool gUploadsChanged;
// Sets gUploadsChanged for a change a crash must not lose (an upload added, removed, its state
// or the waiting order): the archive is saved soon, not only at the next autosave.
void MarkUploadsChanged();
// Upload tasks started and not yet reported ended.
extern std::int32_t gRunningUploadTaskCount;

class UploadItem;

class UploadItem : public std::enable_shared_from_this<UploadItem> {
  public:
    // A new queued upload of the file `alias` names; none (after an alert where the design
    // shows one) when it names no file or a folder.
    static std::shared_ptr<UploadItem> Create(const FileRef& alias, std::string host,
                                              std::string user, std::string pass);
    // An empty item for the archive reader to fill.
    static std::shared_ptr<UploadItem> MakeBlank();

    UploadItem(const UploadItem&) = delete;
    UploadItem& operator=(const UploadItem&) = delete;
    ~UploadItem();

    const TransferUUID& Uid() const { return uid_; }
    std::string UidString() const { return uid_.ToString(); }
    void SetUid(const TransferUUID& uid) { uid_ = uid; }
    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string name) { fileName_ = std::move(name); }
    const std::string& Log() const { return log_; }
    void SetLog(std::string log) {
        log_ = std::move(log);
        logDropped_ = 0;
    }
    // Both reach an open log window at once. The log keeps its newest lines within the
    // transfer-log limit (core/transfer_log_text.h).
    void AppendLog(std::string_view text);
    void ClearLog();
    std::int64_t FileSize() const { return fileSize_; }
    void SetFileSize(std::int64_t size) { fileSize_ = size; }
    UploadState State() const { return state_; }
    // With its side effects: requeueing after a cancel, leaving `activeUploads`, the
    // unsaved-changes flag and the row.
    void SetState(UploadState state);
    // Without side effects: for the archive reader.
    void SetStateQuietly(UploadState state) { state_ = state; }
    // Why the last run failed or was refused, in a few words; empty when it did not or nobody
    // said.
    const std::string& FailureReason() const { return failureReason_; }
    void SetFailureReason(std::string reason) { failureReason_ = std::move(reason); }
    std::int64_t BytesTransferred() const { return bytesTransferred_; }
    void SetBytesTransferred(std::int64_t bytes) { bytesTransferred_ = bytes; }
    const std::string& Host() const { return host_; }
    void SetHost(std::string host) { host_ = std::move(host); }
    const std::string& User() const { return user_; }
    void SetUser(std::string user) { user_ = std::move(user); }
    const std::string& Pass() const { return pass_; }
    void SetPass(std::string pass) { pass_ = std::move(pass); }
    bool Rendezvous() const { return rendezvous_; }
    void SetRendezvous(bool rendezvous) { rendezvous_ = rendezvous; }
    bool Resolved() const { return resolved_; }
    bool Resolving() const { return resolving_; }
    const std::shared_ptr<RunLoopSource>& CancelSource() const { return cancelSource_; }
    // The old source is invalidated.
    void SetCancelSource(std::shared_ptr<RunLoopSource> source);
    const std::optional<FileRef>& FileAlias() const { return fileAlias_; }
    void SetFileAlias(std::optional<FileRef> alias) { fileAlias_ = std::move(alias); }
    const std::optional<std::string>& Path() const { return path_; }
    void SetPath(std::optional<std::string> path) { path_ = std::move(path); }
    // The key of the upload's row; a finished upload keeps it through its new identity.
    const RowKey& Key() const { return rowKey_; }
    std::uintptr_t RowID() const;
    // Seconds since 2001; none before the first completion for the end date.
    double StartDate() const { return startDate_; }
    void SetStartDate(double date) { startDate_ = date; }
    std::optional<double> EndDate() const { return endDate_; }
    void SetEndDate(std::optional<double> date) { endDate_ = date; }
    float Speed() const { return speed_; }
    void SetSpeed(float speed) { speed_ = speed; }
    double TimeElapsedBeforeTask() const { return timeElapsedBeforeTask_; }
    void SetTimeElapsedBeforeTask(double seconds) { timeElapsedBeforeTask_ = seconds; }
    double TimeTaskStarted() const { return timeTaskStarted_; }
    void SetTimeTaskStarted(double time) { timeTaskStarted_ = time; }
    bool UseTaskTime() const { return useTaskTime_; }
    void SetUseTaskTime(bool use) { useTaskTime_ = use; }
    bool RequeueAfterCancellation() const { return requeueAfterCancellation_; }
    void SetRequeueAfterCancellation(bool requeue) { requeueAfterCancellation_ = requeue; }
    std::int32_t Count() const { return count_; }
    void SetCount(std::int32_t count) { count_ = count; }
    // The newest log window; an earlier one stays open but is no longer refreshed.
    void SetLogWindow(std::weak_ptr<EventTarget> window) { logWindow_ = std::move(window); }
    // The log window became active once since the newest one opened.
    bool First() const { return first_; }
    void SetFirst(bool first) { first_ = first; }

    double TimeElapsedThisTask() const;
    double TotalTimeElapsed() const;
    // The running clock's time joins the earlier runs' and the clock stops.
    void StopClock();

    // Files the item in `uploadQueue` and appends it to `queueOrder`; false when an item of
    // that uid is filed already.
    bool AddToQueue();
    // Starts the task (or the resolve of a Bonjour target); false when the upload failed.
    bool Start();
    void Cancel();
    void CancelAndRequeue();
    // A running upload stays; any other leaves every table and the list.
    void RemoveFromQueue();
    // Finds the file again when its path names nothing.
    void UpdateLocation();
    // Opens another transfer-log window.
    void ShowLog();

  private:
    UploadItem();
    // How a start tells that the file is gone: modal on the start itself, modeless when a
    // Bonjour resolve ends later.
    enum class FileAlert { kModal, kModeless };
    void StartWithTarget(const std::string& target, FileAlert alert);
    void FailWithoutTask(const char* reason, const char* detail, const std::string& target);
    void BeginResolve();
    void ResolveEnded(const ResolvedTarget& resolved);
    std::optional<std::filesystem::path> ResolveFile();

    TransferUUID uid_;
    std::string fileName_;
    std::string failureReason_;
    std::string log_;
    std::int64_t logDropped_ = 0;  // bytes of the oldest lines the capped log let go
    std::int64_t fileSize_ = 0;
    UploadState state_ = UploadState::kQueued;
    std::int64_t bytesTransferred_ = 0;
    BonjourResolve resolver_;
    std::string host_;
    std::string user_;
    std::string pass_;
    bool rendezvous_ = false;
    bool resolved_ = false;
    bool resolving_ = false;
    std::shared_ptr<RunLoopSource> cancelSource_;
    std::optional<FileRef> fileAlias_;
    std::optional<std::string> path_;
    RowKey rowKey_;
    double startDate_ = 0;
    std::optional<double> endDate_;
    float speed_ = 0;
    double timeElapsedBeforeTask_ = 0;
    double timeTaskStarted_ = 0;
    bool useTaskTime_ = false;
    bool requeueAfterCancellation_ = false;
    std::weak_ptr<EventTarget> logWindow_;
    bool first_ = false;
    std::int32_t count_ = 0;
};

using UploadTable = std::map<std::string, std::shared_ptr<UploadItem>, std::less<>>;
using UploadList = std::vector<std::shared_ptr<UploadItem>>;
UploadTable& UploadQueueTable();
UploadList& QueueOrder();
UploadList& ActiveUploads();

// Seconds since 2001 on the main loop's clock.
double AbsoluteTimeNow();

// The plain-function interface of the rest of the system.
UploadItem* FindUploadByUUID(std::string_view uidString);
UploadItem* UploadOfKey(const RowKey& key);
void CreateUpload(const FileRef& alias, const std::string& target, const std::string& user,
                  const std::string& password, bool bonjourTarget);
bool StartUpload(UploadItem& upload);
void StartNextUpload();
// Signals the cancel source whatever the state.
void CancelUpload(UploadItem& upload);
void CancelAndRequeueActiveUploads();
void EnqueueUpload(UploadItem& upload);
void DequeueUpload(UploadItem& upload);
void SetUploadBytesTransferred(UploadItem& upload, std::int64_t bytes);
void RemoveAllUploads();
// Removes the non-waiting uploads whose state is in `mask`, their files to the Trash first
// when asked.
void DeleteUploadsWithMask(UploadStates mask, bool trashFiles);
void ClearFinishedUploads();
void RemoveCancelledUploads(bool mayAsk);
void RemoveFinishedUploads(bool mayAsk);
// Moves the given waiting uploads `steps` places (towards the end when positive); false when
// none of them waits.
bool MoveUploadsInQueue(const std::vector<UploadItem*>& uploads, std::int16_t steps);
void CheckUploadFiles();
// A completed upload: an end date and a new identity, filed again under it.
void RenewFinishedUpload(UploadItem& upload);
// Cancels the running uploads to that peer and takes its waiting ones out of the order.
void CancelUploadsToHost(const std::string& name, std::int32_t port, const std::string& user,
                         const std::string& password, bool rendezvous);
void CancelUploadsForConnection(const ConnectedHost& host);
// The row IDs of every upload.
std::vector<std::uintptr_t> CopyAllUploadRows();

}  // namespace zl
