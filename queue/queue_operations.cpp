/*
 * Changes the queue on the user's behalf: removes and clears elements, starts and stops both
 * queues, reorders waiting downloads and works out which commands are enabled. The waiting order
 * is held three ways that must agree: the uids in gQueueOrder, their number in gQueuedCount and
 * the 1-based queuePosition in each element. Removal runs in stages, deciding under the table
 * locks, then telling the main list, then freeing the elements. Starting a queue just raises a
 * flag that the scheduler's timer reads, while stopping can also signal the running downloads.
 */
#include "queue/queue_operations.h"

#include <algorithm>

#include "core/application.h"
#include "core/command_ids.h"
#include "core/event_loop.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "core/main_list_changes.h"
#include "core/row_ids.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/runtime/notification_center.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/folders.h"
#include "queue/history.h"

namespace zl {

// Written by StartUploadQueue and StopUploadQueue, and read by the scheduler before it starts a
// waiting upload.
bool gUploadQueueRunning = false;

namespace {

constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kBlockStateFileName = "download Info";

void PostQueueRunningChanged() {
    // Both queues post this same notification, after their flag has changed, so an observer has to
    // read the flags to learn which queue it was.
    LocalNotificationCenter::Default().Post(kQueueRunningChangedNotification);
}

bool HoldsItems(std::uint32_t container) {
    // These containers keep their members as uids in a folder record. The history is handled
    // apart, through the day and position stored in the element.
    return container == kMyDownloadsContainer || IsUserFolder(container);
}

bool FolderHolds(const QueueFolder* folder, std::uint32_t uid) {
    // A missing folder, or one without an item table, holds nothing.
    return folder && folder->items && folder->items->count(uid) != 0;
}

// The ".partial" folder of an unfinished download, only when it still looks like one.
void DeletePartialFolder(DownloadQueueElement& element) {
    if (!element.fileAlias) {
        return;
    }
    std::filesystem::path dataFile;
    if (element.fileAlias->Resolve(dataFile) != noErr) {
        return;
    }
    // The alias leads to the data file, so the folder in question is its parent.
    const std::filesystem::path folder = dataFile.parent_path();
    const std::string name = folder.filename().string();
    std::error_code error;
    // For a finished file the parent may be an ordinary folder full of other things, so the name
    // and the block state file must both fit before the tree goes. A folder named just ".partial"
    // fails the length test. The error argument makes a failed check count as false instead of
    // throwing.
    if (name.size() > std::string_view(kPartialSuffix).size() && name.ends_with(kPartialSuffix) &&
        std::filesystem::is_regular_file(folder / kBlockStateFileName, error)) {
        // One that cannot be deleted stays; the element goes all the same.
        DeleteFolderTree(folder);
    }
}

// An active element, or one open in the editor, is refused with the alert and stays.
void DeleteFromContainer(DownloadQueueElement& element, std::vector<std::uintptr_t>& rows,
                         std::vector<std::uint32_t>& deleted) {
    if (kActiveStatuses.HasAny(element.status) || element.editing) {
        Service<Alerts>().ShowStandardAlert(kItemActiveMessage);
        return;
    }
    // The inspector lets go of the element while it still exists; it is freed later by the caller.
    Service<DownloadInspector>().ReleaseDownloadInspector(element.uid);
    // Taken down now, because the list is told about the row after the locks are released.
    rows.push_back(RowOf(element));
    if (element.status == ElementStatus::kQueued) {
        RemoveFromQueueOrder(element);
    }
    // A position of 0 or less means that the element stands in no history day.
    if (element.historyPosition > 0) {
        RemoveFromHistoryDay(element);
    }
    DeletePartialFolder(element);
    // No folder may keep a pointer to a deleted element, whatever its count says.
    gFolders.With([&](FolderTable& folders) {
        for (auto& [uid, folder] : folders) {
            if (folder->items && folder->items->erase(element.uid) != 0) {
                --element.containerCount;
            }
        }
    });
    // The element stays in the table for now, which keeps the reference valid. This list is what
    // later passes check and what RemoveItemsFromContainers finally erases.
    deleted.push_back(element.uid);
}

// Ends one membership and keeps the element. Leaving the downloads container also takes a queued
// element out of the waiting order; leaving the history or a user folder does not touch its
// status.
void TakeOutOfContainer(DownloadQueueElement& element, std::uint32_t container,
                        std::vector<std::uintptr_t>& rows) {
    rows.push_back(RowOf(element));
    if (container == kMyDownloadsContainer) {
        // The count can drop without a test because the caller has already made sure that this
        // folder holds the uid.
        --element.containerCount;
        if (QueueFolder* folder = FindFolder(container); folder && folder->items) {
            folder->items->erase(element.uid);
        }
        if (element.status == ElementStatus::kQueued) {
            // A queued element must have a place in the waiting order. As it loses that place
            // here, it becomes held.
            SetElementStatus(element, ElementStatus::kHeld);
            RemoveFromQueueOrder(element);
            gDockTileDirty = true;
        }
    } else if (container == kHistoryContainer) {
        RemoveFromHistoryDay(element);
        element.historyDay = 0;
        // Puts the position below 1, which DeleteFromContainer reads as not being in the history.
        element.historyPosition = -1;
    } else if (QueueFolder* folder = FindFolder(container); folder && folder->items) {
        // The count follows what was really erased, so a uid the folder did not hold leaves it
        // unchanged.
        if (folder->items->erase(element.uid) != 0) {
            --element.containerCount;
        }
    }
}

// What the passes took out: the main list's rows to remove and the elements to free, both done
// once the tables' regions are left, since the list asks about its rows (and so enters other
// tables) while it removes them.
struct Removal {
    std::vector<std::uintptr_t> rows;
    std::vector<std::uint32_t> deleted;
};

// One pass over one container; 0 with `everywhere` stands for all of them.
void RemoveFromOneContainer(const std::vector<std::uint32_t>& uids, std::uint32_t container,
                            bool everywhere, Removal& removal) {
    // Collected apart from the removal's rows, since they are dropped at the end if this container
    // is not the one on display.
    std::vector<std::uintptr_t> rows;
    const QueueFolder* record = FindFolder(container);
    for (std::uint32_t uid : uids) {
        DownloadQueueElement* element = FindElement(uid);
        // A deleted element can still be found until the passes are over, so a repeated uid, or
        // one deleted for an earlier container, has to be skipped by the list.
        if (!element || std::find(removal.deleted.begin(), removal.deleted.end(), uid) !=
                            removal.deleted.end()) {
            continue;
        }
        // Without this test, an element that is not in the folder would lose a count that belongs
        // to another folder.
        if (HoldsItems(container) && !everywhere && !FolderHolds(record, uid)) {
            continue;
        }
        // Deletes when the last holder lets go. An element in the downloads container and one user
        // folder has a count of 2: the first removal takes it out and leaves 1, the second deletes
        // it, unless the history keeps it. In that case the count falls to 0 and removing it from
        // the history deletes it.
        const bool deleteIt =
            everywhere ||
            (HoldsItems(container) && !IsKeptByHistory(*element) && element->containerCount == 1) ||
            (container == kHistoryContainer && element->containerCount == 0);
        if (deleteIt) {
            DeleteFromContainer(*element, rows, removal.deleted);
        } else {
            TakeOutOfContainer(*element, container, rows);
        }
    }
    // Removal from a hidden container must not take a row out of the list on display, where the
    // element may still belong.
    if (everywhere || IsContainerShown(container)) {
        removal.rows.insert(removal.rows.end(), rows.begin(), rows.end());
    }
}

}  // namespace

void RemoveItemsFromContainers(const std::vector<std::uint32_t>& uids,
                               const std::set<std::uint32_t>* containers, bool everywhere) {
    // Nothing to do means no change at all: the queue is not marked dirty and the list does not
    // scroll.
    if (uids.empty() || (!containers && !everywhere)) {
        return;
    }
    Removal removal;
    {
        // Both tables stay held across the passes, so counts and memberships agree from one
        // container to the next. ClearQueue enters them in the same order, which keeps the two
        // from blocking each other.
        const auto elements = gDownloadElements.Lock();
        const auto folders = gFolders.Lock();
        if (everywhere) {
            RemoveFromOneContainer(uids, 0, true, removal);
        } else {
            for (std::uint32_t container : *containers) {
                if (container != kMyFiltersContainer) {
                    RemoveFromOneContainer(uids, container, false, removal);
                }
            }
        }
    }
    if (!removal.rows.empty()) {
        PostMainListChange(MainListChange::RowsRemoved(removal.rows));
    }
    // Freed after the row change has been posted, so the elements are still in their table at that
    // point.
    gDownloadElements.With([&](ElementTable& elements) {
        for (std::uint32_t uid : removal.deleted) {
            elements.erase(uid);
        }
    });
    MarkQueueDirty();
    gDockTileDirty = true;
    ScrollMainListToBottom();
}

void RemoveItemsFromContainer(const std::vector<std::uint32_t>& uids, std::uint32_t container,
                              bool everywhere) {
    // With `everywhere` set, the container makes no difference: a single pass covers them all.
    const std::set<std::uint32_t> containers{container};
    RemoveItemsFromContainers(uids, &containers, everywhere);
}

void AppendResolvedItemFile(DownloadQueueElement& element,
                            std::vector<std::filesystem::path>& files) {
    // An element whose alias does not resolve adds nothing, so the list may be shorter than the
    // number of elements.
    if (const std::filesystem::path* file = ResolveItemAlias(element)) {
        files.push_back(*file);
    }
}

void ClearQueue() {
    // Tested before the question is asked, so the user is not made to confirm something that is
    // then refused.
    if (gActiveDownloadCount > 0) {
        Service<Alerts>().ShowStandardAlert(kCancelBeforeClearingMessage);
        return;
    }
    const QueueDialogs::Confirmation answer =
        Service<QueueDialogs>().RunConfirmation("confirmTotal");
    if (!answer.confirmed) {
        return;
    }
    if (answer.moveToTrash) {
        // The paths are gathered before the elements are cleared, since the aliases go with them.
        // The files are moved after the table is left, so slow disk work does not hold it.
        std::vector<std::filesystem::path> files;
        gDownloadElements.With([&](ElementTable& elements) {
            for (auto& [uid, element] : elements) {
                AppendResolvedItemFile(*element, files);
            }
        });
        RecycleFiles(files);
    }
    // With a host or the servers container on display, the list keeps its rows.
    if (!IsHostContainerShown() && !IsContainerShown(kMyServersContainer)) {
        PostMainListChange(MainListChange::AllRowsRemoved());
    }
    {
        const auto elements = gDownloadElements.Lock();
        const auto folders = gFolders.Lock();
        // The folders themselves remain and are just emptied. This comes before the elements are
        // freed, so that no folder is left pointing at one.
        for (auto& [uid, folder] : *folders) {
            if (folder->items) {
                folder->items->clear();
            }
        }
        elements->clear();
        gHistoryDays.clear();
    }
    gQueueOrder.clear();
    // Kept in step with the emptied order, since the scheduler tests this count first. The running
    // flag is left alone, so a running queue goes on with nothing in it.
    gQueuedCount = 0;
    MarkQueueDirty();
    PostMainListChange(MainListChange::CountChanged());
}

void StartQueue() {
    if (!gStartupDone) {
        gQueueStartPending = true;
        return;
    }
    // Brings the stored positions into line with the order before the queue runs. No download
    // starts here: the scheduler's timer sees the flag and picks them one at a time.
    RenumberQueuePositions(0, gQueueOrder.size());
    gQueueRunning = true;
    Service<QueueWindow>().SetQueueStatusIcon(kDownloadQueueStatusControl, true);
    PostQueueRunningChanged();
    AddLogMessage(false, "Queue started");
}

void StopQueue(bool force) {
    // Lowered before any download is signalled, so the scheduler does not fill the freed places.
    // Without `force` or the setting, running downloads go on to their end.
    gQueueRunning = false;
    if (gSettings.downloadsStopWithQueue || force) {
        std::vector<DownloadQueueElement*> running;
        CollectItemsWithStatus(kActiveStatuses, nullptr, &running);
        bool found = false;
        for (DownloadQueueElement* element : running) {
            if (element->cancelSource && element->cancelSource->IsValid()) {
                // Set before the signal, so whoever reacts to the signal can already tell a
                // stopped queue from a download cancelled by itself.
                element->stoppedByQueue = true;
                element->cancelSource->Signal();
                found = true;
            }
        }
        if (found) {
            gQueuedCount = static_cast<std::int32_t>(gQueueOrder.size());
        }
        PostMainListChange(MainListChange::AllRowsChanged());
    }
    Service<QueueWindow>().SetQueueStatusIcon(kDownloadQueueStatusControl, false);
    PostQueueRunningChanged();
    AddLogMessage(false, "Queue stopped");
}

void StartUploadQueue() {
    gUploadQueueRunning = true;
    Service<QueueWindow>().SetQueueStatusIcon(kUploadQueueStatusControl, true);
    PostQueueRunningChanged();
}

void StopUploadQueue(bool cancelRunning) {
    // Lowered before the running uploads are cancelled, so the scheduler's timer finds the queue
    // stopped and starts none of them again.
    gUploadQueueRunning = false;
    if (cancelRunning) {
        Service<UploadQueue>().CancelAndRequeueActiveUploads();
    }
    Service<QueueWindow>().SetQueueStatusIcon(kUploadQueueStatusControl, false);
    PostQueueRunningChanged();
}

// Moves a queued element, or queues one whose status allows it; with any other status nothing
// happens. Positions count from 1 and are clamped, not refused. Without `renumber` the other
// elements keep outdated positions, so the caller has to renumber when its series of moves is
// done.
void MoveItemToQueuePosition(DownloadQueueElement& element, std::int32_t position, bool renumber) {
    const bool wasQueued = element.status == ElementStatus::kQueued;
    if (wasQueued) {
        // The inner maximum keeps the upper bound from falling below 1, which std::clamp does not
        // permit.
        position = std::clamp(position, 1, std::max(gQueuedCount, 1));
    } else if (kQueueableStatuses.HasAny(element.status)) {
        // A newcomer may also go behind the last one, hence the extra place. It is appended first,
        // so the move below treats it like a queued element.
        position = std::clamp(position, 1, gQueuedCount + 1);
        gQueueOrder.push_back(element.uid);
        element.queuePosition = gQueuedCount + 1;
    } else {
        return;
    }
    // The stored position is just a shortcut. It may be outdated after moves without renumbering,
    // so it counts only if the order really has this uid there; otherwise the order is searched.
    const bool inStep = element.queuePosition >= 1 &&
                        element.queuePosition <= static_cast<std::int32_t>(gQueueOrder.size()) &&
                        gQueueOrder[element.queuePosition - 1] == element.uid;
    const auto current = inStep ? gQueueOrder.begin() + (element.queuePosition - 1)
                                : std::find(gQueueOrder.begin(), gQueueOrder.end(), element.uid);
    if (current == gQueueOrder.end()) {
        return;
    }
    const std::int32_t oldPosition = static_cast<std::int32_t>(current - gQueueOrder.begin()) + 1;
    gQueueOrder.erase(current);
    // Measured against the order itself, since the insertion below would run past the end if the
    // count were ahead of it.
    position = std::min(position, static_cast<std::int32_t>(gQueueOrder.size()) + 1);
    gQueueOrder.insert(gQueueOrder.begin() + (position - 1), element.uid);
    // With A B C D, moving D to 2 gives A D B C. The old position is 4 and the new one 2, so
    // places from 2 on have changed and those in front have not.
    const std::int32_t lowest = std::min(oldPosition, position);
    element.queuePosition = position;
    if (!wasQueued) {
        SetElementStatus(element, ElementStatus::kQueued);
        gQueuedCount = static_cast<std::int32_t>(gQueueOrder.size());
    }
    if (renumber) {
        RenumberQueueFrom(static_cast<std::size_t>(lowest - 1));
    }
    MarkQueueDirty();
}

void MoveItemsInQueue(std::vector<DownloadQueueElement*>& elements, std::int16_t steps) {
    // Positions serve as indexes below, so an element without a valid place in the order is
    // dropped first.
    std::erase_if(elements, [](const DownloadQueueElement* element) {
        return element->status != ElementStatus::kQueued || element->queuePosition < 1 ||
               element->queuePosition > static_cast<std::int32_t>(gQueueOrder.size());
    });
    // Neighbours can move as a block only if they are taken in queue order.
    std::sort(elements.begin(), elements.end(),
              [](const DownloadQueueElement* a, const DownloadQueueElement* b) {
                  return a->queuePosition < b->queuePosition;
              });
    const auto index = [](const DownloadQueueElement* element) {
        return static_cast<std::size_t>(element->queuePosition - 1);
    };
    // Elements that reached an end stay counted there, so the others stop behind them and
    // the selection keeps its order.
    std::size_t frontReached = 0;
    std::size_t backReached = 0;
    // Each round moves the remaining elements one place. In A B C D E with A and C selected and
    // steps at -2, A is already at the front and is counted there. C swaps with B to give A C B D
    // E, and in the second round C stands right behind A and stops too.
    while (steps != 0 && !elements.empty()) {
        if (steps < 0) {
            std::size_t stuck = 0;
            while (stuck < elements.size() &&
                   elements[stuck]->queuePosition ==
                       static_cast<std::int32_t>(frontReached + stuck) + 1) {
                ++stuck;
            }
            frontReached += stuck;
            elements.erase(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(stuck));
            if (elements.empty()) {
                break;
            }
            for (DownloadQueueElement* element : elements) {
                // Taken front to back, so each element moves into the place the one before it has
                // left. The stored positions stay as they were until the renumbering, which keeps
                // the indexes valid throughout. The check above guarantees a place in front.
                std::swap(gQueueOrder[index(element)], gQueueOrder[index(element) - 1]);
            }
            // Nothing behind the last moved element's old place has changed, so the renumbering
            // ends there.
            RenumberQueuePositions(0, static_cast<std::size_t>(elements.back()->queuePosition));
            ++steps;
        } else {
            const auto last = static_cast<std::int32_t>(gQueueOrder.size());
            std::size_t stuck = 0;
            // The mirror of the front case: with five in the queue and D and E selected, E matches
            // 5 and D matches 4, so both are stuck and the loop ends.
            while (stuck < elements.size() &&
                   elements[elements.size() - 1 - stuck]->queuePosition ==
                       last - static_cast<std::int32_t>(backReached + stuck)) {
                ++stuck;
            }
            backReached += stuck;
            elements.resize(elements.size() - stuck);
            if (elements.empty()) {
                break;
            }
            // Read before the swaps and the renumbering: it is the first place in the order that
            // changes.
            const std::size_t first = index(elements.front());
            // Taken back to front, so the rearmost element clears the way for its neighbour.
            for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
                std::swap(gQueueOrder[index(*it)], gQueueOrder[index(*it) + 1]);
            }
            RenumberQueueFrom(first);
            --steps;
        }
        // Reached only after a round that moved something, so a selection already at the end does
        // not mark the queue dirty.
        MarkQueueDirty();
    }
}

