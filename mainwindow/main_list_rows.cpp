#include "mainwindow/main_list_rows.h"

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

bool FindHostRecord(gui::ItemID item, MainListRow& row) {
    if (Favourite* favourite = gFavourites.With([&](FavouriteTable& table) -> Favourite* {
            for (auto& [name, entry] : table) {
                if (RowID(&entry) == item) {
                    return &entry;
                }
            }
            return nullptr;
        })) {
        row.kind = RowKind::kFavourite;
        row.favourite = favourite;
        return true;
    }
    for (auto& [name, entry] : gRendezvousHosts) {
        if (RowID(&entry) == item) {
            row.kind = RowKind::kRendezvous;
            row.rendezvous = &entry;
            return true;
        }
    }
    if (ConnectedHost* host = gConnectedHosts.With([&](ConnectedHostTable& table) {
            for (auto& [id, entry] : table) {
                if (RowID(entry.get()) == item) {
                    return entry.get();
                }
            }
            return static_cast<ConnectedHost*>(nullptr);
        })) {
        row.kind = RowKind::kHost;
        row.host = host;
        return true;
    }
    return false;
}

bool FindSharingRecord(gui::ItemID item, MainListRow& row) {
    if (ZLReceivedFile* file = ReceivedFileOfRow(item)) {
        row.kind = RowKind::kReceivedFile;
        row.receivedFile = file;
        return true;
    }
    if (auto upload = Service<SharingRows>().UploadRowValues(item)) {
        row.kind = RowKind::kUpload;
        row.upload = std::move(upload);
        return true;
    }
    return false;
}

void ReadTag(gui::ItemID item, MainListRow& row) {
    switch (RecordTag(item)) {
        case kElementTag:
            row.kind = RowKind::kElement;
            row.element = reinterpret_cast<DownloadQueueElement*>(item);
            break;
        case kFolderTag:
            row.kind = RowKind::kFolder;
            row.folder = reinterpret_cast<QueueFolder*>(item);
            break;
        case kFilterTag:
            row.kind = RowKind::kFilter;
            row.filter = reinterpret_cast<DownloadFilter*>(item);
            break;
        case kHistoryDayTag:
            row.kind = RowKind::kHistoryDay;
            row.day = reinterpret_cast<HistoryDay*>(item);
            break;
        default:
            break;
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

std::shared_ptr<ConnectedHost> ConnectedHostOfRow(const MainListRow& row) {
    if (row.kind == RowKind::kRendezvous) {
        return row.rendezvous ? row.rendezvous->connectedHost : nullptr;
    }
    if (row.kind != RowKind::kHost || !row.host) {
        return nullptr;
    }
    return FindConnectedHost(row.host->hostID);
}

MainListRow ClassifyRow(gui::ItemID item) {
    MainListRow row;
    row.item = item;
    if (item == gui::kNoItem) {
        return row;
    }
    // The untagged records first: their first bytes are no tag.
    if (!FindHostRecord(item, row) && !FindSharingRecord(item, row)) {
        ReadTag(item, row);
    }
    return row;
}

RowKind KindOfRow(gui::ItemID item) {
    return ClassifyRow(item).kind;
}

bool IsCountedRow(RowKind kind) {
    return kind == RowKind::kElement || kind == RowKind::kFavourite || kind == RowKind::kUpload ||
           kind == RowKind::kReceivedFile;
}

HeldRow HoldRow(const MainListRow& row) {
    HeldRow held;
    held.kind = row.kind;
    held.item = row.item;
    if (row.element) {
        held.elementUID = row.element->uid;
        if (row.element->flags.Has(ElementFlag::kPeerItem)) {
            held.hostID = row.element->hostID;
        }
    } else if (row.receivedFile) {
        held.identifier = row.receivedFile->UIDString();
    } else if (row.upload) {
        held.identifier = row.upload->identifier;
    }
    return held;
}

MainListRow Recheck(const HeldRow& held) {
    MainListRow gone;
    gone.item = held.item;
    switch (held.kind) {
        case RowKind::kElement: {
            DownloadQueueElement* element = held.hostID == 0
                                                ? FindElement(held.elementUID)
                                                : FindListingElement(held.hostID, held.elementUID);
            return element && RowOf(*element) == held.item ? ClassifyRow(held.item) : gone;
        }
        case RowKind::kReceivedFile: {
            const ZLReceivedFile* file = FindReceivedFileByUUID(held.identifier);
            return file && file->RowID() == held.item ? ClassifyRow(held.item) : gone;
        }
        case RowKind::kUpload: {
            MainListRow row = ClassifyRow(held.item);
            return row.upload && row.upload->identifier == held.identifier ? row : gone;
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
