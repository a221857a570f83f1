/*
 * Builds the sidebar's rows and edits the array that holds them. A row's identifier also tells its
 * kind, and the two separator rows mark where the host and folder sections begin, so an edit finds
 * its section by searching for the separator. Each edit works on a copy and leaves the array
 * passed in as it was. The order of hosts and folders is worked out from the host list and folders
 * table at the moment of sorting, so a later change there shows only after another sort.
 */
#include "mainwindow/sidebar_rows.h"

#include <algorithm>

#include "core/containers.h"
#include "mainwindow/icon_ids.h"
#include "platform/gui/key_value.h"
#include "platform/strings/localized_strings.h"
#include "queue/folders.h"
#include "sharing/remote_host_list.h"

namespace zl {
namespace {

RowRef FixedRow(const char* label, FourCharCode iconType, std::uint32_t identifier,
                FourCharCode creator = kAppCreator) {
    return ZLCustomListRowCreate(LocalizedString(label), {creator, iconType}, identifier);
}

RowRef SeparatorRow(std::uint32_t identifier) {
    auto row = ZLCustomListRowCreate("", {}, identifier);
    row->SetState(kRowSeparator);
    return row;
}

// The row carries its host's index as an offset from kFirstHostContainer; taking the base away
// gives back the index.
bool HostExists(const ZLCustomListRow& row) {
    return GetHostAtIndex(row.Identifier() - kFirstHostContainer) != nullptr;
}

int CompareLabels(const ZLCustomListRow& a, const ZLCustomListRow& b) {
    return gui::CompareCaseInsensitive(a.Label(), b.Label());
}

using RowIterator = RowArray::const_iterator;

RowIterator FindIdentifier(const RowArray& rows, std::uint32_t identifier) {
    return std::find_if(rows.begin(), rows.end(),
                        [&](const RowRef& row) { return row->Identifier() == identifier; });
}

// Takes positions, not iterators, because the callers insert first and an insertion invalidates
// iterators. The sort is stable, so rows that compare equal keep the order they had.
template <typename Compare>
void SortRange(RowArray& rows, std::ptrdiff_t from, std::ptrdiff_t to, Compare compare) {
    std::stable_sort(rows.begin() + from, rows.begin() + to,
                     [&](const RowRef& a, const RowRef& b) { return compare(*a, *b) < 0; });
}

}  // namespace

RowRef CreateMyDownloadsRow() {
    return FixedRow("My Downloads", kMyDownloadsIcon, kMyDownloadsContainer);
}

RowRef CreateMyUploadsRow() {
    return FixedRow("My Uploads", kToolbarUploadIcon, kMyUploadsContainer);
}

RowRef CreateReceivedFilesRow() {
    return FixedRow("Received Files", kReceivedFilesIcon, kReceivedFilesContainer);
}

RowRef CreateMyServersRow() {
    return FixedRow("My Servers", kFavouriteServersIcon, kMyServersContainer, kSystemCreator);
}

RowRef CreateMyFiltersRow() {
    return FixedRow("My Filters", kFiltersIcon, kMyFiltersContainer);
}

RowRef CreateHistoryRow() {
    return FixedRow("History", kHistoryIcon, kHistoryContainer);
}

RowRef CreateHostsSeparatorRow() {
    return SeparatorRow(kHostsSeparatorRow);
}

RowRef CreateFoldersSeparatorRow() {
    return SeparatorRow(kFoldersSeparatorRow);
}

RowRef CreateHostRow(std::uint32_t identifier, std::string label, bool rendezvous) {
    return ZLCustomListRowCreate(std::move(label), HostRowIcon(rendezvous), identifier);
}

SourceListIcon HostRowIcon(bool rendezvous) {
    return {kAppCreator, rendezvous ? kRendezvousIcon : kRemoteIcon};
}

SourceListIcon FolderRowIcon(bool shared) {
    return {kAppCreator, shared ? kSharedFolderIcon : kFolderIcon};
}

RowRef CreateFolderRow(std::uint32_t uid) {
    const QueueFolder* folder = FindFolder(uid);
    if (!folder) {
        return nullptr;
    }
    return ZLCustomListRowCreate(folder->name,
                                 FolderRowIcon((folder->flags & kFolderSharedFlag) != 0), uid);
}

// Rows whose host went sort first, and among themselves are equal.
int CompareHostRows(const ZLCustomListRow& a, const ZLCustomListRow& b) {
    const bool aExists = HostExists(a);
    const bool bExists = HostExists(b);
    if (!aExists || !bExists) {
        // With a's host gone and b's present this is 0 - 1 = -1, so a goes first; with both gone
        // it is 0.
        return static_cast<int>(aExists) - static_cast<int>(bExists);
    }
    return CompareLabels(a, b);
}

int CompareFolderRows(const ZLCustomListRow& a, const ZLCustomListRow& b) {
    const QueueFolder* aFolder = FindFolder(a.Identifier());
    const QueueFolder* bFolder = FindFolder(b.Identifier());
    if (aFolder && bFolder) {
        const bool aShared = (aFolder->flags & kFolderSharedFlag) != 0;
        const bool bShared = (bFolder->flags & kFolderSharedFlag) != 0;
        // A shared "Zoo" comes before an unshared "Alps". Labels decide between folders of the
        // same sharing state, or when one of the two has no record.
        if (aShared != bShared) {
            return aShared ? -1 : 1;
        }
    }
    return CompareLabels(a, b);
}

// A new fixed container must be listed here too, or ClassifySidebarRow would put its row in
// another class and the selection rules would treat it wrongly.
bool IsFixedSidebarRow(std::uint32_t identifier) {
    switch (identifier) {
        case kMyDownloadsContainer:
        case kHistoryContainer:
        case kMyFiltersContainer:
        case kMyServersContainer:
        case kMyUploadsContainer:
        case kReceivedFilesContainer:
            return true;
        default:
            return false;
    }
}

bool IsHostSidebarRow(std::uint32_t identifier) {
    return identifier >= kFirstHostContainer && identifier <= 0x1000;
}

// Adds to what the classes already hold, so start each set of rows with a fresh SidebarRowClasses.
// The first test that matches decides.
void ClassifySidebarRow(const ZLCustomListRow& row, SidebarRowClasses& classes) {
    const std::uint32_t id = row.Identifier();
    if (IsFixedSidebarRow(id)) {
        // One bit per identifier: the identifiers of the fixed rows must stay below 64 for this
        // shift to be defined.
        classes.fixed |= std::uint64_t{1} << id;
    } else if (IsUserFolder(id)) {
        classes.folder = true;
    } else if (IsHostSidebarRow(id)) {
        classes.host = true;
    } else {
        classes.other = true;
    }
}

bool IsSidebarSelectionAllowed(const RowSet& proposed) {
    SidebarRowClasses classes;
    for (const RowRef& row : proposed) {
        ClassifySidebarRow(*row, classes);
    }
    const std::uint64_t myDownloads = std::uint64_t{1} << kMyDownloadsContainer;
    // Taking 1 away clears the lowest set bit and sets those below it, so the AND leaves something
    // only when two bits or more were set: 1010 & 1001 = 1000, but 1000 & 0111 = 0.
    const bool severalFixed = (classes.fixed & (classes.fixed - 1)) != 0;
    return !proposed.empty() && !classes.other && !(classes.folder && classes.host) &&
           !(classes.host && classes.fixed) &&
           !(classes.folder && (classes.fixed & ~myDownloads)) && !severalFixed;
}

RowArray InsertHostRowIntoArray(const RowArray& rows, const RowRef& row) {
    RowArray result = rows;
    auto hosts = FindIdentifier(result, kHostsSeparatorRow);
    if (hosts == result.end()) {
        // Without folders the search gives end(), and the new separator is appended; otherwise it
        // goes in front of the folder separator.
        hosts =
            result.insert(FindIdentifier(result, kFoldersSeparatorRow), CreateHostsSeparatorRow());
    }
    // Kept as a position because the next insertion invalidates `hosts`.
    const auto separator = hosts - result.begin();
    result.insert(hosts + 1, row);
    // Searched for after the insertions, which have moved it. From [My Downloads, folder
    // separator, folder], the host separator lands at 1, the host at 2, and the folder separator
    // is now at 3, so positions 2 up to 3 are sorted.
    const auto end = FindIdentifier(result, kFoldersSeparatorRow) - result.begin();
    SortRange(result, separator + 1, end, CompareHostRows);
    return result;
}

RowArray InsertFolderRowIntoArray(const RowArray& rows, const RowRef& row) {
    RowArray result = rows;
    if (FindIdentifier(result, kFoldersSeparatorRow) == result.end()) {
        result.push_back(CreateFoldersSeparatorRow());
    }
    // The folder section closes the array, so an appended row is already inside it. The row must
    // not be null, as CreateFolderRow's result can be: the searches and the sort dereference it.
    result.push_back(row);
    return SortFolderRowsOfArray(result);
}

std::optional<RowArray> RemoveRowFromArray(const RowArray& rows, std::uint32_t identifier) {
    RowArray result = rows;
    const auto found = FindIdentifier(result, identifier);
    if (found == result.end()) {
        return std::nullopt;
    }
    result.erase(found);
    // As folders come last, a folder separator at the very end has no rows left.
    if (IsUserFolder(identifier) && !result.empty() &&
        result.back()->Identifier() == kFoldersSeparatorRow) {
        result.pop_back();
    }
    // Removing a separator itself does not come in here: 1000 and 1001 are below 0x400, which is
    // 1024.
    if (identifier >= 0x400 && identifier <= 0x1000) {
        const auto hosts = FindIdentifier(result, kHostsSeparatorRow);
        if (hosts != result.end() &&
            (hosts + 1 == result.end() || (*(hosts + 1))->Identifier() == kFoldersSeparatorRow)) {
            result.erase(hosts);
        }
    }
    return result;
}

RowArray SortFolderRowsOfArray(const RowArray& rows) {
    RowArray result = rows;
    const auto folders = FindIdentifier(result, kFoldersSeparatorRow);
    if (folders != result.end()) {
        SortRange(result, folders - result.begin() + 1, static_cast<std::ptrdiff_t>(result.size()),
                  CompareFolderRows);
    }
    return result;
}

std::vector<FixedRowSwitch> OptionalFixedRows(bool uploads, bool receivedFiles, bool servers,
                                              bool filters, bool history) {
    // ApplyFixedRowSwitches derives positions from this sequence, so moving an entry moves the
    // place where its row is inserted.
    return {{kMyUploadsContainer, uploads, CreateMyUploadsRow},
            {kReceivedFilesContainer, receivedFiles, CreateReceivedFilesRow},
            {kMyServersContainer, servers, CreateMyServersRow},
            {kMyFiltersContainer, filters, CreateMyFiltersRow},
            {kHistoryContainer, history, CreateHistoryRow}};
}

FixedRowsEdit ApplyFixedRowSwitches(const RowArray& rows,
                                    const std::vector<FixedRowSwitch>& switches) {
    FixedRowsEdit edit{rows, {}};
    // Counts the shown rows passed so far. With uploads off, Received Files present and My Servers
    // switched on but missing, it stays 1, becomes 2, and My Servers goes in at 2. Rows already
    // present are not moved, so they must be in the order of the switches.
    std::size_t insertAt = 1;  // behind My Downloads
    for (const FixedRowSwitch& fixed : switches) {
        const auto found = std::find_if(edit.rows.begin(), edit.rows.end(), [&](const RowRef& row) {
            return row->Identifier() == fixed.container;
        });
        if (fixed.shown) {
            if (found == edit.rows.end()) {
                // The limit matters for an empty array, where position 1 would lie beyond the end.
                const auto at = static_cast<std::ptrdiff_t>(std::min(insertAt, edit.rows.size()));
                edit.rows.insert(edit.rows.begin() + at, fixed.create());
            }
            ++insertAt;
        } else if (found != edit.rows.end()) {
            edit.rows.erase(found);
            edit.removed.push_back(fixed.container);
        }
    }
    return edit;
}

}  // namespace zl
