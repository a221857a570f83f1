#pragma once

// The sidebar's rows: the fixed rows, the two separators, host and folder rows, their order, the
// classes that decide which selections are allowed, and the row-array edits that keep the
// sections in shape. The array always reads: the fixed rows that exist; the host separator and
// the host rows in label order, when there are hosts; the folder separator and the folder rows
// (shared first, then by label), when there are folders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mainwindow/icon_ids.h"
#include "mainwindow/source_list_rows.h"

namespace zl {

inline constexpr std::uint32_t kHostsSeparatorRow = 1000;
inline constexpr std::uint32_t kFoldersSeparatorRow = 1001;

RowRef CreateMyDownloadsRow();
RowRef CreateMyUploadsRow();
RowRef CreateReceivedFilesRow();
RowRef CreateMyServersRow();
RowRef CreateMyFiltersRow();
RowRef CreateHistoryRow();
RowRef CreateHostsSeparatorRow();
RowRef CreateFoldersSeparatorRow();
RowRef CreateHostRow(std::uint32_t identifier, std::string label, bool rendezvous);
// None when the folders table has no record for the UID.
RowRef CreateFolderRow(std::uint32_t uid);
SourceListIcon FolderRowIcon(bool shared);
SourceListIcon HostRowIcon(bool rendezvous);

// Negative, 0 or positive, as a sort comparator.
int CompareHostRows(const ZLCustomListRow& a, const ZLCustomListRow& b);
int CompareFolderRows(const ZLCustomListRow& a, const ZLCustomListRow& b);

bool IsFixedSidebarRow(std::uint32_t identifier);
bool IsHostSidebarRow(std::uint32_t identifier);

// What a set of rows holds, for the selection rules.
struct SidebarRowClasses {
    bool folder = false;
    bool host = false;
    bool other = false;
    std::uint64_t fixed = 0;  // bit n: the fixed row n
};
void ClassifySidebarRow(const ZLCustomListRow& row, SidebarRowClasses& classes);
// Exactly one fixed row; user folders with or without My Downloads; or hosts.
bool IsSidebarSelectionAllowed(const RowSet& proposed);

// Edits of a row array; each returns the new array.
RowArray InsertHostRowIntoArray(const RowArray& rows, const RowRef& row);
RowArray InsertFolderRowIntoArray(const RowArray& rows, const RowRef& row);
// None when no row has the identifier. Takes with it a separator left without rows.
std::optional<RowArray> RemoveRowFromArray(const RowArray& rows, std::uint32_t identifier);
RowArray SortFolderRowsOfArray(const RowArray& rows);

// One optional fixed row and whether its setting shows it.
struct FixedRowSwitch {
    std::uint32_t container = 0;
    bool shown = false;
    RowRef (*create)() = nullptr;
};
// The five optional fixed rows (My Uploads, Received Files, My Servers, My Filters, History), in
// their order, with the settings given.
std::vector<FixedRowSwitch> OptionalFixedRows(bool uploads, bool receivedFiles, bool servers,
                                              bool filters, bool history);
struct FixedRowsEdit {
    RowArray rows;
    std::vector<std::uint32_t> removed;
};
// Adds the rows switched on that are missing, each behind the fixed rows before it (after My
// Downloads), and removes those switched off.
FixedRowsEdit ApplyFixedRowSwitches(const RowArray& rows,
                                    const std::vector<FixedRowSwitch>& switches);

}  // namespace zl
