/*
 * Turns a connected computer's listing into folder and item records that the list can show as
 * rows, and owns those records while the host row is open. MakeHostListingRows copies the listing
 * under the host's lock into a Listing kept by host row; ListingFolderItemRows and the Find
 * functions then work on these copies without the lock. ReleaseHostListingRows frees them, and
 * making the rows again replaces them; pointers to the old records end there.
 */
#include "queue/host_listing_rows.h"

#include <map>
#include <memory>

#include "core/host_tables.h"
#include "queue/download_element.h"
#include "queue/folders.h"

namespace zl {
namespace {

constexpr std::uint32_t kListingFolderOpen = 0x2;
// Seconds from 1904 to 2001: 2082844800 up to 1970 and 978307200 from there.
constexpr double kAbsoluteFrom1904 = 3061152000.0;

// Owns the records. The folders' item maps point to records in `items`, so both must go together;
// through unique_ptr the records stay where they are while the vectors grow or the Listing is
// moved.
struct Listing {
    std::vector<std::unique_ptr<QueueFolder>> folders;
    std::vector<std::unique_ptr<DownloadQueueElement>> items;
};

std::map<std::uintptr_t, Listing>& Listings() {
    static std::map<std::uintptr_t, Listing> listings;
    return listings;
}

// 0 is kept as 0 instead of becoming a date in 1904; 3061152060 gives 60, one minute into 2001.
double AbsoluteFrom1904(std::uint32_t seconds) {
    return seconds == 0 ? 0 : static_cast<double>(seconds) - kAbsoluteFrom1904;
}

std::unique_ptr<DownloadQueueElement> ItemRecord(std::uint32_t hostID, const RemoteItem& item) {
    auto element = std::make_unique<DownloadQueueElement>();
    element->hostID = hostID;
    element->uid = item.uid;
    element->name = item.name;
    for (const std::string& text : item.urls) {
        // A URL that does not parse is left out, so an item may end up without mirrors; the
        // referer goes onto each mirror that is kept.
        if (auto url = Url::Parse(text)) {
            Mirror mirror{*url, {}};
            if (item.referer) {
                mirror.attributes[std::string(kMirrorRefererKey)] = Value::String(*item.referer);
            }
            element->mirrors.push_back(std::move(mirror));
        }
    }
    element->fileSize = item.fileSize;
    element->downloadCount = item.downloadCount;
    element->connections = item.connections;
    element->startDate = AbsoluteFrom1904(item.startDate);
    element->endDate = AbsoluteFrom1904(item.endDate);
    const bool complete = item.flags & kRemoteItemCompleteFlag;
    element->status = complete ? ElementStatus::kFinished : ElementStatus{};
    element->progress = complete ? item.fileSize : 0;
    element->flags.Set(ElementFlag::kPeerItem);
    if (item.flags & kRemoteItemFetchableFlag) {
        element->flags.Set(ElementFlag::kPeerAllowsFetch);
    }
    if (item.flags & kRemoteItemOwnURLFlag) {
        element->flags.Set(ElementFlag::kPeerOwnURL);
    }
    return element;
}

}  // namespace

std::vector<std::uintptr_t> MakeHostListingRows(std::uintptr_t hostRow, ConnectedHost& host) {
    Listing listing;
    std::vector<std::uintptr_t> rows;
    {
        const RegionGuard guard(host.lock);
        for (const auto& [uid, remote] : host.folders) {
            auto folder = std::make_unique<QueueFolder>();
            folder->hostID = host.hostID;
            folder->uid = uid;
            folder->name = remote.name;
            folder->flags = remote.flags;
            // Set even for a folder without items: the lookups take an unset optional as having no
            // item list.
            folder->items.emplace();
            for (const auto& [itemUID, item] : remote.items) {
                listing.items.push_back(ItemRecord(host.hostID, item));
                listing.items.back()->listingFolder = uid;
                folder->items->emplace(itemUID, listing.items.back().get());
            }
            rows.push_back(RowOf(*folder));
            listing.folders.push_back(std::move(folder));
        }
    }
    // Stored after the lock is released; the assignment destroys the records of an earlier opening
    // of this row.
    Listings()[hostRow] = std::move(listing);
    return rows;
}

std::vector<std::uintptr_t> ListingFolderItemRows(const QueueFolder& folder,
                                                  std::string_view search) {
    std::vector<std::uintptr_t> rows;
    if (folder.items) {
        for (const auto& [uid, element] : *folder.items) {
            if (ItemMatchesSearchText(*element, search)) {
                rows.push_back(RowOf(*element));
            }
        }
    }
    return rows;
}

bool IsListingFolderOpen(const QueueFolder& folder) {
    return folder.flags & kListingFolderOpen;
}

void MarkListingFolderOpen(QueueFolder& folder, bool open) {
    const auto mark = [open](std::uint32_t& flags) {
        flags = open ? flags | kListingFolderOpen : flags & ~kListingFolderOpen;
    };
    mark(folder.flags);
    // The record goes with its rows, while the host's copy gives the flags at the next opening, so
    // both are marked. When the host is not found, just the record changes.
    if (const auto host = FindConnectedHost(folder.hostID)) {
        const RegionGuard guard(host->lock);
        if (const auto found = host->folders.find(folder.uid); found != host->folders.end()) {
            mark(found->second.flags);
        }
    }
}

void ReleaseHostListingRows(std::uintptr_t hostRow) {
    Listings().erase(hostRow);
}

DownloadQueueElement* FindListingElement(std::uint32_t hostID, std::uint32_t folderUID,
                                         std::uint32_t uid) {
    const QueueFolder* folder = FindListingFolder(hostID, folderUID);
    if (!folder || !folder->items) {
        return nullptr;
    }
    const auto found = folder->items->find(uid);
    return found == folder->items->end() ? nullptr : found->second;
}

// Walks the listings in the order of their row values and takes the first match, so with one host
// open under two rows the record under the lower value is found.
QueueFolder* FindListingFolder(std::uint32_t hostID, std::uint32_t uid) {
    for (auto& [row, listing] : Listings()) {
        for (auto& folder : listing.folders) {
            if (folder->hostID == hostID && folder->uid == uid) {
                return folder.get();
            }
        }
    }
    return nullptr;
}

}  // namespace zl
