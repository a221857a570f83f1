#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lock_order.h"
#include "core/row_key.h"
#include "platform/files/file_ref.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/four_char_code.h"
#include "platform/runtime/run_loop.h"
#include "queue/element_status.h"
#include "queue/mirror_list.h"

namespace zl {

inline constexpr std::int32_t kPriorityNormal = 0;
inline constexpr std::int32_t kPriorityLow = 1;
inline constexpr std::int32_t kPriorityHigh = 2;

inline constexpr std::int32_t kMaxConnections = 32;
// The longest after-download script name, as its Pascal string held it.
inline constexpr std::size_t kMaxCompletionBytes = 255;

// One download. Fields that the queue file does not keep start empty.
struct DownloadQueueElement {
    std::uint32_t hostID = 0;  // the connected peer of a peer's item, else 0
    // A peer's item: the shared folder it is listed in (a peer lists one item in several).
    std::uint32_t listingFolder = 0;
    std::string completion;    // after-download script name, at most 255 bytes
    std::string name;
    MirrorList mirrors;  // never empty
    std::uint32_t uid = 0;
    std::int64_t fileSize = 0;
    double duration = 0;  // seconds spent downloading, all runs
    std::int32_t completionType = 0;
    std::optional<std::string> cookies;
    std::optional<FileRef> fileAlias;    // data file in the ".partial" folder
    std::optional<FileRef> destination;  // none: the default download folder
    std::optional<FileRef> completeFile;
    // Recorded with `completeFile`: what a file found again must show to be that file; none in
    // references stored by earlier builds.
    std::optional<FileStamp> completeStamp;
    // The finished file's reference once its file was not found: its old path is tried again.
    std::optional<FileRef> lostFile;
    std::optional<std::filesystem::path> completeURL;
    std::int32_t queuePosition = 0;  // 1-based, while queued
    std::int32_t downloadCount = 0;
    std::int32_t connections = 0;
    std::int32_t activeStreams = 0;
    ElementStatus status{};
    std::int32_t historyPosition = 0;  // 1 = newest; in the history only up to the limit
    std::uint32_t historyDay = 0;
    std::int32_t priority = kPriorityNormal;
    double startDate = 0;  // absolute time (seconds since 2001)
    double endDate = 0;
    std::int64_t progress = 0;
    ElementFlags flags;
    std::vector<std::string> domains;
    bool useAuth = false;
    std::optional<std::string> authUser;
    std::optional<std::string> authPassword;
    std::shared_ptr<void> threadController;
    std::shared_ptr<EventQueue> taskQueue;
    bool stoppedByQueue = false;
    // The open transfer log window's target; weak, so a closed window is never addressed.
    std::weak_ptr<EventTarget> logWindow;
    std::optional<std::string> log;
    bool logDirty = false;
    std::int32_t cleanSize = 0;
    std::int64_t logDropped = 0;  // bytes of the oldest lines the capped log let go
    bool editing = false;
    std::shared_ptr<RunLoopSource> cancelSource;
    float rate = 0;  // KB per second
    double runTime = 0;
    std::shared_ptr<void> inspector;
    std::optional<LongRangeArray> blockMap;
    std::int32_t containerCount = 0;  // My Downloads and user folders holding it
};

// The table owns the elements; pointers to them stay valid until they are removed.
using ElementTable = std::map<std::uint32_t, std::unique_ptr<DownloadQueueElement>>;

// Only the main thread adds and removes elements; workers read them under the region.
extern Guarded<ElementTable> gDownloadElements;
// UIDs of queued elements; index = position - 1. Changed with gDownloadElements held.
extern std::vector<std::uint32_t> gQueueOrder;
extern std::int32_t gQueuedCount;
extern bool gQueueRunning;
extern std::vector<std::uint32_t> gActiveDownloads;  // UIDs, in start order
extern std::int16_t gActiveDownloadCount;
extern bool gQueueDirty;

// Empties every queue table (start-up loads them afresh).
void ResetQueueTables();

// Main thread: the element stays valid until the main thread removes it.
DownloadQueueElement* FindElement(std::uint32_t uid);
// The element a main-list row stands for, or none when the row is no download.
DownloadQueueElement* ElementFromRow(std::uintptr_t row);
DownloadQueueElement* ElementOfKey(const RowKey& key);
// A peer's item is told apart by its host and folder: its UID is the peer's.
RowKey RowKeyOf(const DownloadQueueElement& element);
std::uintptr_t RowOf(const DownloadQueueElement& element);

// Where NewItemUID reads the up-time; tests fix it.
void SetUptimeSource(std::function<std::uint64_t()> source);
// A UID no element has: the first four bytes of MD5(up-time, previous candidate), big-endian,
// drawn again while taken.
std::uint32_t NewItemUID();

// Absolute time: seconds since 1 January 2001 UTC. Tests may fix it.
void SetAbsoluteTimeSource(std::function<double()> source);
double CurrentAbsoluteTime();

void MarkQueueDirty();

// Posted on the main thread whenever a download's status changes; the object is the element.
// The command state of the toolbar and the menus and the rows that show the download follow it.
inline constexpr const char* kDownloadStateChangedNotification = "download state changed";
// Sets the status and tells the observers when it changed.
void SetElementStatus(DownloadQueueElement& element, ElementStatus status);

// Elements whose status is one of `statuses`: from the items of `folder` when it is not 0 and
// has items, else from every element. Either output may be null; the count is returned.
int CollectItemsWithStatus(ElementStatuses statuses, std::vector<std::uint32_t>* uids,
                           std::vector<DownloadQueueElement*>* elements, std::uint32_t folder = 0);

// Gives the queued elements at indexes [location, location + length) of gQueueOrder the
// positions location + 1 onwards, and sets gQueuedCount.
void RenumberQueuePositions(std::size_t location, std::size_t length);
// Renumbers from `location` to the end.
void RenumberQueueFrom(std::size_t location);
// -1, 0 or 1 by queue position.
int CompareItemQueuePositions(std::uint32_t a, std::uint32_t b);
// Takes a queued element out of gQueueOrder and renumbers the rest.
void RemoveFromQueueOrder(const DownloadQueueElement& element);

FinishedFileProof ProofOf(const DownloadQueueElement& element);
// The name a finished download's file has now (renamed on disk, say), as the list and peers show
// it; else the download's own. Lives as long as the element's fields.
std::string_view ShownName(const DownloadQueueElement& element);

// The download's finished file is `file`, as it is now (a download that completed, a file
// filed elsewhere).
void RecordFinishedFile(DownloadQueueElement& element, const std::filesystem::path& file);

// The finished file, following its reference when it was renamed, and trying again the old
// path of one that was lost; none when no file there is proved to be it. Every lookup, the
// windows' and the peers', comes here.
const std::filesystem::path* ResolveItemAlias(DownloadQueueElement& element);

// True for empty text, else when the text is in the name or a mirror URL, ignoring case.
bool ItemMatchesSearchText(const DownloadQueueElement& element, std::string_view text);

// The mirror URLs joined with "\r".
std::string CopyItemURLs(const DownloadQueueElement& element);
// The same without user names and passwords; a URL that is no URL without them is left out.
std::string CopyItemURLsWithoutCredentials(const DownloadQueueElement& element);

// A name for the element from outside: through the one name sanitiser.
void SetElementName(DownloadQueueElement& element, std::string_view name);

}  // namespace zl
