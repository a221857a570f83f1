/*
 * Turns a queue element into a running download and files the result once the data is complete.
 * StartDownloadTask finds the ".partial" folder of an earlier start or makes a new one, copies
 * what the worker needs into a DownloadSetup, enters the download in the shared lists and counts,
 * and starts the task. FinishQueueItem moves the data file to its target folder, records it, and
 * then deletes the ".partial" folder. The element's fileAlias links the runs: it is set when new
 * files are made, leads a later start back to them, and is cleared at the finish.
 */
#include "queue/start_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <thread>

#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "core/system_actions.h"
#include "platform/files/file_names.h"
#include "platform/net/http_message.h"
#include "queue/add_urls.h"
#include "queue/block_map.h"
#include "queue/container_view.h"
#include "queue/download_events.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/queue_file.h"
#include "queue/queue_operations.h"
#include "queue/scheduler.h"
#include "queue/schedules.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

// Copied into each DownloadSetup, so a change reaches only downloads started after it.
DownloadStartSettings gStartSettings;
std::chrono::milliseconds gPartialRetryDelay{20};
constexpr int kPartialDeletionTries = 3;

// Call it straight after the failing call, before another one can overwrite errno.
OSStatus StatusOfErrno() {
    return OSStatusFromErrno(errno);
}

// Creates an empty file; never replaces one.
OSStatus CreateEmptyFile(const fs::path& file) {
    // O_EXCL makes the open fail with EEXIST when anything is already there, even a symbolic link,
    // so existing data is never emptied.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return StatusOfErrno();
    }
    ::close(fd);
    return noErr;
}

// A resumed download's data file: "download Info" beside it, made empty when it went missing.
OSStatus PrepareResumedFiles(const fs::path& dataFile, fs::path& infoFile) {
    infoFile = dataFile.parent_path() / std::string(kBlockStateFileName);
    struct stat info {};
    if (::stat(infoFile.c_str(), &info) == 0) {
        // A folder or other special file under this name is an error, not something to replace.
        return S_ISREG(info.st_mode) ? noErr : notAFileErr;
    }
    // Only a missing file is made anew. After another error, such as a refused permission, the
    // file may well exist, so the error is returned.
    if (errno != ENOENT) {
        return StatusOfErrno();
    }
    return CreateEmptyFile(infoFile);
}

// A new ".partial" folder with an empty data file and an empty "download Info"; false when a
// failure was reported.
bool PrepareNewFiles(DownloadQueueElement& element, fs::path& dataFile, fs::path& infoFile) {
    fs::path destination;
    // No destination, or one that no longer resolves, falls back to the default download folder.
    // The start fails only when that is missing too.
    if (!element.destination || element.destination->Resolve(destination) != noErr) {
        if (!GetDefaultDownloadFolder(destination)) {
            ReportStartFailure(kNoDownloadFolderError, fnfErr);
            return false;
        }
    }
    fs::path folder;
    if (const OSStatus status = MakePartialFolder(destination, element.name, folder);
        status != noErr) {
        ReportStartFailure(kCreateDestinationFileError, status);
        return false;
    }
    const auto data = ChildPath(folder, PartialDataFileName(SanitizeFileName(element.name)));
    OSStatus status = data ? CreateEmptyFile(*data) : bdNamErr;
    if (status == noErr) {
        infoFile = folder / std::string(kBlockStateFileName);
        status = CreateEmptyFile(infoFile);
    }
    if (status != noErr) {
        ReportStartFailure(kCreateDestinationFileError, status);
        return false;
    }
    dataFile = *data;
    // Lets the next start find this data file and resume it instead of making another folder.
    element.fileAlias = FileRef::Create(dataFile);
    return true;
}

void AddElementToMyDownloads(DownloadQueueElement& element) {
    QueueFolder* myDownloads = FindFolder(kMyDownloadsContainer);
    // An element already in the folder must not be posted as an added row again, which matters
    // when a download is resumed or restarted.
    if (!myDownloads || !myDownloads->items || myDownloads->items->contains(element.uid)) {
        return;
    }
    AddItemToFolder(element, kMyDownloadsContainer);
    if (IsContainerShown(kMyDownloadsContainer)) {
        PostMainListChange(MainListChange::RowsAdded(0, {RowOf(element)}));
    }
}

