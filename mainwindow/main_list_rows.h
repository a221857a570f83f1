#pragma once

// What a main-list row stands for. Rows are item IDs: addresses of the records of the queue,
// sharing and host tables. Each row has a key (core/row_key.h), worked out once from its record
// as the row enters the list and kept by the list with the row; the row is then found by one
// look-up of its key in the table that owns it. A row whose record has gone is recognised as
// nothing.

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

// The four bytes a tagged record begins with; 0 for no row. Only for a row known to be a
// tagged record: the host tables' records carry no tag.
FourCharCode RecordTag(gui::ItemID item);

// The key of the record behind an item ID, found by probing the tables that own rows; kind
// kNone when no record stands behind it. Main thread; for a row entering the list.
RowKey KeyOfRecord(gui::ItemID item);

// Main thread. The row as its key finds it; kind kNone when its record has gone.
MainListRow RowOfKey(const RowKey& key, gui::ItemID item);
// By the key the main list keeps with the row, else (a row outside the main list) by its record.
MainListRow ClassifyRow(gui::ItemID item);
RowKind KindOfRow(gui::ItemID item);
// The kind of a row of that list by the key it keeps, else by its record's tag alone.
RowKind KindOfListRow(const gui::ListControl& list, gui::ItemID item);

// The list whose rows' keys ClassifyRow reads; the queue window's main list sets it while it
// lives (none: every row is probed).
void SetKeyedMainList(const gui::ListControl* list);
// Unsets the list if it is the one set.
void ForgetKeyedMainList(const gui::ListControl* list);
// The key kept with a row of that list; none for a row outside it.
const RowKey* KeptRowKey(const gui::ListControl& list, gui::ItemID item);

// The connected host behind a 'Root' row, or behind a 'Rndz' row that has one.
std::shared_ptr<ConnectedHost> ConnectedHostOfRow(const MainListRow& row);

// The rows that count as items of the footer's count: downloads, favourites, uploads, received
// files.
bool IsCountedRow(RowKind kind);

// The row again when a record of the same key still stands behind the same item ID; kind kNone
// when it has gone (or another record took its address).
MainListRow Recheck(const RowKey& key, gui::ItemID item);

// The texts the host rows show: "%@ @ %@" of display and host name, or the host name.
std::string ConnectedHostLabel(const ConnectedHost& host);

}  // namespace zl
