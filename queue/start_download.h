#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/host_tables.h"
#include "platform/runtime/result_codes.h"
#include "platform/runtime/task.h"
#include "queue/download_element.h"
#include "queue/download_task.h"
#include "queue/thread_controller.h"

namespace zl {

// Download tasks whose thread still runs; read without a lock by the quit wait.
extern std::atomic<int> gDownloadTaskCount;

inline constexpr const char* kCreateDestinationFileError =
    "Couldn't create destination file. Error %@.";
inline constexpr const char* kNoDownloadFolderError =
    "Zephlow could not find its download folder. Error %@.";
inline constexpr std::string_view kPartialFolderSuffix = ".partial";
inline constexpr std::size_t kDownloadTaskStackSize = 49152;

// What a download's own thread is given beside the element's copy; tests shorten the timings
// and answer the reachability question themselves.
struct DownloadStartSettings {
    DownloadTimings timings;
    std::function<bool()> isNetworkReachable = IsNetworkReachable;
};
void SetDownloadStartSettings(DownloadStartSettings settings);

// The main thread's record of one running download, kept as the element's thread controller.
// Releasing it waits for the task's thread, which has posted its finished event and is ending.
struct RunningDownload {
    RunningDownload() = default;
    RunningDownload(const RunningDownload&) = delete;
    RunningDownload& operator=(const RunningDownload&) = delete;

    std::unique_ptr<Task> task;
    std::shared_ptr<DownloadCancel> cancel;
    // Where the certificate alerts send the user's answer (PostCertificateAnswer).
    std::shared_ptr<ThreadController> controller;
};

// "name.partial", or "name.N.partial" for N above 0, cut so that the whole stays one file name.
std::string PartialFolderName(std::string_view name, unsigned number);
// Makes the first free ".partial" folder for `name` in `destination`.
OSStatus MakePartialFolder(const std::filesystem::path& destination, std::string_view name,
                           std::filesystem::path& folder);


// Turns the element into a running download on its own task. 0 when the task was started or a
// failure was already reported; the error code when the block-state file of a resumed download
// could not be opened or made.
OSStatus StartDownloadTask(DownloadQueueElement& element);
// Makes StartDownloadTask the start routine of the scheduler and the commands.
void InstallStartQueueItem();

// A failure to start, with its code: logged as an error and, unless "Use Error Log", shown.
void ReportStartFailure(std::string_view text, OSStatus code);

// A completed download: files the data file (updated to its new place) and runs everything
// that follows a completion. Main thread.
void FinishQueueItem(DownloadQueueElement& element, std::filesystem::path& dataFile);

// How long the ".partial" folder's deletion waits before trying again; tests shorten it.
void SetPartialDeletionRetryDelay(std::chrono::milliseconds delay);

}  // namespace zl