// Gathers what the worker needs, so that it does not have to read the element or the settings. The
// caller still adds the cancel object, the controller and the host counts.
DownloadSetup MakeSetup(const DownloadQueueElement& element, const fs::path& dataFile,
                        const fs::path& infoFile, bool restart) {
    DownloadSetup setup;
    setup.uid = element.uid;
    setup.mirrors = CopyMirrorList(element.mirrors, false, std::nullopt, {});
    setup.dataFile = dataFile;
    setup.infoFile = infoFile;
    setup.dataFileRef = element.fileAlias;
    setup.fileSize = restart ? 0 : element.fileSize;
    // Zero or less means the element has no number of its own: with defaultPorts at 4, an element
    // with 0 connections runs with 4.
    setup.connections = element.connections > 0 ? element.connections : gSettings.defaultPorts;
    setup.elementFlags = element.flags;
    // The login goes along only when it is switched on and both name and password are present;
    // half a login is left out.
    if (element.useAuth && element.authUser && element.authPassword) {
        setup.user = element.authUser;
        setup.password = element.authPassword;
    }
    setup.userAgent = gSettings.userAgent;
    setup.anonFtpPassword = gSettings.anonFtpPassword;
    setup.limiter = gDownloadLimiterQueue;
    // The worker never reads the settings: it gets the state at its start.
    setup.limitOn = [on = gSettings.bandwidth.status] { return on; };
    setup.downloadLimit = gSettings.bandwidth.limit;
    setup.timings = gStartSettings.timings;
    setup.isNetworkReachable = gStartSettings.isNetworkReachable;
    // The marks are taken out of the setup's copy; the element's own mirrors are not changed here.
    if (restart) {
        for (const std::string_view key : {kMirrorFatalErrorKey, kMirrorNoRestartsKey,
                                           kMirrorDateStringKey, kMirrorValidatedKey}) {
            RemoveKeyFromMirrors(setup.mirrors, key);
        }
    }
    return setup;
}

// The data file's old name is gone from its ".partial" folder and "download Info" is still
// there: the folder is the download's own and nothing of the user's is left in it.
void DeletePartialFolder(const fs::path& folder, const std::string& oldName) {
    std::error_code error;
    // MoveToTarget can leave the data file where it was. The old name is then still in the folder,
    // and deleting the folder would delete the finished download.
    if (!folder.filename().string().ends_with(kPartialFolderSuffix) ||
        fs::exists(folder / oldName, error) ||
        !fs::exists(folder / std::string(kBlockStateFileName), error)) {
        return;
    }
    for (int attempt = 1; attempt <= kPartialDeletionTries; ++attempt) {
        // Only a busy folder is tried again; success and other errors both end the loop. Three
        // tries have two waits between them, 40 ms at the initial delay, during which the calling
        // thread sleeps.
        if (DeleteFolderTree(folder) != fBsyErr) {
            return;
        }
        if (attempt < kPartialDeletionTries) {
            std::this_thread::sleep_for(gPartialRetryDelay);
        }
    }
}

// The element's own destination wins over the filters, but only when it is a different folder from
// the default one. The folders themselves are compared, not the spelling of their paths, and a
// comparison that fails counts as different.
fs::path ChooseTargetFolder(DownloadQueueElement& element, const fs::path& defaultFolder,
                            const std::string& fileName) {
    fs::path destination;
    std::error_code error;
    if (element.destination && element.destination->Resolve(destination) == noErr &&
        !fs::equivalent(destination, defaultFolder, error)) {
        return destination;
    }
    fs::path target = defaultFolder;
    if (const auto filter = FindFilterForFile(fileName)) {
        ResolveFilterFolder(defaultFolder, target, filter->name, filter->relative);
    }
    return target;
}

// `dataFile` changes only when a move succeeded. Otherwise it still names the file in the
// ".partial" folder, and FinishQueueItem goes on with that path.
void MoveToTarget(DownloadQueueElement& element, fs::path& dataFile, const std::string& name) {
    fs::path defaultFolder;
    if (!GetDefaultDownloadFolder(defaultFolder)) {
        return;  // nowhere to file it: it stays in its ".partial" folder
    }
    const fs::path target = ChooseTargetFolder(element, defaultFolder, name);
    fs::path moved;
    OSStatus status = MoveFileToUniqueName(dataFile, target, name, moved);
    // A target on another volume is given up for the default folder; other errors are not tried
    // again.
    if (status == diffVolErr) {
        status = MoveFileToUniqueName(dataFile, defaultFolder, name, moved);
    }
    if (status == noErr) {
        dataFile = moved;
    }
}

// Bytes the statistics count: the announced size, else what was written.
std::int64_t TransferredBytes(const DownloadQueueElement& element, const fs::path& dataFile) {
    if (element.fileSize > 0) {
        return element.fileSize;
    }
    std::error_code error;
    const auto size = fs::file_size(dataFile, error);
    // Without a readable size the progress stands in, with a negative value counted as 0.
    return error ? std::max<std::int64_t>(element.progress, 0) : static_cast<std::int64_t>(size);
}

