#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/seams/windows.h"
#include "core/transfer_states.h"
#include "platform/runtime/four_char_code.h"
#include "queue/element_status.h"

namespace zl {

struct DownloadQueueElement;

inline constexpr const char* kItemActiveMessage = "Item is currently active.";
inline constexpr const char* kCancelBeforeClearingMessage =
    "You must cancel active downloads before clearing the queue";
inline constexpr std::uint32_t kDownloadQueueStatusControl = 24;
inline constexpr std::uint32_t kUploadQueueStatusControl = 100;
inline constexpr std::uint32_t kClearListControl = 35;

extern bool gUploadQueueRunning;

// Posted on the main thread when the download or the upload queue starts or stops.
inline constexpr const char* kQueueRunningChangedNotification = "queue running changed";

// Takes the elements out of the containers (none: nothing unless `everywhere`). An element
// nothing keeps any more is deleted with the ".partial" folder of an unfinished download;
// an active or edited element is refused with the alert and stays.
void RemoveItemsFromContainers(const std::vector<std::uint32_t>& uids,
                               const std::set<std::uint32_t>* containers, bool everywhere);
void RemoveItemsFromContainer(const std::vector<std::uint32_t>& uids, std::uint32_t container,
                              bool everywhere = false);

// Asks, then empties the queue and the history; refused while downloads run.
void ClearQueue();

// Before start-up is done a start is only recorded.
void StartQueue();
void StopQueue(bool force);
void StartUploadQueue();
void StopUploadQueue(bool cancelRunning);

void MoveItemToQueuePosition(DownloadQueueElement& element, std::int32_t position, bool renumber);
// Negative steps towards the front. Adjacent elements move as a block; those that reach an
// end stop there. The array is sorted and may be shortened.
void MoveItemsInQueue(std::vector<DownloadQueueElement*>& elements, std::int16_t steps);

// What the selected main-list rows hold, as the command-enable rules read it.
struct QueueSelection {
    int elementCount = 0;
    ElementStatuses elementStatuses;
    bool localElement = false;
    bool elementFile = false;  // a selected element has a finished file
    int uploadCount = 0;
    UploadStates uploadStates;
    bool receivedFile = false;  // complete or partial
    bool receiving = false;
};
struct QueueContext {
    bool queueRunning = false;
    bool uploadQueueRunning = false;
    bool hostShown = false;
    bool filtersShown = false;  // container 4
    bool listHasRows = false;
    std::int32_t queuedCount = 0;
    int waitingUploads = 0;
    bool elementsExist = false;
};
struct QueueCommandState {
    bool startUploads = false, stopUploads = false;
    bool startQueue = false, stopQueue = false;
    bool clearListControl = false;
    bool copy = false;  // 'copy', 'CuRl', 'Insp'
    bool reveal = false, transferLog = false;
    bool edit = false, hold = false, stop = false, remove = false, start = false, queue = false;
    bool move = false;  // 'DSUp', 'DSU5', 'DSDo', 'DSD5'
    bool clearQueue = false;
    bool clearInactive = false;  // 'ClIn', 'ClC*'
    bool operator==(const QueueCommandState&) const = default;
};
QueueCommandState ComputeQueueCommandState(const QueueSelection& selection,
                                           const QueueContext& context);

// The main list's new top after rows went, or none when it stays.
std::optional<std::int32_t> ScrollTopAfterRemoval(const MainList::ListGeometry& geometry);
void ScrollMainListToBottom();

// Appends the element's finished file when it resolves.
void AppendResolvedItemFile(DownloadQueueElement& element,
                            std::vector<std::filesystem::path>& files);

}  // namespace zl
