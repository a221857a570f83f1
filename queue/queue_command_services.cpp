/*
 * Carries out the queue commands of an interface by passing them to the free functions of the
 * queue code. Most methods only forward. The others look elements up by uid or selection, return
 * plain values instead of element pointers, and tell the main list or the file locations to
 * refresh after a change.
 */
#include "queue/queue_command_services.h"

#include "core/containers.h"
#include "core/file_helpers.h"
#include "core/main_list_changes.h"
#include "queue/add_urls.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/queue_operations.h"
#include "queue/schedules.h"
#include "queue/selection_commands.h"

namespace zl {

void QueueCommandServices::StartSelectedItems() {
    // The zl:: is needed here and in the methods like it: without it the name would find the
    // member itself and recurse without end.
    zl::StartSelectedItems();
}

void QueueCommandServices::StopSelectedItems() {
    zl::StopSelectedItems();
}

void QueueCommandServices::QueueSelectedItems() {
    zl::QueueSelectedItems();
}

void QueueCommandServices::HoldSelectedItems() {
    zl::HoldSelectedItems();
}

void QueueCommandServices::RemoveSelectedItems(bool ask) {
    zl::RemoveSelectedItems(ask);
}

void QueueCommandServices::ClearQueue() {
    zl::ClearQueue();
}

void QueueCommandServices::ClearInactiveItems(bool ask) {
    zl::ClearInactiveItems(ask);
}

void QueueCommandServices::ClearCancelledItems(bool ask) {
    zl::ClearCancelledItems(ask);
}

// Gives out uids, not pointers, so a caller can look an element up again later and notice that it
// is gone.
std::vector<std::uint32_t> QueueCommandServices::SelectedElementUIDs(
    std::uint32_t statusMask) const {
    std::vector<std::uint32_t> uids;
    for (const DownloadQueueElement* element : GetSelectedQueueElements(
             ElementStatuses::FromBits(static_cast<ElementStatuses::Bits>(statusMask)))) {
        uids.push_back(element->uid);
    }
    return uids;
}

std::string QueueCommandServices::CopyItemURLs(std::uint32_t uid) const {
    const DownloadQueueElement* element = FindElement(uid);
    // An unknown uid gives an empty string.
    return element ? zl::CopyItemURLs(*element) : std::string();
}

void QueueCommandServices::MoveSelectionInQueue(std::int16_t steps) {
    // Only queued elements of the selection move; with none selected, the list is not told to
    // redraw.
    auto elements = GetSelectedQueueElements(ElementStatus::kQueued);
    if (elements.empty()) {
        return;
    }
    MoveItemsInQueue(elements, steps);
    PostMainListChange(MainListChange::AllRowsChanged());
}

void QueueCommandServices::ClearAllFilters() {
    ClearFilters();
}

void QueueCommandServices::MoveFinishedFilesToTrash() {
    std::vector<std::filesystem::path> files;
    // The paths are copied out inside the callback and the files are recycled after it has
    // returned. No status is tested here: an element counts when its alias resolves to a path.
    gDownloadElements.With([&files](ElementTable& elements) {
        for (auto& [uid, element] : elements) {
            if (const std::filesystem::path* file = ResolveItemAlias(*element)) {
                files.push_back(*file);
            }
        }
    });
    if (!files.empty()) {
        RecycleFiles(files);
    }
    // Runs even when no file was found, so the shown locations are refreshed either way.
    RefreshItemFileLocations(kMyDownloadsContainer);
}

void QueueCommandServices::RefreshContainerFileLocations(std::uint32_t container) {
    RefreshItemFileLocations(container);
}

void QueueCommandServices::AddURLText(std::string_view text) {
    AddURLCString(text);
}

void QueueCommandServices::ShowSchedulesWindow() {
    zl::ShowSchedulesWindow();
}

std::vector<QueueCommands::RunningDownload> QueueCommandServices::RunningDownloads() const {
    std::vector<RunningDownload> running;
    for (const std::uint32_t uid : gActiveDownloads) {
        // A uid in the active list whose element is no longer found is skipped.
        if (const DownloadQueueElement* element = FindElement(uid)) {
            running.push_back({element->name,
                               static_cast<std::uint32_t>(RawStatus(element->status)),
                               element->progress, element->fileSize,
                               static_cast<double>(element->rate) * 1024.0});
        }
    }
    return running;
}

}  // namespace zl
