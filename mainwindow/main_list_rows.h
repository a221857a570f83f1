#pragma once

// What a main-list row stands for. A row's item ID stands for a key (core/row_ids.h): its kind
// and the stable identity of its record, which is found by one look-up of the key in the table
// that owns it. A row whose record has gone is recognised as nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/host_tables.h"
#include "core/row_key.h"
#include "core/seams/sharing.h"
#include "platform/gui/list_control.h"

namespace zl {

struct DownloadQueueElement;
struct DownloadFilter;
struct HistoryDay;
struct QueueFolder;
class ZLReceivedFile;

// The tables' records a row shows. Records of tables that other threads reach are held (hosts,
// received files) or copied (uploads, favourites) under their table's lock; the queue's records
// and the Bonjour entries belong to the main thread.
struct MainListRow {
    RowKind kind = RowKind::kNone;
    gui::ItemID item = gui::kNoItem;
    RowKey key;
    DownloadQueueElement* element = nullptr;
    std::shared_ptr<ZLReceivedFile> receivedFile;
    std::optional<SharingRows::UploadRow> upload;
    QueueFolder* folder = nullptr;
    DownloadFilter* filter = nullptr;
    HistoryDay* day = nullptr;
    std::shared_ptr<ConnectedHost> host;
    RendezvousHost* rendezvous = nullptr;
    std::optional<Favourite> favourite;
};

// Main thread. The row by the key its item ID stands for; kind kNone when its record has gone.
MainListRow ClassifyRow(gui::ItemID item);
RowKind KindOfRow(gui::ItemID item);

// The connected host behind a 'Root' row, or behind a 'Rndz' row that has one.
std::shared_ptr<ConnectedHost> ConnectedHostOfRow(const MainListRow& row);

// The rows that count as items of the footer's count: downloads, favourites, uploads, received
// files.
bool IsCountedRow(RowKind kind);

// The texts the host rows show: "%@ @ %@" of display and host name, or the host name.
std::string ConnectedHostLabel(const ConnectedHost& host);

}  // namespace zl
