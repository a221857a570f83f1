#pragma once

// A main-list row by what it stands for: its kind and a stable identity of its record, so that
// the row is found by one look-up in the table that owns the record, and a record that went
// away is found gone rather than touched. Rows' item IDs stand for keys (core/row_ids.h).

#include <cstdint>
#include <string>

namespace zl {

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

struct RowKey {
    RowKind kind = RowKind::kNone;
    // A download's or folder's UID, a host's ID, a favourite's or upload's key, a history day's
    // key.
    std::uint32_t id = 0;
    // A peer's download or shared folder: its host.
    std::uint32_t hostID = 0;
    // A peer's download: the shared folder it is listed in.
    std::uint32_t folder = 0;
    // A received file's UUID, a Bonjour service name, a filter's name.
    std::string name{};
    auto operator<=>(const RowKey&) const = default;
};

}  // namespace zl