void CountTransfer(const DownloadQueueElement& element, const fs::path& dataFile) {
    // The totals are kept in gSettings and written to the preferences at each finished download.
    gSettings.filesTransfered += 1;
    gSettings.bytesTransfered += TransferredBytes(element, dataFile);
    SetPreferenceValue("Files transfered", Value::Int64(gSettings.filesTransfered));
    SetPreferenceValue("Bytes transfered", Value::Int64(gSettings.bytesTransfered));
}

bool IsMusicFile(const fs::path& file) {
    const std::string extension = file.extension().string();
    for (const char* music : {".mp3", ".m4a", ".m4p"}) {
        // The extension includes its dot and is compared without regard to case, so "Song.MP3"
        // matches.
        if (net::EqualsIgnoringCase(extension, music)) {
            return true;
        }
    }
    return false;
}

void PlayCompletionSound() {
    // The queue sound is tried only when nothing is queued or active. If it does not play, the
    // sound for a single download does.
    if (gQueuedCount == 0 && gActiveDownloadCount == 0 && PlayQueueSound()) {
        return;
    }
    PlayDownloadSound();
}

}  // namespace

void SetDownloadStartSettings(DownloadStartSettings settings) {
    gStartSettings = std::move(settings);
}

void SetPartialDeletionRetryDelay(std::chrono::milliseconds delay) {
    gPartialRetryDelay = delay;
}

// Number 0 gives "name.partial", number 2 "name.2.partial". The name is shortened, never the
// suffix: ".12.partial" takes 11 bytes, so the name may use the limit less 11.
std::string PartialFolderName(std::string_view name, unsigned number) {
    std::string suffix(kPartialFolderSuffix);
    if (number > 0) {
        suffix = "." + std::to_string(number) + suffix;
    }
    return TruncateAtCharacterBoundary(name, kMaxFileNameBytes - suffix.size()) + suffix;
}

// The mkdir call is itself the test for a free name, so two starts cannot end up with the same
// folder. Only EEXIST moves on to the next number; a missing destination, for one, returns its
// error at once. The check against the largest number keeps the counter from wrapping to 0 and
// looping for ever.
OSStatus MakePartialFolder(const fs::path& destination, std::string_view name, fs::path& folder) {
    const std::string clean = SanitizeFileName(name);
    for (unsigned number = 0;; ++number) {
        const fs::path candidate = destination / PartialFolderName(clean, number);
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            folder = candidate;
            return noErr;
        }
        if (errno != EEXIST || number == std::numeric_limits<unsigned>::max()) {
            return StatusOfErrno();
        }
    }
}

// The log gets the message in either case; the alert appears only when the error log is not in
// use.
void ReportStartFailure(std::string_view text, OSStatus code) {
    const std::string codeText = std::to_string(code);
    const std::string message = FillObjectPlaceholders(text, {codeText});
    AddLogMessage(true, message);
    if (!gSettings.useErrorLog) {
        Service<Alerts>().ShowStandardAlert(message);
    }
}

