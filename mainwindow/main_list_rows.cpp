#include "mainwindow/main_list_rows.h"

#include <any>
#include <cstring>

#include "core/services.h"
#include "mainwindow/main_list_host_rows.h"
#include "platform/gui/localized_strings.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "sharing/received_files.h"

namespace zl {
namespace {

const gui::ListControl* gKeyedList = nullptr;

RowKey KeyOfHostRecord(gui::ItemID item) {
    if (const auto key = gFavourites.With([&](const FavouriteTable& table) {
            for (const auto& [name, entry] : table) {
                if (RowID(&entry) == item) {
                    return entry.key;
                }
            }
            return std::uint32_t{0};
        })) {
        return {.kind = RowKind::kFavourite, .id = key};
    }
    for (const auto& [name, entry] : gRendezvousHosts) {
        if (RowID(&entry) == item) {
            return {.kind = RowKind::kRendezvous, .name = name};
        }
    }
    if (const auto hostID = gConnectedHosts.With([&](const ConnectedHostTable& table) {
            for (const auto& [id, entry] : table) {
                if (RowID(entry.get()) == item) {
                    return std::optional<std::uint32_t>(id);
                }
            }
            return std::optional<std::uint32_t>();
        })) {
        return {.kind = RowKind::kHost, .id = *hostID};
    }
    return {};
}

RowKey KeyOfSharingRecord(gui::ItemID item) {
    if (const auto file = ReceivedFileOfRow(item)) {
        return {.kind = RowKind::kReceivedFile, .name = file->UIDString()};
    }
    if (auto upload = Service<SharingRows>().UploadRowValues(item)) {
        return {.kind = RowKind::kUpload, .name = upload->identifier};
    }
    return {};
}

RowKind KindOfTag(FourCharCode tag) {
    switch (tag) {
        case kElementTag:
            return RowKind::kElement;
        case kFolderTag:
            return RowKind::kFolder;
        case kFilterTag:
            return RowKind::kFilter;
        case kHistoryDayTag:
            return RowKind::kHistoryDay;
        default:
            return RowKind::kNone;
    }
}

RowKey KeyOfTaggedRecord(gui::ItemID item) {
    switch (KindOfTag(RecordTag(item))) {
        case RowKind::kElement: {
            const auto& element = *reinterpret_cast<const DownloadQueueElement*>(item);
            const bool peer = element.flags.Has(ElementFlag::kPeerItem);
            return {
                .kind = RowKind::kElement, .id = element.uid, .hostID = peer ? element.hostID : 0};
        }
        case RowKind::kFolder: {
            const auto& folder = *reinterpret_cast<const QueueFolder*>(item);
            return {.kind = RowKind::kFolder, .id = folder.uid, .hostID = folder.hostID};
        }
        case RowKind::kFilter:
            return {.kind = RowKind::kFilter,
                    .name = reinterpret_cast<const DownloadFilter*>(item)->name};
        case RowKind::kHistoryDay:
            return {.kind = RowKind::kHistoryDay,
                    .id = reinterpret_cast<const HistoryDay*>(item)->dayKey};
        default:
            return {};
    }
}

std::optional<Favourite> CopyFavourite(std::uint32_t key) {
    return gFavourites.With([&](const FavouriteTable& table) -> std::optional<Favourite> {
        for (const auto& [name, entry] : table) {
            if (entry.key == key) {
                return entry;
            }
        }
        return std::nullopt;
    });
}

RendezvousHost* FindRendezvousHost(const std::string& serviceName) {
    const auto found = gRendezvousHosts.find(serviceName);
    return found == gRendezvousHosts.end() ? nullptr : &found->second;
}

// Fills in the record of a key of the sharing and host tables; false when it has gone.
bool FindSharedRecord(const RowKey& key, MainListRow& row) {
    switch (key.kind) {
        case RowKind::kUpload:
            row.upload = Service<SharingRows>().UploadRowValues(row.item);
            return row.upload.has_value();
        case RowKind::kReceivedFile:
            row.receivedFile = HoldReceivedFile(key.name);
            return row.receivedFile != nullptr;
        case RowKind::kHost:
            row.host = FindConnectedHost(key.id);
            return row.host != nullptr;
        case RowKind::kRendezvous:
            row.rendezvous = FindRendezvousHost(key.name);
            return row.rendezvous != nullptr;
        case RowKind::kFavourite:
            row.favourite = CopyFavourite(key.id);
            return row.favourite.has_value();
        default:
            return false;
    }
}

// The queue's records belong to the main thread and leave the list before they go.
bool FindQueueRecord(const RowKey& key, MainListRow& row) {
    switch (key.kind) {
        case RowKind::kElement:
            row.element = reinterpret_cast<DownloadQueueElement*>(row.item);
            return true;
        case RowKind::kFolder:
            row.folder = reinterpret_cast<QueueFolder*>(row.item);
            return true;
        case RowKind::kFilter:
            row.filter = reinterpret_cast<DownloadFilter*>(row.item);
            return true;
        case RowKind::kHistoryDay:
            row.day = reinterpret_cast<HistoryDay*>(row.item);
            return true;
        default:
            return false;
    }
}

}  // namespace

FourCharCode RecordTag(gui::ItemID item) {
    FourCharCode tag = 0;
    if (item != gui::kNoItem) {
        std::memcpy(&tag, reinterpret_cast<const void*>(item), sizeof tag);
    }
    return tag;
}

RowKey KeyOfRecord(gui::ItemID item) {
    if (item == gui::kNoItem) {
        return {};
    }
    // The untagged records first: their first bytes are no tag.
    RowKey key = KeyOfHostRecord(item);
    if (key.kind == RowKind::kNone) {
        key = KeyOfSharingRecord(item);
    }
    return key.kind == RowKind::kNone ? KeyOfTaggedRecord(item) : key;
}

RowKind KindOfListRow(const gui::ListControl& list, gui::ItemID item) {
    if (const RowKey* kept = KeptRowKey(list, item)) {
        return RowOfKey(*kept, item).kind;
    }
    if (item == gui::kNoItem) {
        return RowKind::kNone;
    }
    RowKind kind = KeyOfHostRecord(item).kind;
    if (kind == RowKind::kNone) {
        kind = KeyOfSharingRecord(item).kind;
    }
    return kind == RowKind::kNone ? KindOfTag(RecordTag(item)) : kind;
}

MainListRow RowOfKey(const RowKey& key, gui::ItemID item) {
    MainListRow row;
    row.item = item;
    if (item == gui::kNoItem) {
        return row;
    }
    if (FindQueueRecord(key, row) || FindSharedRecord(key, row)) {
        row.kind = key.kind;
        row.key = key;
        return row;
    }
    MainListRow gone;
    gone.item = item;
    return gone;
}

void SetKeyedMainList(const gui::ListControl* list) {
    gKeyedList = list;
}

void ForgetKeyedMainList(const gui::ListControl* list) {
    if (gKeyedList == list) {
        gKeyedList = nullptr;
    }
}

const RowKey* KeptRowKey(const gui::ListControl& list, gui::ItemID item) {
    const std::any* key = list.ItemKey(item);
    return key ? std::any_cast<RowKey>(key) : nullptr;
}

MainListRow ClassifyRow(gui::ItemID item) {
    const RowKey* kept = gKeyedList ? KeptRowKey(*gKeyedList, item) : nullptr;
    return RowOfKey(kept ? *kept : KeyOfRecord(item), item);
}

RowKind KindOfRow(gui::ItemID item) {
    return ClassifyRow(item).kind;
}

std::shared_ptr<ConnectedHost> ConnectedHostOfRow(const MainListRow& row) {
    if (row.kind == RowKind::kRendezvous) {
        return row.rendezvous ? row.rendezvous->connectedHost : nullptr;
    }
    return row.kind == RowKind::kHost ? row.host : nullptr;
}

bool IsCountedRow(RowKind kind) {
    return kind == RowKind::kElement || kind == RowKind::kFavourite || kind == RowKind::kUpload ||
           kind == RowKind::kReceivedFile;
}

MainListRow Recheck(const RowKey& key, gui::ItemID item) {
    MainListRow gone;
    gone.item = item;
    switch (key.kind) {
        case RowKind::kElement: {
            DownloadQueueElement* element =
                key.hostID == 0 ? FindElement(key.id) : FindListingElement(key.hostID, key.id);
            return element && RowOf(*element) == item ? RowOfKey(key, item) : gone;
        }
        case RowKind::kReceivedFile: {
            const std::shared_ptr<ZLReceivedFile> file = HoldReceivedFile(key.name);
            return file && file->RowID() == item ? RowOfKey(key, item) : gone;
        }
        case RowKind::kUpload: {
            MainListRow row = RowOfKey(key, item);
            return row.upload && row.upload->identifier == key.name ? row : gone;
        }
        default:
            return gone;
    }
}

std::string ConnectedHostLabel(const ConnectedHost& host) {
    if (host.displayName) {
        return FormatString("%@ @ %@", {*host.displayName, host.hostName});
    }
    return host.hostName;
}

}  // namespace zl
