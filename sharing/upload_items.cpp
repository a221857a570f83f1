/*
 * Holds the uploads and takes each from creation to its end. A table keyed by UUID owns them,
 * QueueOrder lists those waiting to start and ActiveUploads those with a running task; an upload
 * can be in the table and in neither list. Start takes an upload out of the order, resolves a
 * Bonjour name first where there is one, and creates the task in StartWithTarget. SetState keeps
 * the active list, the notifications, the archive and the shown rows in step with each change. The
 * lists have no lock, so they must be used from one thread, the main one on which the upload
 * events arrive.
 */
#include "sharing/upload_items.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/cocoa_bridge.h"
#include "core/containers.h"
#include "core/event_loop.h"
#include "core/file_helpers.h"
#include "core/host_tables.h"
#include "core/main_list_changes.h"
#include "core/row_ids.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/queue.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "core/transfer_log_text.h"
#include "events/application_events.h"
#include "platform/mdns/service_resolver.h"
#include "platform/strings/localized_strings.h"
#include "sharing/upload_task.h"
#include "sharing/uploads_archive.h"

namespace zl {

namespace fs = std::filesystem;

bool gUploadsChanged = false;
std::int32_t gRunningUploadTaskCount = 0;

// Setting gUploadsChanged alone notes that the archive is out of date; this also schedules the
// save.
void MarkUploadsChanged() {
    gUploadsChanged = true;
    ScheduleUploadsArchiveSave();
}

namespace {

bool UploadsShown() {
    return Service<QueueView>().IsContainerShown(kMyUploadsContainer);
}

void PostActiveUploadsChanged() {
    GetNotificationCenter().Post(kActiveUploadsChangedNotification);
}

// Matches by address, and an absent item is no error. The entry may hold the last reference, so a
// member function that goes on using `this` afterwards needs a reference of its own.
void Remove(UploadList& list, const UploadItem* item) {
    std::erase_if(list,
                  [item](const std::shared_ptr<UploadItem>& entry) { return entry.get() == item; });
}

bool Contains(const UploadList& list, const UploadItem* item) {
    return std::any_of(list.begin(), list.end(), [item](const std::shared_ptr<UploadItem>& entry) {
        return entry.get() == item;
    });
}

// The file the alias names now; a resolve that had to bring the alias up to date marks the
// archive changed.
std::optional<fs::path> ResolveAlias(std::optional<FileRef>& alias) {
    if (!alias) {
        return std::nullopt;
    }
    fs::path item;
    bool changed = false;
    if (alias->Resolve(item, &changed) != noErr) {
        return std::nullopt;
    }
    if (changed) {
        gUploadsChanged = true;
    }
    return item;
}

std::string Localized(const char* text) {
    return LocalizedString(text);
}

// Not the identity: a finished upload takes a new one and keeps its row.
RowKey NewUploadRowKey() {
    // The first key handed out is 1, as the counter is raised before it is read.
    static std::atomic<std::uint32_t> last{0};
    return {.kind = RowKind::kUpload, .id = ++last};
}

}  // namespace

double AbsoluteTimeNow() {
    using namespace std::chrono;
    // 2001-01-01 00:00:00 UTC in Unix time.
    constexpr double kEpoch2001 = 978307200.0;
    const auto wall = RunLoop::Main().GetClock()->WallNow();
    return duration<double>(wall.time_since_epoch()).count() - kEpoch2001;
}

// The key is the upload's current UUID string, so an identity may only change together with its
// entry, as RenewFinishedUpload does it.
UploadTable& UploadQueueTable() {
    static UploadTable table;
    return table;
}

// The front is what StartNextUpload takes.
UploadList& QueueOrder() {
    static UploadList order;
    return order;
}

// Filled at the end of StartWithTarget and emptied by SetState when an upload leaves kUploading.
UploadList& ActiveUploads() {
    static UploadList active;
    return active;
}

UploadItem::UploadItem() : uid_(TransferUUID::Make()), rowKey_(NewUploadRowKey()) {}

std::uintptr_t UploadItem::RowID() const {
    return RowIDOfKey(rowKey_);
}

UploadItem::~UploadItem() = default;

std::shared_ptr<UploadItem> UploadItem::MakeBlank() {
    return std::shared_ptr<UploadItem>(new UploadItem());
}

// Returns null when the alias does not resolve, which is silent, or when the file is missing or is
// a folder, which shows an alert. The item made is in neither the table nor the order until
// AddToQueue. The alias is resolved on a copy, so the caller's is left untouched.
std::shared_ptr<UploadItem> UploadItem::Create(const FileRef& alias, std::string host,
                                               std::string user, std::string pass) {
    std::optional<FileRef> copy = alias;
    fs::path file;
    if (copy->Resolve(file) != noErr) {
        return nullptr;
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        Service<Alerts>().ShowStandardAlert(FillObjectPlaceholders(
            Localized(kFileNotFoundForUploadText), {file.filename().string()}));
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        Service<Alerts>().RunModalAlert(Localized(kOnlyFilesMayBeUploadedText));
        return nullptr;
    }
    std::shared_ptr<UploadItem> item = MakeBlank();
    item->fileSize_ = info.st_size;
    item->fileName_ = file.filename().string();
    item->path_ = file.string();
    item->SetState(UploadState::kQueued);
    item->fileAlias_ = std::move(copy);
    item->host_ = std::move(host);
    item->user_ = std::move(user);
    item->pass_ = std::move(pass);
    item->startDate_ = AbsoluteTimeNow();
    return item;
}

void UploadItem::SetState(UploadState state) {
    const UploadState old = state_;
    state_ = state;
    // A cancellation asked for by CancelAndRequeue ends as kQueued at the front of the order. The
    // inner call sets that state and reports it; back here `old` is still kUploading, so the
    // upload also leaves the active list below.
    if (state == UploadState::kCancelled && requeueAfterCancellation_) {
        Remove(QueueOrder(), this);
        QueueOrder().insert(QueueOrder().begin(), shared_from_this());
        requeueAfterCancellation_ = false;
        SetState(UploadState::kQueued);
    }
    if (state_ != UploadState::kUploading && old == UploadState::kUploading) {
        Remove(ActiveUploads(), this);
        PostActiveUploadsChanged();
    }
    // The archive and the row are refreshed even when the state is set to what it already was; the
    // notification needs a real change.
    MarkUploadsChanged();
    if (state_ != old) {
        GetNotificationCenter().Post(kUploadStateChangedNotification, this);
    }
    if (UploadsShown()) {
        PostMainListChange(MainListChange::RowsChanged({RowID()}));
    }
}

void UploadItem::SetCancelSource(std::shared_ptr<RunLoopSource> source) {
    // Setting the source already held must not invalidate it. Null invalidates the old one and
    // leaves none.
    if (cancelSource_ && cancelSource_ != source) {
        cancelSource_->Invalidate();
    }
    cancelSource_ = std::move(source);
}

void UploadItem::AppendLog(std::string_view text) {
    log_ += text;
    if (TrimTransferLogText(log_, logDropped_)) {
        // The window's text no longer lines up with the log: it shows it anew.
        SendTransferLogRefresh(logWindow_, true);
    }
    SendTransferLogRefresh(logWindow_, false);
}

void UploadItem::ClearLog() {
    log_.clear();
    logDropped_ = 0;
    SendTransferLogRefresh(logWindow_, true);
}

// Zero while no task's clock runs, so TotalTimeElapsed is then the time of earlier tasks alone.
double UploadItem::TimeElapsedThisTask() const {
    return useTaskTime_ ? AbsoluteTimeNow() - timeTaskStarted_ : 0;
}

double UploadItem::TotalTimeElapsed() const {
    return TimeElapsedThisTask() + timeElapsedBeforeTask_;
}

// The total must be taken while the clock still counts. With 30 seconds from before and 12 in this
// task it stores 42, and a second call stores 42 + 0.
void UploadItem::StopClock() {
    timeElapsedBeforeTask_ = TotalTimeElapsed();
    useTaskTime_ = false;
}

// False, with nothing changed, when the UUID is already in the table. Otherwise the upload joins
// both the table and the end of the order, but is not started.
bool UploadItem::AddToQueue() {
    const std::string key = UidString();
    if (UploadQueueTable().contains(key)) {
        return false;
    }
    UploadQueueTable().emplace(key, shared_from_this());
    if (UploadsShown()) {
        PostMainListChange(MainListChange::RowsAdded(0, {RowID()}));
        PostMainListChange(MainListChange::CountChanged());
    }
    QueueOrder().push_back(shared_from_this());
    MarkUploadsChanged();
    return true;
}

// True means running or still resolving, so with a Bonjour target it does not yet promise a task.
// A start that fails has still taken the upload out of the order.
bool UploadItem::Start() {
    if (state_ == UploadState::kUploading) {
        return true;
    }
    const std::shared_ptr<UploadItem> keepAlive = shared_from_this();
    Remove(QueueOrder(), this);
    // CancelAndRequeue may have set this when there was nothing to cancel; left over, it would put
    // the upload back in the queue at a later, plain cancellation.
    requeueAfterCancellation_ = false;
    if (rendezvous_) {
        if (!resolving_) {
            BeginResolve();
        }
        return true;
    }
    StartWithTarget(host_, FileAlert::kModal);
    return state_ == UploadState::kUploading;
}

// A failure forgets both the path and the alias, so later starts fail too until the upload is
// given a file again.
std::optional<fs::path> UploadItem::ResolveFile() {
    std::optional<fs::path> file = ResolveAlias(fileAlias_);
    if (!file) {
        path_.reset();
        fileAlias_.reset();
    }
    return file;
}

void UploadItem::StartWithTarget(const std::string& target, FileAlert alert) {
    ClearLog();
    failureReason_.clear();
    const std::optional<fs::path> file = ResolveFile();
    if (!file) {
        // Failed before the alert is shown: a modal alert's loop runs other events, a new start
        // of this upload among them.
        failureReason_ = Localized("file not found");
        SetState(UploadState::kFailed);
        const std::string text =
            FillObjectPlaceholders(Localized(kFileNotFoundForUploadText), {fileName_});
        if (alert == FileAlert::kModal) {
            Service<Alerts>().RunModalAlert(text);
        } else {
            Service<Alerts>().ShowStandardAlert(text);
        }
        return;
    }
    // The task gets the upload's UUID string, by which its events find the way back to this item.
    std::shared_ptr<RunLoopSource> source =
        CreateUploadTask(target, user_, pass_, *file, UidString());
    if (!source) {
        FailWithoutTask(user_.empty() ? "no user name" : "not started",
                        user_.empty() ? "No user name was given to log in to %@ with."
                                      : "The upload to %@ could not be started.",
                        target);
        return;
    }
    SetCancelSource(std::move(source));
    // A finished upload starts over with a new date and no earlier time, while a failed or
    // cancelled one keeps adding to its total. This has to be tested before SetState overwrites
    // the state.
    if (state_ == UploadState::kFinished) {
        startDate_ = AbsoluteTimeNow();
        timeElapsedBeforeTask_ = 0;
    }
    SetState(UploadState::kUploading);
    timeTaskStarted_ = AbsoluteTimeNow();
    useTaskTime_ = true;
    ActiveUploads().push_back(shared_from_this());
    PostActiveUploadsChanged();
}

// For failures before a task exists: no end event will come to set the state, so it is set here.
// The target takes the place of %@ in `detail`.
void UploadItem::FailWithoutTask(const char* reason, const char* detail,
                                 const std::string& target) {
    failureReason_ = Localized(reason);
    AppendLog("\r" + FormatString(Localized(detail), {target}) + "\r");
    SetState(UploadState::kFailed);
}

void UploadItem::BeginResolve() {
    resolving_ = true;
    // The callback comes from the loop, never from inside this call, and may drop the resolve.
    std::weak_ptr<UploadItem> weak = weak_from_this();
    resolver_ = ResolveUploadTarget(host_, [weak](const ResolvedTarget& resolved) {
        if (const std::shared_ptr<UploadItem> item = weak.lock()) {
            item->ResolveEnded(resolved);
        }
    });
    // No resolve was begun, so no callback will come; ending it here clears resolving_ and lets a
    // later start try again.
    if (!resolver_) {
        ResolveEnded(ResolvedTarget{});
    }
}

void UploadItem::ResolveEnded(const ResolvedTarget& resolved) {
    const std::shared_ptr<UploadItem> keepAlive = shared_from_this();
    // The resolve is over before anything is shown: a start while an alert is open begins a
    // resolve of its own, which this one's end must leave running.
    const BonjourResolve ended = std::move(resolver_);
    resolving_ = false;
    switch (resolved.outcome) {
        case ResolvedTarget::Outcome::kFound:
            resolved_ = true;
            // The start comes from a loop callback here, so a missing file is told without a modal
            // alert.
            StartWithTarget(resolved.target, FileAlert::kModeless);
            break;
        case ResolvedTarget::Outcome::kNoUsableAddress:
            break;
        case ResolvedTarget::Outcome::kNotFound:
            failureReason_ = Localized("computer not found");
            SetState(UploadState::kFailed);
            Service<Alerts>().RunModalAlert(
                FillObjectPlaceholders(Localized(kComputerNotFoundText), {host_}));
            break;
    }
}

// Only asks: the state stays kUploading until the task's end event reaches ApplyTaskEnd. An upload
// that is still resolving is not affected.
void UploadItem::Cancel() {
    if (state_ == UploadState::kUploading && cancelSource_) {
        cancelSource_->Signal();
    }
}

void UploadItem::CancelAndRequeue() {
    // Set before the signal, because SetState reads it when the cancellation is reported.
    requeueAfterCancellation_ = true;
    Cancel();
}

// Does nothing to a running upload, which has to be cancelled and to end first.
void UploadItem::RemoveFromQueue() {
    if (state_ == UploadState::kUploading) {
        return;
    }
    const std::shared_ptr<UploadItem> keepAlive = shared_from_this();
    if (UploadsShown()) {
        PostMainListChange(MainListChange::RowsRemoved({RowID()}));
        PostMainListChange(MainListChange::CountChanged());
    }
    Remove(QueueOrder(), this);
    // Found by address, not by key. This may drop the table's last reference, which is why
    // keepAlive is taken above.
    std::erase_if(UploadQueueTable(),
                  [this](const auto& entry) { return entry.second.get() == this; });
    MarkUploadsChanged();
}

// A path that still exists is taken as it is, and the alias is tried only when it does not. When
// both fail, both are cleared.
void UploadItem::UpdateLocation() {
    if (path_ && fs::exists(*path_)) {
        return;
    }
    if (const std::optional<fs::path> file = ResolveAlias(fileAlias_)) {
        path_ = file->string();
    } else {
        path_.reset();
        fileAlias_.reset();
    }
}

void UploadItem::ShowLog() {
    first_ = false;
    Service<UploadWindows>().ShowUploadLogWindow(rowKey_);
}

// The text must match the key exactly, upper case included. The pointer is good only while the
// table or another owner holds the upload.
UploadItem* FindUploadByUUID(std::string_view uidString) {
    const auto found = UploadQueueTable().find(uidString);
    return found == UploadQueueTable().end() ? nullptr : found->second.get();
}

// Searches entry by entry, since the table is keyed by UUID; the row key is what lasts when a
// finished upload takes a new UUID.
UploadItem* UploadOfKey(const RowKey& key) {
    if (key.kind != RowKind::kUpload) {
        return nullptr;
    }
    for (const auto& [uid, item] : UploadQueueTable()) {
        if (item->Key() == key) {
            return item.get();
        }
    }
    return nullptr;
}

// Queues the upload without starting it, and queues nothing when Create returns null.
void CreateUpload(const FileRef& alias, const std::string& target, const std::string& user,
                  const std::string& password, bool bonjourTarget) {
    const std::shared_ptr<UploadItem> item = UploadItem::Create(alias, target, user, password);
    if (item) {
        item->SetRendezvous(bonjourTarget);
        item->AddToQueue();
    }
}

bool StartUpload(UploadItem& upload) {
    return upload.Start();
}

void StartNextUpload() {
    if (!QueueOrder().empty()) {
        // A copy, not a reference: Start removes this very entry from the order. As a failed start
        // removes it too, the next call moves on to the following upload.
        const std::shared_ptr<UploadItem> first = QueueOrder().front();
        first->Start();
    }
}

// Unlike UploadItem::Cancel, this signals whatever source is set without looking at the state.
void CancelUpload(UploadItem& upload) {
    if (upload.CancelSource()) {
        upload.CancelSource()->Signal();
    }
}

void CancelAndRequeueActiveUploads() {
    // A copy, because uploads leave the active list as they end. Each goes to the front of the
    // order when its own end arrives, so the last to end is the first to start again.
    const UploadList snapshot = ActiveUploads();
    for (const std::shared_ptr<UploadItem>& item : snapshot) {
        item->CancelAndRequeue();
    }
}

void EnqueueUpload(UploadItem& upload) {
    // Keeps an upload from standing in the order twice and a running one from being queued.
    if (upload.State() == UploadState::kUploading || Contains(QueueOrder(), &upload)) {
        return;
    }
    QueueOrder().push_back(upload.shared_from_this());
    upload.SetState(UploadState::kQueued);
}

// The upload stays in the table, and its state may still be kQueued; DeleteUploadsWithMask tells
// such uploads from those really waiting.
void DequeueUpload(UploadItem& upload) {
    Remove(QueueOrder(), &upload);
}

// Notes the change without scheduling a save, so frequent progress events do not each ask for one.
void SetUploadBytesTransferred(UploadItem& upload, std::int64_t bytes) {
    upload.SetBytesTransferred(bytes);
    gUploadsChanged = true;
}

void RemoveAllUploads() {
    // RemoveFromQueue erases from the table, so the loop runs over a copy. Running uploads refuse
    // and stay.
    UploadList snapshot;
    for (const auto& [key, item] : UploadQueueTable()) {
        snapshot.push_back(item);
    }
    for (const std::shared_ptr<UploadItem>& item : snapshot) {
        item->RemoveFromQueue();
    }
}

void DeleteUploadsWithMask(UploadStates mask, bool trashFiles) {
    std::vector<fs::path> files;
    UploadList snapshot;
    for (const auto& [key, item] : UploadQueueTable()) {
        snapshot.push_back(item);
    }
    for (const std::shared_ptr<UploadItem>& item : snapshot) {
        // A mask with kQueued reaches only uploads that were taken out of the order; those still
        // waiting in it are kept.
        if (!mask.HasAny(item->State()) ||
            (item->State() == UploadState::kQueued && Contains(QueueOrder(), item.get()))) {
            continue;
        }
        if (trashFiles) {
            // Must come before the removal loop reads the path, so that a file that was moved is
            // found at its present place.
            item->UpdateLocation();
            if (item->Path()) {
                files.emplace_back(*item->Path());
            }
        }
        item->RemoveFromQueue();
    }
    RecycleFiles(files);
}

void ClearFinishedUploads() {
    DeleteUploadsWithMask(UploadState::kFinished, false);
}

namespace {

void RemoveUploadsAfterConfirmation(UploadState state, const char* window, const char* question,
                                    bool mayAsk) {
    // The answer when nobody is asked: remove the uploads and leave their files. Files go to the
    // trash only when the dialog says so.
    QueueDialogs::Confirmation answer{true, false};
    if (mayAsk && GetDefaultsBool("confirm removals")) {
        answer = Service<QueueDialogs>().RunConfirmationSaying(window, question);
    }
    if (answer.confirmed) {
        DeleteUploadsWithMask(state, answer.moveToTrash);
    }
}

// One step of the selected indices (ascending) towards one end; false when none moved.
bool MoveSelectionOneStep(UploadList& order, std::vector<std::size_t>& selected, bool towardsEnd) {
    const std::size_t size = order.size();
    // The run already at that end stays.
    std::size_t settled = 0;
    // With 5 entries and {1, 3, 4} selected towards the end, 4 and 3 are settled and only 1 moves.
    // Skipping the settled run also keeps the swaps below inside the list.
    if (towardsEnd) {
        while (settled < selected.size() &&
               selected[selected.size() - 1 - settled] == size - 1 - settled) {
            ++settled;
        }
    } else {
        while (settled < selected.size() && selected[settled] == settled) {
            ++settled;
        }
    }
    const std::size_t movable = selected.size() - settled;
    if (movable == 0) {
        return false;
    }
    if (towardsEnd) {
        // The entry nearest the end goes first, so a selected neighbour is never swapped back. For
        // A B C D with {1, 2}, C and D swap, then B and D, which gives A D B C and {2, 3}.
        for (std::size_t n = movable; n-- > 0;) {
            std::swap(order[selected[n]], order[selected[n] + 1]);
            ++selected[n];
        }
    } else {
        // The mirror image: the lowest index goes first.
        for (std::size_t n = settled; n < selected.size(); ++n) {
            std::swap(order[selected[n]], order[selected[n] - 1]);
            --selected[n];
        }
    }
    return true;
}

}  // namespace

void RemoveCancelledUploads(bool mayAsk) {
    RemoveUploadsAfterConfirmation(UploadState::kCancelled, "confirmCancelled",
                                   "Do you really want to remove all cancelled uploads ?", mayAsk);
}

void RemoveFinishedUploads(bool mayAsk) {
    RemoveUploadsAfterConfirmation(UploadState::kFinished, "confirmInactive",
                                   "Do you really want to remove all finished uploads ?", mayAsk);
}

// Positive steps move towards the end, negative ones towards the front. True means at least one of
// the uploads is in the order, even if none could move.
bool MoveUploadsInQueue(const std::vector<UploadItem*>& uploads, std::int16_t steps) {
    UploadList& order = QueueOrder();
    std::vector<std::size_t> selected;
    for (const UploadItem* upload : uploads) {
        for (std::size_t index = 0; index < order.size(); ++index) {
            if (order[index].get() == upload) {
                selected.push_back(index);
            }
        }
    }
    if (selected.empty()) {
        return false;
    }
    std::sort(selected.begin(), selected.end());
    // An upload passed twice would give its index twice and be swapped twice in one step.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    for (int step = 0; step < std::abs(steps); ++step) {
        if (!MoveSelectionOneStep(order, selected, steps > 0)) {
            break;
        }
    }
    return true;
}