// A result of noErr does not mean that a task is running. It is also returned when new files could
// not be made, which has been reported by then, and when the task failed to start, which is passed
// on as an event.
OSStatus StartDownloadTask(DownloadQueueElement& given) {
    DownloadQueueElement* element = &given;
    if (element->hostID != 0) {
        AddURLOptions options;
        // A peer's item is not started itself: its mirrors are added here, and the rest of the
        // function works on the local element. A uid of 0 leaves nothing to start.
        const std::uint32_t uid = AddURLsToQueue(element->mirrors, options);
        element = uid ? FindElement(uid) : nullptr;
        if (!element) {
            return noErr;
        }
    }

    fs::path dataFile;
    fs::path infoFile;
    bool resumed = false;
    if (element->fileAlias) {
        // Copied before Resolve so that the inode the download began with is at hand for the
        // comparison.
        const FileRef started = *element->fileAlias;
        if (element->fileAlias->Resolve(dataFile) == noErr) {
            resumed = true;
            // Another file now at the path is never taken for the data file, at any start (a
            // volume's device number may change between boots; its inode numbers do not).
            if (element->fileAlias->Inode() != started.Inode()) {
                element->fileAlias = started;
            }
            if (const OSStatus status = PrepareResumedFiles(dataFile, infoFile); status != noErr) {
                ReportStartFailure(kCreateDestinationFileError, status);
                return status;
            }
        } else {
            // The reference leads nowhere, so it is dropped and the download starts over with new
            // files.
            element->fileAlias.reset();
        }
    }
    if (!resumed && !PrepareNewFiles(*element, dataFile, infoFile)) {
        return noErr;
    }

    // The queue place and the status change only from here on. Each failure to prepare the files
    // has returned by now and leaves the element where it stood in the queue.
    if (element->status == ElementStatus::kQueued) {
        RemoveFromQueueOrder(*element);
    }
    // Has to be read before the status becomes kStarting. FinishQueueItem cleared the alias of a
    // finished download, so a restart usually works with new files.
    const bool restart = element->status == ElementStatus::kFinished;
    if (restart) {
        element->duration = 0;
        element->progress = 0;
        element->fileSize = 0;
    }
    element->rate = 0;
    element->activeStreams = 0;
    element->runTime = 0;
    element->taskQueue.reset();

    auto running = std::make_shared<RunningDownload>();
    running->cancel = DownloadCancel::Create();
    // Works on the element's own mirrors, so it has to run before MakeSetup copies them.
    KeepCredentialOrigins(element->mirrors);
    DownloadSetup setup = MakeSetup(*element, dataFile, infoFile, restart);
    setup.cancel = running->cancel;
    running->controller = ThreadController::Create();
    setup.controller = running->controller;
    // The task gives these back itself: a dead mirror's at once, the rest when it ends.
    CountMirrorHosts(setup.mirrors, setup.hostCounts);
    // This is what StopSelectedItems signals to end the download.
    element->cancelSource = running->cancel->Source();

    element->startDate = CurrentAbsoluteTime();
    AddElementToMyDownloads(*element);
    SetElementStatus(*element, ElementStatus::kStarting);
    ClearTransferLog(*element);
    gActiveDownloads.push_back(element->uid);
    // Written before the task has fetched much: a crash from here on resumes from the
    // ".partial" folder instead of leaving it behind and fetching everything again.
    MarkQueueDirty();
    SaveQueueFileSoon();

    // The setup is moved into the task, so nothing below may use it. The task may already be
    // running while the lines after this are carried out.
    const OSStatus started = Task::Start(
        "download " + std::to_string(element->uid), kDownloadTaskStackSize,
        [setup = std::move(setup)]() mutable { DownloadTaskMain(std::move(setup)); },
        running->task);
    element->threadController = running;
    // Counted even when the start failed, because the event posted below ends the download like
    // one that ran.
    ++gActiveDownloadCount;
    if (started != noErr) {
        // As the task would have ended: the main thread learns of it through the usual event.
        PostTaskEndedWithoutStart(element->uid, started);
    }
    PostMainListChange(MainListChange::RowsChanged({RowOf(*element)}));
    Service<QueueWindow>().UpdateDockTile();
    PostActiveDownloadsChanged();
    AddLogMessage(false, "Download of " + CopyItemURLsWithoutCredentials(*element) + " starting\r");
    return noErr;
}

void InstallStartQueueItem() {
    SetStartQueueItem(StartDownloadTask);
}

// On return `dataFile` names the file at its final place, or is unchanged if it could not be
// moved. When no regular file is there, nothing is recorded and the element keeps its status.
void FinishQueueItem(DownloadQueueElement& element, fs::path& dataFile) {
    const std::string urls = CopyItemURLsWithoutCredentials(element);
    std::error_code error;
    if (!fs::is_regular_file(dataFile, error)) {
        return;
    }
    // The old name and folder are kept because MoveToTarget overwrites `dataFile`;
    // DeletePartialFolder needs both at the end.
    const std::string dataFileName = dataFile.filename().string();
    const fs::path partialFolder = dataFile.parent_path();
    MoveToTarget(element, dataFile, NameOfPartialDataFile(dataFileName));

    RecordFinishedFile(element, dataFile);
    // The data file is no longer a partial one, so a later start must not resume it.
    element.fileAlias.reset();
    ++element.downloadCount;

    SetFinderComment(dataFile, urls);
    PostProcessFile(dataFile, true, dataFile.filename().string(), element.name);
    AddItemToHistory(element);
    AddLogMessage(false, "Download of " + urls + " complete\r");
    CountTransfer(element, dataFile);
    if (element.completionType != 0) {
        RunAfterDownloadAction(element.completion, element.completionType);
    }
    SetElementStatus(element, ElementStatus::kFinished);
    element.endDate = CurrentAbsoluteTime();
    if (GetDefaultsBool("addSongsToiTunes") && IsMusicFile(dataFile)) {
        AddFileToiTunes(dataFile);
    }
    // Work on the element belongs above this removal; the lines below use only local paths and
    // shared state.
    if (gSettings.removeCompleted) {
        RemoveItemsFromContainer({element.uid}, kMyDownloadsContainer);
    }
    PostMainListChange(MainListChange::CountChanged());
    MarkQueueDirty();
    // Comes after the move, and does nothing if the data file is still in the folder.
    DeletePartialFolder(partialFolder, dataFileName);
    PlayCompletionSound();
}

}  // namespace zl
