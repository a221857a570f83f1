#pragma once

// What the core calls on the download queue and engine, which sit above it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appleevents/apple_event_handlers.h"
#include "platform/files/file_ref.h"
#include "platform/runtime/message_queue.h"
#include "platform/values/value.h"

namespace zl {

// The queue as start-up, quit and the autosave reach it.
class QueueLifecycle {
  public:
    virtual ~QueueLifecycle() = default;

    virtual void CreateShownContainerSet() = 0;
    virtual void LoadQueueFile() = 0;
    // Back when the queue file is written (quit).
    virtual void SaveQueueFile() = 0;
    // Written behind the main thread's back (autosave).
    virtual void SaveQueueFileSoon() = 0;
    // Back when the saves taken so far are written.
    virtual void WaitForQueueFile() = 0;
    virtual bool QueueDirty() const = 0;
    virtual void MarkQueueDirty() = 0;
    virtual void UpdateScheduleTimes() = 0;
    virtual void BuildHistory() = 0;
    virtual void UpdateSharedFolderMarks() = 0;
    virtual bool FolderExists(std::uint32_t container) const = 0;
    virtual void InstallDownloadEventHandler() = 0;
    // Starts the download limiter's task on its queue; it lives until the process ends.
    virtual void StartDownloadLimiter(const std::shared_ptr<MessageQueue>& queue) = 0;
    virtual void ClearInactiveItems() = 0;
    virtual void ClearCancelledItems() = 0;
};

// Starting and stopping the queue, and what runs now.
class DownloadActivity {
  public:
    virtual ~DownloadActivity() = default;

    virtual void StartQueue() = 0;
    virtual void StopQueue(bool force) = 0;
    virtual void QueueSchedulerTimer() = 0;
    // Signals the cancel source of every downloading or starting element; returns how many.
    virtual int CancelActiveDownloads() = 0;
    // Running download tasks; read without a lock by the quit wait.
    virtual int DownloadTaskCount() const = 0;
    virtual int ActiveDownloadCount() const = 0;
};

// The queue's shown containers and rows, as the event hub and the list refresh reach them.
class QueueView {
  public:
    virtual ~QueueView() = default;

    // What the list refresh asks of the shown containers.
    virtual bool IsFolderOrMixedViewShown() const = 0;
    virtual bool IsContainerShown(std::uint32_t container) const = 0;
    // Removes and adds again the rows of every shown container.
    virtual void ReloadMainList() = 0;
    // The main-list row of a download, none when there is no such element.
    virtual std::optional<std::uintptr_t> RowOfDownload(std::uint32_t uid) const = 0;
    // The event hub took the reveal request that adding a download posted.
    virtual void ClearRevealPending() = 0;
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
    virtual std::optional<std::uintptr_t> AddFoundLink(const FoundLink& link) = 0;
};

// What the preferences load into the queue and read back from it.
class QueuePreferences {
  public:
    virtual ~QueuePreferences() = default;

    // Rebuilds the filters from "Filters" (none when absent: the default filters).
    virtual void LoadFilters(const Value& filters) = 0;
    // The filters as "Filters" stores them; none leaves the stored value alone.
    virtual Value CopyFiltersForPrefs() const = 0;
    virtual void SetScheduleRecord(const std::array<std::uint8_t, 64>& record) = 0;
};

// The queue's part of the scripting suite.
class QueueScripting {
  public:
    virtual ~QueueScripting() = default;

    // The queue's handler of a scripting-suite event; none for the events it does not own.
    virtual std::optional<AppleEventHandler> ScriptingHandler(AppleEventKey key) const = 0;
};

// The queue's side of the application's commands: the main list's selection, the queue order,
// the filters and the Dock menu's running downloads.
class QueueCommands {
  public:
    virtual ~QueueCommands() = default;

    virtual void StartSelectedItems() = 0;
    virtual void StopSelectedItems() = 0;
    virtual void QueueSelectedItems() = 0;
    virtual void HoldSelectedItems() = 0;
    virtual void RemoveSelectedItems(bool ask) = 0;
    virtual void ClearQueue() = 0;
    virtual void ClearInactiveItems(bool ask) = 0;
    virtual void ClearCancelledItems(bool ask) = 0;
    // The UIDs of the selected elements whose status is in the mask (0x1F0 inactive, ~0 any).
    virtual std::vector<std::uint32_t> SelectedElementUIDs(std::uint32_t statusMask) const = 0;
    // The element's URLs joined with CR.
    virtual std::string CopyItemURLs(std::uint32_t uid) const = 0;
    // Moves the selected queued elements by steps (positive toward the end) and redraws their
    // queue position column.
    virtual void MoveSelectionInQueue(std::int16_t steps) = 0;
    // Empties the filter table, files every finished download again and stores no filters.
    virtual void ClearAllFilters() = 0;
    // Moves the finished files of My Downloads to the Trash and finds their rows' files again.
    virtual void MoveFinishedFilesToTrash() = 0;
    // Finds the files of a container's rows again.
    virtual void RefreshContainerFileLocations(std::uint32_t container) = 0;
    // Adds each piece of text as a download, not started.
    virtual void AddURLText(std::string_view text) = 0;
    virtual void ShowSchedulesWindow() = 0;

    // The running downloads in start order, as the Dock menu shows them.
    struct RunningDownload {
        std::string name;
        std::uint32_t status = 0;  // 4 downloading, 8 starting
        std::int64_t done = 0;
        std::int64_t size = 0;
        double speed = 0;  // bytes per second
    };
    virtual std::vector<RunningDownload> RunningDownloads() const = 0;
};

}  // namespace zl
