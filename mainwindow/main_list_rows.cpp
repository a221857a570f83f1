/*
 * Resolves a row ID to the live record behind it. ClassifyRow decodes the ID into a key, tries the
 * queue's tables and then the sharing and host tables, and fills the one member of MainListRow
 * that fits the kind. Kind and key are set only once a record is found, so callers can take them
 * as proof that it existed at that moment.
 */
#include "mainwindow/main_list_rows.h"

#include "core/row_ids.h"
#include "core/services.h"
#include "platform/gui/localized_strings.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/host_listing_rows.h"
#include "sharing/received_files.h"

namespace zl {
namespace {

// The result points into the table itself, so it must not be used after the entry is removed.
RendezvousHost* FindRendezvousHost(const std::string& serviceName) {
    const auto found = gRendezvousHosts.find(serviceName);
    return found == gRendezvousHosts.end() ? nullptr : &found->second;
}

// Fills in the record of a key of the sharing and host tables; false when it has gone.
bool FindSharedRecord(const RowKey& key, MainListRow& row) {
    // Uploads and favourites arrive as optional values, the other kinds as pointers; either way an
    // empty result means the record has gone.
    switch (key.kind) {
        case RowKind::kUpload:
            row.upload = Service<SharingRows>().UploadRowValues(key);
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
            row.favourite = CopyFavouriteOfKey(key.id);
            return row.favourite.has_value();
        default:
            return false;
    }
}

// The queue's records and the listings belong to the main thread.
bool FindQueueRecord(const RowKey& key, MainListRow& row) {
    switch (key.kind) {
        case RowKind::kElement:
            row.element = ElementOfKey(key);
            return row.element != nullptr;
        case RowKind::kFolder:
            // Host ID 0 selects the queue's own folders; any other value looks the folder up in
            // that host's listing.
            row.folder =
                key.hostID == 0 ? FindFolder(key.id) : FindListingFolder(key.hostID, key.id);
            return row.folder != nullptr;
        case RowKind::kFilter:
            // The row takes a bare pointer, which does not itself keep the filter alive.
            row.filter = FindFilterNamed(key.name).get();
            return row.filter != nullptr;
        case RowKind::kHistoryDay:
            row.day = FindHistoryDay(key.id);
            return row.day != nullptr;
        default:
            return false;
    }
}

}  // namespace

MainListRow ClassifyRow(gui::ItemID item) {
    const RowKey key = KeyOfRowID(item);
    MainListRow row;
    row.item = item;
    // The two lookups handle different kinds and return false for the rest, so their order does
    // not affect the result.
    if (FindQueueRecord(key, row) || FindSharedRecord(key, row)) {
        row.kind = key.kind;
        row.key = key;
        return row;
    }
    // A fresh row keeps the ID but carries nothing over from the failed lookup.
    MainListRow gone;
    gone.item = item;
    return gone;
}

// Does the full lookup, so a row whose record has gone does not report the kind that its ID
// encodes.
RowKind KindOfRow(gui::ItemID item) {
    return ClassifyRow(item).kind;
}

// Null for other kinds, and also for a Rendezvous row without a connection, so callers must test
// the result.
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

// With a told name "Anna" and a host name "Studio" this gives "Anna @ Studio"; without a told
// name, just "Studio".
std::string ConnectedHostLabel(const ConnectedHost& host) {
    if (const std::optional<std::string> told = ToldNameOf(host)) {
        return FormatString("%@ @ %@", {*told, host.hostName});
    }
    return host.hostName;
}

}  // namespace zl
