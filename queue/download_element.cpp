/*
 * Holds the table of downloads, the queue order and the operations that keep the two in step.
 * Elements are found by uid or by row, where a peer's item goes to the host listings instead of
 * the table. Queue positions are derived from gQueueOrder, so a change to the order must be
 * followed by a renumbering, which also refreshes gQueuedCount and the moved rows. Finished files
 * are looked up through ResolveItemAlias, which accepts a file only with proof and updates the
 * element's path and references together. Changes that peers can see mark the queue view.
 */
#include "queue/download_element.h"

#include <time.h>
#include <algorithm>
#include <cctype>
#include <chrono>

#include "core/main_list_changes.h"
#include "core/md5.h"
#include "core/row_ids.h"
#include "core/string_url_helpers.h"
#include "platform/files/file_names.h"
#include "platform/runtime/notification_center.h"
#include "queue/folders.h"
#include "queue/host_listing_rows.h"
#include "queue/queue_file.h"
#include "queue/shared_queue_view.h"

namespace zl {

Guarded<ElementTable> gDownloadElements(kDownloadElementsRank);
std::vector<std::uint32_t> gQueueOrder;
std::int32_t gQueuedCount = 0;
bool gQueueRunning = false;
std::vector<std::uint32_t> gActiveDownloads;
std::int16_t gActiveDownloadCount = 0;
bool gQueueDirty = false;

namespace {

// Seconds from 1970 to 2001, the epoch of absolute time.
constexpr double kAbsoluteTimeEpoch = 978307200.0;

std::uint64_t MonotonicUptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds become nanoseconds: 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

double SystemAbsoluteTime() {
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    // System time counts from 1970 here, so 978307260 seconds become 60.
    return std::chrono::duration<double>(since1970).count() - kAbsoluteTimeEpoch;
}

std::function<std::uint64_t()> gUptimeSource = MonotonicUptime;
std::function<double()> gAbsoluteTimeSource = SystemAbsoluteTime;

std::string Lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

void ResetQueueTables() {
    // Clearing the table destroys the elements, so pointers obtained from FindElement before this
    // call must not be used again.
    gDownloadElements.Lock()->clear();
    gQueueOrder.clear();
    gQueuedCount = 0;
    gQueueRunning = false;
    gActiveDownloads.clear();
    gActiveDownloadCount = 0;
    gQueueDirty = false;
    MarkQueueViewChanged();
}

DownloadQueueElement* FindElement(std::uint32_t uid) {
    // RenumberQueuePositions calls this while it already holds the region, so the region must let
    // its holder enter again.
    return gDownloadElements.With([uid](const ElementTable& elements) {
        const auto found = elements.find(uid);
        return found == elements.end() ? nullptr : found->second.get();
    });
}

DownloadQueueElement* ElementFromRow(std::uintptr_t row) {
    return ElementOfKey(KeyOfRowID(row));
}

DownloadQueueElement* ElementOfKey(const RowKey& key) {
    if (key.kind != RowKind::kElement) {
        return nullptr;
    }
    // Host 0 means this program's own table; any other host needs the folder too, because a peer's
    // uid is unique only on the peer's side.
    return key.hostID == 0 ? FindElement(key.id)
                           : FindListingElement(key.hostID, key.folder, key.id);
}

RowKey RowKeyOf(const DownloadQueueElement& element) {
    // For an own item the host and folder stay 0, which is what sends ElementOfKey back to the
    // table.
    if (!element.flags.Has(ElementFlag::kPeerItem)) {
        return {.kind = RowKind::kElement, .id = element.uid};
    }
    return {.kind = RowKind::kElement,
            .id = element.uid,
            .hostID = element.hostID,
            .folder = element.listingFolder};
}

std::uintptr_t RowOf(const DownloadQueueElement& element) {
    return RowIDOfKey(RowKeyOf(element));
}

void SetUptimeSource(std::function<std::uint64_t()> source) {
    // An empty function restores the real clock; storing it would make the next call throw.
    gUptimeSource = source ? std::move(source) : MonotonicUptime;
}

std::uint32_t NewItemUID() {
    std::uint8_t buffer[12];
    // The up-time is read once and fills the first 8 bytes; only the last 4 change between draws.
    // They start as 0 and then carry the rejected candidate, so each retry hashes different input
    // even with a fixed clock.
    const std::uint64_t uptime = gUptimeSource();
    for (int i = 0; i < 8; ++i) {
        buffer[i] = static_cast<std::uint8_t>(uptime >> (56 - 8 * i));
    }
    std::uint32_t candidate = 0;
    do {
        for (int i = 0; i < 4; ++i) {
            buffer[8 + i] = static_cast<std::uint8_t>(candidate >> (24 - 8 * i));
        }
        const MD5Digest digest =
            MD5Of(std::string_view(reinterpret_cast<const char*>(buffer), sizeof buffer));
        candidate = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                    (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
    } while (gDownloadElements.Lock()->count(candidate) != 0);
    // The uid is not reserved: the region was held only for the test, so the caller must add its
    // element before another uid is drawn.
    return candidate;
}

void SetAbsoluteTimeSource(std::function<double()> source) {
    gAbsoluteTimeSource = source ? std::move(source) : SystemAbsoluteTime;
}

double CurrentAbsoluteTime() {
    return gAbsoluteTimeSource();
}

void MarkQueueDirty() {
    gQueueDirty = true;
    ScheduleQueueSave();     // what the user would miss after a crash reaches the disk soon
    MarkQueueViewChanged();  // all peers see is saved too: no status, no progress
}

void SetElementStatus(DownloadQueueElement& element, ElementStatus status) {
    // An unchanged status posts nothing, which keeps observers from refreshing for no reason.
    if (element.status == status) {
        return;
    }
    // Stored before the post, so that observers reading the element see the new status.
    element.status = status;
    LocalNotificationCenter::Default().Post(kDownloadStateChangedNotification, &element);
}

int CollectItemsWithStatus(ElementStatuses statuses, std::vector<std::uint32_t>* uids,
                           std::vector<DownloadQueueElement*>* elements, std::uint32_t folder) {
    // Outputs are emptied first, so results of an earlier call never mix with these.
    if (uids) {
        uids->clear();
    }
    if (elements) {
        elements->clear();
    }
    int count = 0;
    auto consider = [&](DownloadQueueElement& element) {
        if (!statuses.HasAny(element.status)) {
            return;
        }
        if (uids) {
            uids->push_back(element.uid);
        }
        if (elements) {
            elements->push_back(&element);
        }
        ++count;
    };
    // The elements region is taken before the folders region and both are held for the walk; code
    // that needs both should keep this order.
    const auto all = gDownloadElements.Lock();
    const auto folders = gFolders.Lock();
    const QueueFolder* record = folder != 0 ? FindFolder(folder) : nullptr;
    if (record && record->items) {
        for (const auto& [uid, element] : *record->items) {
            consider(*element);
        }
    } else {
        for (const auto& [uid, element] : *all) {
            consider(*element);
        }
    }
    return count;
}

void RenumberQueuePositions(std::size_t location, std::size_t length) {
    if (length == 0) {
        return;
    }
    // A row shows its position ("Queued (3rd)"): each one that moved is redrawn.
    std::vector<std::uintptr_t> moved;
    {
        const auto elements = gDownloadElements.Lock();
        // Positions are 1-based: location 2 and length 3 give positions 3, 4 and 5 when all three
        // elements are queued.
        std::int32_t position = static_cast<std::int32_t>(location) + 1;
        const std::size_t end = std::min(location + length, gQueueOrder.size());
        for (std::size_t index = location; index < end; ++index) {
            DownloadQueueElement* element = FindElement(gQueueOrder[index]);
            // A uid without an element, or one not queued, uses up no position: if the second of
            // three is not queued, the first gets 1 and the third gets 2. Index and position can
            // then differ, which RemoveFromQueueOrder allows for.
            if (element && element->status == ElementStatus::kQueued) {
                if (element->queuePosition != position) {
                    moved.push_back(RowOf(*element));
                }
                element->queuePosition = position++;
            }
        }
    }
    gQueuedCount = static_cast<std::int32_t>(gQueueOrder.size());
    // Posted after the region is released, with row ids rather than element pointers.
    if (!moved.empty()) {
        PostMainListChange(MainListChange::RowsChanged(std::move(moved)));
    }
}

void RenumberQueueFrom(std::size_t location) {
    if (location < gQueueOrder.size()) {
        RenumberQueuePositions(location, gQueueOrder.size() - location);
    }
    // Needed when the last entry was removed: with 2 entries left and location 2 nothing is
    // renumbered, yet the count must still drop to 2.
    gQueuedCount = static_cast<std::int32_t>(gQueueOrder.size());
}

int CompareItemQueuePositions(std::uint32_t a, std::uint32_t b) {
    const DownloadQueueElement* first = FindElement(a);
    const DownloadQueueElement* second = FindElement(b);
    // A uid without an element counts as position 0 and so sorts before the queued ones.
    const std::int32_t left = first ? first->queuePosition : 0;
    const std::int32_t right = second ? second->queuePosition : 0;
    return left < right ? -1 : (left > right ? 1 : 0);
}

void RemoveFromQueueOrder(const DownloadQueueElement& element) {
    const auto elements = gDownloadElements.Lock();
    // Position 3 is looked for at index 2; position 0 is raised to index 0, and the uid test below
    // decides whether the guess holds.
    std::size_t index = static_cast<std::size_t>(std::max(element.queuePosition - 1, 0));
    if (index >= gQueueOrder.size() || gQueueOrder[index] != element.uid) {
        // A position out of step with the order must not take out another element.
        const auto found = std::find(gQueueOrder.begin(), gQueueOrder.end(), element.uid);
        if (found == gQueueOrder.end()) {
            // An element that is not in the order leaves the order, the positions and the count
            // untouched.
            return;
        }
        index = static_cast<std::size_t>(found - gQueueOrder.begin());
    }
    gQueueOrder.erase(gQueueOrder.begin() + static_cast<std::ptrdiff_t>(index));
    // Entries before the removed one keep their places, so numbering restarts at its index.
    RenumberQueueFrom(index);
}

FinishedFileProof ProofOf(const DownloadQueueElement& element) {
    // A download sent without a length kept its size unknown; its bytes done are its file's.
    return {element.completeStamp, element.fileSize > 0 ? element.fileSize : element.progress};
}

std::string_view ShownName(const DownloadQueueElement& element) {
    if (element.completeURL) {
        const std::string_view path = element.completeURL->native();
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is taken. A
        // path ending in a slash leaves an empty name, and the download's own is used.
        const std::string_view fileName = path.substr(path.rfind('/') + 1);
        if (!fileName.empty()) {
            return fileName;
        }
    }
    return element.name;
}

void RecordFinishedFile(DownloadQueueElement& element, const std::filesystem::path& file) {
    // Reference, stamp and path are replaced together, since later lookups check the path against
    // the stamp. Neither a save nor a view change is requested here.
    element.completeFile = FileRef::Create(file);
    element.completeStamp = FileStamp::Of(file);
    element.lostFile.reset();
    element.completeURL = file;
}

namespace {

// A reference of an earlier build, proved by its size, is proved by all of its file's stamp
// (the one read when it was proved) from now on, on the peers' side too.
void StampProvedFile(DownloadQueueElement& element, const FileStamp& proved) {
    if (!element.completeStamp) {
        element.completeStamp = proved;
        MarkQueueViewChanged();
    }
}

// The one place where a lookup finds a finished file at a new place, finds it gone or finds it
// back. Peers see a change only when the path did change.
void SetFoundFile(DownloadQueueElement& element, std::optional<FileRef> reference,
                  std::optional<std::filesystem::path> found,
                  const std::optional<FileStamp>& proved) {
    // Exactly one side keeps the reference: completeFile when the file was found, lostFile when
    // not. A found path must come with its proof, which is dereferenced here.
    if (found) {
        element.completeFile = std::move(reference);
        element.lostFile.reset();
        StampProvedFile(element, *proved);
    } else {
        element.completeFile.reset();
        element.lostFile = std::move(reference);
    }
    // The comparison covers the empty case as well, so losing the path or getting it back counts
    // as a change, while finding it in the same place does not.
    if (element.completeURL != found) {
        element.completeURL = std::move(found);
        MarkQueueViewChanged();
    }
}

}  // namespace

const std::filesystem::path* ResolveItemAlias(DownloadQueueElement& element) {
    const FinishedFileProof proof = ProofOf(element);
    if (element.completeURL) {
        // The recorded path is tried first; when it is proved, the reference need not be resolved
        // at all.
        if (const std::optional<FileStamp> proved = proof.Check(*element.completeURL)) {
            StampProvedFile(element, *proved);
            return &*element.completeURL;
        }
    } else if (!element.completeFile && element.lostFile &&
               !proof.Proves(element.lostFile->Path())) {
        return nullptr;  // a lost file is looked for at its old path only, not in its folder
    }
    // A moved-from optional still holds a value, so both fields are unreliable until SetFoundFile
    // rewrites them; do not return between here and that call. When both are present, completeFile
    // is the one used.
    std::optional<FileRef> reference =
        element.completeFile ? std::move(element.completeFile) : std::move(element.lostFile);
    std::optional<std::filesystem::path> found;
    std::optional<FileStamp> proved;
    if (reference) {
        std::filesystem::path where;
        const auto isTheFile = [&](const std::filesystem::path& file) {
            // Each test overwrites the proof, so it ends as the stamp of the last file tested, or
            // none if that one failed.
            proved = proof.Check(file);
            return proved.has_value();
        };
        if (reference->Resolve(where, nullptr, isTheFile) == noErr && proved) {
            found = std::move(where);
        }
    }
    SetFoundFile(element, std::move(reference), std::move(found), proved);
    // The pointer leads into the element and holds only until completeURL is next changed or the
    // element is removed.
    return element.completeURL ? &*element.completeURL : nullptr;
}

bool ItemMatchesSearchText(const DownloadQueueElement& element, std::string_view text) {
    if (text.empty()) {
        return true;
    }
    const std::string wanted = Lowered(text);
    if (Lowered(element.name).find(wanted) != std::string::npos) {
        return true;
    }
    // One matching mirror is enough, so text from a host name also finds the download.
    return std::any_of(element.mirrors.begin(), element.mirrors.end(), [&](const Mirror& mirror) {
        return Lowered(mirror.url.Text()).find(wanted) != std::string::npos;
    });
}

std::string CopyItemURLs(const DownloadQueueElement& element) {
    std::string joined;
    for (const Mirror& mirror : element.mirrors) {
        if (!joined.empty()) {
            joined += '\r';
        }
        joined += mirror.url.Text();
    }
    return joined;
}

std::string CopyItemURLsWithoutCredentials(const DownloadQueueElement& element) {
    std::string joined;
    for (const Mirror& mirror : element.mirrors) {
        // Dropped URLs are skipped before the separator is added: if the second of three is
        // dropped, the first and third are joined by a single "\r".
        const auto shortened = CopyURLWithoutUserInfo(mirror.url);
        if (!shortened) {
            continue;
        }
        if (!joined.empty()) {
            joined += '\r';
        }
        joined += *shortened;
    }
    return joined;
}

void SetElementName(DownloadQueueElement& element, std::string_view name) {
    element.name = SanitizeFileName(name);
}

}  // namespace zl