// Looks at uploads that are not running and whose path can no longer be read. The alias then
// supplies the new path, or both are cleared when it fails; an upload without an alias keeps the
// path it has.
void CheckUploadFiles() {
    for (const auto& [key, item] : UploadQueueTable()) {
        if (item->State() == UploadState::kUploading || !item->Path() ||
            ::access(item->Path()->c_str(), R_OK) == 0) {
            continue;
        }
        if (!item->FileAlias()) {
            continue;
        }
        // Resolved on a copy, which is written back because resolving may have brought it up to
        // date.
        std::optional<FileRef> alias = item->FileAlias();
        if (const std::optional<fs::path> file = ResolveAlias(alias)) {
            item->SetPath(file->string());
            item->SetFileAlias(std::move(alias));
        } else {
            item->SetPath(std::nullopt);
            item->SetFileAlias(std::nullopt);
        }
    }
    if (UploadsShown()) {
        PostMainListChange(MainListChange::AllRowsChanged());
    }
}

void RenewFinishedUpload(UploadItem& upload) {
    upload.SetEndDate(AbsoluteTimeNow());
    const std::shared_ptr<UploadItem> keepAlive = upload.shared_from_this();
    // Erased under the old UUID before SetUid changes what UidString returns. The table may have
    // held the last reference, so keepAlive carries the item across.
    UploadQueueTable().erase(upload.UidString());
    upload.SetUid(TransferUUID::Make());
    UploadQueueTable().emplace(upload.UidString(), keepAlive);
}

