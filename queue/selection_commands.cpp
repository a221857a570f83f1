/*
 * Carries out the commands on the main list's selected rows, and the clearing of finished or
 * cancelled downloads. The selection commands check which container is shown and branch on it:
 * uploads and received files are reached by row key through the sharing services, downloads
 * through their queue elements. Removals ask first, then gather the paths of the files to recycle
 * before the items are dropped. Queueing and holding keep gQueueOrder, gQueuedCount and each
 * element's one-based queuePosition in step. Changes to downloads made here end with a posted list
 * change and a dirty mark on the queue.
 */
#include "queue/selection_commands.h"

#include <algorithm>
#include <filesystem>

#include "core/file_helpers.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/row_ids.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/transfer_states.h"
#include "queue/add_urls.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/folders.h"
#include "queue/queue_operations.h"
#include "queue/scheduler.h"

namespace zl {
namespace {

using Confirmation = QueueDialogs::Confirmation;

// Without "confirm removals" (or when the caller does not ask) the command goes ahead without
// the dialog and without moving files to the Trash.
Confirmation Confirm(const char* window, bool ask) {
    if (!gSettings.confirmRemovals || !ask) {
        return {true, false};
    }
    return Service<QueueDialogs>().RunConfirmation(window);
}

std::vector<std::uintptr_t> SelectedRows() {
    return Service<MainList>().SelectedMainListRows();
}

// The keys the selected rows stand for, as the sharing rows are reached.
std::vector<RowKey> SelectedRowKeys() {
    std::vector<RowKey> keys;
    for (std::uintptr_t row : SelectedRows()) {
        keys.push_back(KeyOfRowID(row));
    }
    return keys;
}

std::vector<std::uintptr_t> RowsOf(const std::vector<DownloadQueueElement*>& elements) {
    std::vector<std::uintptr_t> rows;
    for (const DownloadQueueElement* element : elements) {
        rows.push_back(RowOf(*element));
    }
    return rows;
}

// Applies `action` to each selected upload row whose state passes `wanted`.
template <typename Wanted, typename Action>
void ForSelectedUploads(Wanted wanted, Action action) {
    // The keys are gathered in a vector of their own before the first action runs, so an action
    // that removes rows cannot disturb the walk. The state is read just before each row's own
    // action, and a row without an upload state is passed over.
    for (const RowKey& row : SelectedRowKeys()) {
        const auto state = Service<SharingRows>().UploadRowState(row);
        if (state && wanted(UploadStates(*state))) {
            action(row);
        }
    }
}

// Only a finished element is reset; one in another status keeps its progress and duration. Call
// this before SetElementStatus: once the status is queued or held the test fails and the old
// figures stay. The reset cannot be left to StartDownloadTask either, which takes its restart path
// only while the status is still finished.
void ResetFinished(DownloadQueueElement& element) {
    if (element.status != ElementStatus::kFinished) {
        return;
    }
    element.progress = 0;
    element.duration = 0;
    for (const char* key : {"fatalError", "norestarts", "dateString"}) {
        RemoveKeyFromMirrors(element.mirrors, key);
    }
}

// The uploads commands that only change the upload queue.
template <typename Action>
void ChangeSelectedUploads(Action action) {
    // The list change and the upload mark come once, after the loop, whatever the number of rows,
    // and also when no row was an upload.
    ForSelectedUploads([](UploadStates) { return true; }, action);
    PostMainListChange(MainListChange::AllRowsChanged());
    Service<UploadQueue>().MarkUploadsChanged();
}

// Works on My Downloads, whatever is selected. A declined dialog leaves before anything is
// touched; after a confirmed one the list change and the dirty mark follow even when no element
// matched.
void ClearItemsWithStatus(ElementStatus status, const char* window, bool everywhere, bool ask) {
    const Confirmation answer = Confirm(window, ask);
    if (!answer.confirmed) {
        return;
    }
    std::vector<std::uint32_t> uids;
    std::vector<DownloadQueueElement*> elements;
    if (CollectItemsWithStatus(status, &uids, &elements, kMyDownloadsContainer) > 0) {
        std::vector<std::filesystem::path> files;
        // The paths are read from the elements before the removal below, and the elements are not
        // touched after it. Without the Trash answer the list stays empty and the files are left
        // alone.
        if (answer.moveToTrash) {
            for (DownloadQueueElement* element : elements) {
                AppendResolvedItemFile(*element, files);
            }
        }
        RemoveItemsFromContainer(uids, kMyDownloadsContainer, everywhere);
        RecycleFiles(files);
    }
    PostMainListChange(MainListChange::CountChanged());
    MarkQueueDirty();
}

// Of the dialog's answer only the confirmation counts here; the Trash choice is not read.
void RemoveSelectedUploads() {
    if (!Confirm("confirm", true).confirmed) {
        return;
    }
    ForSelectedUploads(
        [](UploadStates) { return true; },
        [](const RowKey& row) { Service<SharingRows>().RemoveUploadFromQueue(row); });
    Service<UploadQueue>().MarkUploadsChanged();
}

void RemoveSelectedReceivedFiles() {
    const Confirmation answer = Confirm("confirm", true);
    if (!answer.confirmed) {
        return;
    }
    SharingRows& sharingRows = Service<SharingRows>();
    std::vector<std::filesystem::path> files;
    for (const RowKey& row : SelectedRowKeys()) {
        const auto status = sharingRows.ReceivedRowStatus(row);
        // Selected rows that are no received files have no status and are passed over.
        if (!status) {
            continue;
        }
        // The file has to be asked for while the row still exists, so this comes before
        // RemoveReceivedFile. The recycling itself waits until the loop is done.
        if (answer.moveToTrash) {
            if (const auto file = sharingRows.ReceivedRowFile(row)) {
                // A partly received file goes with the folder that holds it.
                const std::filesystem::path path(*file);
                const bool complete = *status == ReceivedFileStatus::kComplete;
                files.push_back(complete ? path : path.parent_path());
            }
        }
        sharingRows.RemoveReceivedFile(row);
    }
    RecycleFiles(files);
}

void RemoveSelectedDownloads() {
    const std::vector<DownloadQueueElement*> elements = GetSelectedQueueElements(kInactiveStatuses);
    // Checked before the dialog, so a selection without inactive downloads raises no question.
    if (elements.empty()) {
        return;
    }
    const Confirmation answer = Confirm("confirm", true);
    if (!answer.confirmed) {
        return;
    }
    std::vector<std::uint32_t> uids;
    std::vector<std::filesystem::path> files;
    for (DownloadQueueElement* element : elements) {
        uids.push_back(element->uid);
        if (answer.moveToTrash) {
            AppendResolvedItemFile(*element, files);
        }
    }
    RecycleFiles(files);
    const std::set<std::uint32_t> shown = GetShownContainerSet();
    RemoveItemsFromContainers(uids, &shown, false);
    PostMainListChange(MainListChange::CountChanged());
    MarkQueueDirty();
}

}  // namespace

// Rows that stand for no element are left out instead of giving a null entry, so callers
// dereference each pointer without a test.
std::vector<DownloadQueueElement*> GetSelectedQueueElements(ElementStatuses statuses) {
    std::vector<DownloadQueueElement*> elements;
    for (std::uintptr_t row : SelectedRows()) {
        DownloadQueueElement* element = ElementFromRow(row);
        if (element && statuses.HasAny(element->status)) {
            elements.push_back(element);
        }
    }
    return elements;
}

// Negative when the first stands earlier: positions 2 and 5 give -3. HoldSelectedItems sorts by
// the sign.
int CompareQueuePosition(const DownloadQueueElement& first, const DownloadQueueElement& second) {
    return first.queuePosition - second.queuePosition;
}

// Takes finished downloads alone, despite the wider name, and passes `everywhere` as false; the
// command for cancelled ones passes true.
void ClearInactiveItems(bool ask) {
    ClearItemsWithStatus(ElementStatus::kFinished, "confirmInactive", false, ask);
}

void ClearCancelledItems(bool ask) {
    ClearItemsWithStatus(ElementStatus::kCancelled, "confirmCancelled", true, ask);
}

void RemoveSelectedItems(bool /*ask*/) {
    // The dialog of this command depends on "confirm removals" alone.
    if (IsContainerShown(kMyUploadsContainer)) {
        RemoveSelectedUploads();
    } else if (IsContainerShown(kReceivedFilesContainer)) {
        RemoveSelectedReceivedFiles();
    } else {
        RemoveSelectedDownloads();
    }
}

void StartSelectedItems() {
    if (IsContainerShown(kMyUploadsContainer)) {
        ForSelectedUploads([](UploadStates) { return true; },
                           [](const RowKey& row) { Service<SharingRows>().StartUpload(row); });
        return;
    }
    // The elements are chosen before the first start, so the status changes a start makes do not
    // alter which ones are visited.
    for (DownloadQueueElement* element : GetSelectedQueueElements(kInactiveStatuses)) {
        StartQueueItem(*element);
    }
}

void StopSelectedItems() {
    SharingRows& sharingRows = Service<SharingRows>();
    if (IsContainerShown(kMyUploadsContainer)) {
        ForSelectedUploads([](UploadStates state) { return state.Has(UploadState::kUploading); },
                           [&sharingRows](const RowKey& row) { sharingRows.CancelUpload(row); });
        return;
    }
    if (IsContainerShown(kReceivedFilesContainer)) {
        for (const RowKey& row : SelectedRowKeys()) {
            const auto status = sharingRows.ReceivedRowStatus(row);
            // An empty optional never equals kReceiving, so rows that are no received files drop
            // out here too.
            if (status == ReceivedFileStatus::kReceiving) {
                sharingRows.CancelReceivedFile(row);
            }
        }
        return;
    }
    const auto running = GetSelectedQueueElements(kActiveStatuses);
    if (running.empty()) {
        return;
    }
    // Stopping only signals the cancel source that StartDownloadTask stored in the element.
    // Status, counts and queue order are not changed here.
    for (DownloadQueueElement* element : running) {
        if (element->cancelSource && element->cancelSource->IsValid()) {
            element->cancelSource->Signal();
        }
    }
}

void QueueSelectedItems() {
    if (IsContainerShown(kMyUploadsContainer)) {
        ChangeSelectedUploads([](const RowKey& row) { Service<SharingRows>().EnqueueUpload(row); });
        return;
    }
    const auto elements = GetSelectedQueueElements(kQueueableStatuses);
    for (DownloadQueueElement* element : elements) {
        if (element->hostID != 0) {
            // A peer's item stays as it is; a local download of it joins the queue.
            AddURLOptions options;
            options.show = true;
            AddURLsToQueue(element->mirrors, options);
            continue;
        }
        ResetFinished(*element);
        ++gQueuedCount;
        SetElementStatus(*element, ElementStatus::kQueued);
        AddItemToFolder(*element, kMyDownloadsContainer);
        gQueueOrder.push_back(element->uid);
        // Taken after the push, so positions count from one: with three items queued, the new uid
        // lands at index 3 and gets position 4.
        element->queuePosition = static_cast<std::int32_t>(gQueueOrder.size());
    }
    // The order list has the last word on the count and replaces the increments made in the loop.
    gQueuedCount = static_cast<std::int32_t>(gQueueOrder.size());
    PostMainListChange(MainListChange::RowsChanged(RowsOf(elements)));
    MarkQueueDirty();
}

void HoldSelectedItems() {
    if (IsContainerShown(kMyUploadsContainer)) {
        ChangeSelectedUploads([](const RowKey& row) { Service<SharingRows>().DequeueUpload(row); });
        return;
    }
    // Sorted by position and walked from the back, so the last queued element met has the lowest
    // position. In an order a, b, c, d with b and d selected, d goes first, then b, and `lowest`
    // ends as 2.
    auto elements = GetSelectedQueueElements(kHoldableStatuses);
    std::sort(elements.begin(), elements.end(),
              [](const auto* a, const auto* b) { return CompareQueuePosition(*a, *b) < 0; });
    std::optional<std::int32_t> lowest;
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        DownloadQueueElement& element = **it;
        // Only queued elements have a place in the order to give up. The others are just held, and
        // their positions do not count towards `lowest`.
        if (element.status == ElementStatus::kQueued) {
            const auto found = std::find(gQueueOrder.begin(), gQueueOrder.end(), element.uid);
            if (found != gQueueOrder.end()) {
                gQueueOrder.erase(found);
            }
            gQueuedCount = static_cast<std::int32_t>(gQueueOrder.size());
            lowest = element.queuePosition;  // walked from the back: the last is the lowest
        }
        ResetFinished(element);
        SetElementStatus(element, ElementStatus::kHeld);
    }
    if (lowest) {
        // Turns the one-based position into an index. In the example above 2 becomes 1, where c
        // stands now that b is gone. The clamp keeps a position of 0 from becoming -1 and then a
        // huge unsigned index.
        RenumberQueueFrom(static_cast<std::size_t>(std::max(*lowest - 1, 0)));
        // Closing the gaps moves unselected items as well, so all rows are posted. With nothing
        // taken from the order, only the held rows are.
        PostMainListChange(MainListChange::AllRowsChanged());
    } else {
        PostMainListChange(MainListChange::RowsChanged(RowsOf(elements)));
    }
    MarkQueueDirty();
}

}  // namespace zl