// Works from its two arguments alone. The status sets describe the whole selection, so one fitting
// row is enough for many commands: an active and an inactive element selected together enable both
// stop and start.
QueueCommandState ComputeQueueCommandState(const QueueSelection& s, const QueueContext& c) {
    const bool uploads = s.uploadCount > 0;
    const bool someRow = s.elementCount > 0 || uploads || s.receivedFile;
    const bool hasFile = s.elementFile || uploads || s.receivedFile;
    QueueCommandState state;
    state.startUploads = !c.uploadQueueRunning;
    state.stopUploads = c.uploadQueueRunning;
    state.startQueue = !c.queueRunning;
    state.stopQueue = c.queueRunning;
    state.clearListControl = !c.filtersShown && !c.hostShown && c.listHasRows;
    state.copy = s.elementCount > 0;
    state.reveal = !c.hostShown && someRow && hasFile;
    state.transferLog = !c.hostShown && someRow;
    const bool inactive = kInactiveStatuses.HasAny(s.elementStatuses);
    const bool uploading = s.uploadStates.Has(UploadState::kUploading);
    // A single running upload rules out editing by way of the uploads, but an inactive local
    // element still allows it.
    state.edit = (inactive && s.localElement) || (uploads && !uploading);
    state.hold =
        kHoldableStatuses.HasAny(s.elementStatuses) || s.uploadStates.Has(UploadState::kQueued);
    state.stop = kActiveStatuses.HasAny(s.elementStatuses) || uploading || s.receiving;
    state.remove = !c.hostShown && !c.filtersShown &&
                   (inactive || (!s.uploadStates.IsEmpty() && !uploading) || s.receivedFile);
    state.start = inactive || (uploads && !uploading);
    state.queue = kQueueableStatuses.HasAny(s.elementStatuses) ||
                  kQueueableUploadStates.HasAny(s.uploadStates);
    // With fewer than two waiting there is nowhere to move to. The two queues are judged apart,
    // each by its own count.
    state.move = (s.elementStatuses.Has(ElementStatus::kQueued) && c.queuedCount >= 2) ||
                 (s.uploadStates.Has(UploadState::kQueued) && c.waitingUploads >= 2);
    state.clearQueue = c.elementsExist;
    state.clearInactive = c.listHasRows;
    return state;
}

std::optional<std::int32_t> ScrollTopAfterRemoval(const MainList::ListGeometry& g) {
    const std::int32_t content = g.rowCount * g.rowHeight;
    if (g.top <= 0 || !(content - g.top < g.viewHeight || g.rowCount < g.top)) {
        return std::nullopt;
    }
    // Ten rows of 20 in a view of 100 with the top at 150 leave 50 below the top, less than the
    // view. The new top is 200 - 100 + 40 = 140, which keeps two rows' worth of room under the
    // last row. A list shorter than the view goes to 0.
    return std::max(content - g.viewHeight + 2 * g.rowHeight, 0);
}

void ScrollMainListToBottom() {
    MainList& mainList = Service<MainList>();
    // Without a geometry, or when the top may stay, the list is not scrolled.
    if (const auto geometry = mainList.MainListGeometry()) {
        if (const auto top = ScrollTopAfterRemoval(*geometry)) {
            mainList.ScrollMainListTo(*top);
        }
    }
}

}  // namespace zl