void CancelUploadsToHost(const std::string& name, std::int32_t port, const std::string& user,
                         const std::string& password, bool rendezvous) {
    // A Bonjour upload is known by its service name alone, others by name and port: "studio" and
    // 5001 give "studio:5001".
    const std::string target = rendezvous ? name : name + ":" + std::to_string(port);
    const auto matches = [&](const UploadItem& item) {
        return item.Rendezvous() == rendezvous && item.User() == user && item.Pass() == password &&
               item.Host() == target;
    };
    const UploadList active = ActiveUploads();
    for (const std::shared_ptr<UploadItem>& item : active) {
        if (matches(*item)) {
            item->Cancel();
        }
    }
    UploadList& order = QueueOrder();
    // Runs backwards so that an erase does not shift entries still to be checked. The uploads
    // erased stay in the table.
    for (std::size_t index = order.size(); index-- > 0;) {
        if (matches(*order[index])) {
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(index));
            MarkUploadsChanged();
        }
    }
}

void CancelUploadsForConnection(const ConnectedHost& host) {
    const bool rendezvous = host.serviceName.has_value();
    // The transfer server listens one port above the share port, so a host at 5000 matches uploads
    // to 5001.
    CancelUploadsToHost(rendezvous ? *host.serviceName : host.hostName, host.port + 1, host.user,
                        host.password, rendezvous);
    if (UploadsShown()) {
        PostMainListChange(MainListChange::AllRowsChanged());
    }
}

// The rows come in the table's order, not in that of the queue.
std::vector<std::uintptr_t> CopyAllUploadRows() {
    std::vector<std::uintptr_t> rows;
    for (const auto& [key, item] : UploadQueueTable()) {
        rows.push_back(item->RowID());
    }
    return rows;
}

}  // namespace zl
