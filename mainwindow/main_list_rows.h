#pragma once

// What a main-list row stands for. Rows are item IDs: addresses of the records of the queue,
// sharing and host tables. A row is recognised by finding its record in the table that owns it
// (the host tables' records carry no tag), else by the tag its record begins with, so a row
// whose record has gone is recognised as nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/host_tables.h"
#include "core/seams/sharing.h"
#include "platform/gui/list_control.h"

namespace zl {

struct DownloadQueueElement;
struct DownloadFilter;
struct HistoryDay;
struct QueueFolder;
class ZLReceivedFile;

enum class RowKind {
    kNone,
    kElement,       // 'Elem'
    kUpload,        // 'Uplo'
    kReceivedFile,  // 'Recv'
    kFolder,        // 'Fold'
    kFilter,        // 'Filt'
    kHistoryDay,    // 'Hist'
    kHost,          // 'Root': a computer connected by address
    kRendezvous,    // 'Rndz': a Bonjour computer
    kFavourite,     // 'Fav!'
};

struct MainListRow {
    RowKind kind = RowKind::kNone;
    gui::ItemID item = gui::kNoItem;
    DownloadQueueElement* element = nullptr;
    ZLReceivedFile* receivedFile = nullptr;
    std::optional<SharingRows::UploadRow> upload;
    QueueFolder* folder = nullptr;
    DownloadFilter* filter = nullptr;
    HistoryDay* day = nullptr;
    ConnectedHost* host = nullptr;
    RendezvousHost* rendezvous = nullptr;
    Favourite* favourite = nullptr;
};

// The four bytes a tagged record begins with; 0 for no row. Only for a row known to be a
// tagged record: the host tables' records carry no tag.
FourCharCode RecordTag(gui::ItemID item);

// Main thread.
MainListRow ClassifyRow(gui::ItemID item);
RowKind KindOfRow(gui::ItemID item);

// The connected host behind a 'Root' row, or behind a 'Rndz' row that has one.
std::shared_ptr<ConnectedHost> ConnectedHostOfRow(const MainListRow& row);

// The rows that count as items of the footer's count: downloads, favourites, uploads, received
// files.
bool IsCountedRow(RowKind kind);

// A row held across a click by its record's identity, so that a record that went away (or whose
// address another record took) is found gone rather than touched.
struct HeldRow {
    RowKind kind = RowKind::kNone;
    gui::ItemID item = gui::kNoItem;
    std::uint32_t elementUID = 0;
    std::uint32_t hostID = 0;  // a peer's item: its host
    std::string identifier;    // a received file's UUID, an upload's identifier
};
HeldRow HoldRow(const MainListRow& row);
// The row again when the same record still stands behind it; kind kNone when it has gone.
MainListRow Recheck(const HeldRow& held);

// The texts the host rows show: "%@ @ %@" of display and host name, or the host name.
std::string ConnectedHostLabel(const ConnectedHost& host);

}  // namespace zl
