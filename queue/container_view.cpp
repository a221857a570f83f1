/*
 * Keeps the set of containers the main list shows and turns it into rows. ShowContainer prepares
 * the columns for the first container, posts the rows as list changes and records the id only
 * afterwards; CopyContainerItems draws the rows from folders, history, filters or the sharing
 * service. ReloadMainList rebuilds the list from the recorded set. A search pass only takes rows
 * out, so bringing them back needs a reload. The set is ordered by id, and some view tests rely on
 * that.
 */
#include "queue/container_view.h"

#include <algorithm>
#include <cctype>

#include "core/application.h"
#include "core/host_tables.h"
#include "core/main_list_changes.h"
#include "core/row_ids.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "queue/column_layout.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"

namespace zl {

std::set<std::uint32_t> gShownContainers;

namespace {

constexpr std::uint32_t kSeparatorContainers[] = {1000, 1001};
constexpr std::uint32_t kControlAddToFolder = 34;

bool ContainsIgnoringCase(std::string_view text, std::string_view wanted) {
    // Bytes are compared one by one; the casts are needed because tolower is undefined for
    // negative char values.
    const auto found =
        std::search(text.begin(), text.end(), wanted.begin(), wanted.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return found != text.end();
}

// A Bonjour computer's row opens by itself only once its connection has listed it: opening
// one that is not connected asks for a login.
bool HostRowOpensWhenShown(std::uintptr_t row) {
    const RowKey key = KeyOfRowID(row);
    if (key.kind != RowKind::kRendezvous) {
        return true;
    }
    const auto entry = gRendezvousHosts.find(key.name);
    // A host that has no entry under this name is not held back; only a known one without a listed
    // connection stays closed.
    return entry == gRendezvousHosts.end() ||
           (entry->second.connectedHost && entry->second.connectedHost->listed);
}

void OpenExpandedRows(std::uint32_t id) {
    MainList& mainList = Service<MainList>();
    if (id == kHistoryContainer) {
        for (const auto& [key, day] : gHistoryDays) {
            if (day->expanded) {
                mainList.OpenMainListRow(RowOf(*day));
            }
        }
    } else if (id == kMyFiltersContainer) {
        for (const auto& filter : gFilters) {
            if (filter->expanded) {
                mainList.OpenMainListRow(RowOf(*filter));
            }
        }
    } else if (IsHostContainer(id)) {
        for (std::uintptr_t row : Service<SharingRows>().CopyContainerRows(id)) {
            if (HostRowOpensWhenShown(row)) {
                mainList.OpenMainListRow(row);
            }
        }
    }
}

void RunSearchPass(std::string_view text) {
    MainList& mainList = Service<MainList>();
    // The rows are gathered first and removed in one change, so the list is not altered while its
    // rows are being walked.
    std::vector<std::uintptr_t> removed;
    for (std::uintptr_t row : mainList.AllMainListRows()) {
        if (!RowMatchesSearchText(row, text)) {
            removed.push_back(row);
        }
    }
    if (!removed.empty()) {
        PostMainListChange(MainListChange::RowsRemoved(std::move(removed)));
    }
}

bool ShowsRowsWithChildren(std::uint32_t id) {
    return id == kHistoryContainer || id == kMyFiltersContainer || IsHostContainer(id);
}

// The main list's columns for the first container of a view.
void PrepareColumns(std::uint32_t id) {
    MainList& mainList = Service<MainList>();
    // Host containers share one layout record, so a column change made for one host applies to the
    // others.
    const QueueFolder* layout = FindFolder(IsHostContainer(id) ? kHostLayoutRecord : id);
    // The old columns go first and the saved layout comes next; the button, priority and icon
    // columns are then added according to the container's kind. Without a folder record only those
    // are added here.
    mainList.RemoveAllMainListColumns();
    if (layout) {
        mainList.RestoreColumnLayout(EncodeColumnLayout(layout->layout), layout->sortColumn,
                                     layout->sortOrder);
    }
    if (id != kMyServersContainer && !IsHostContainer(id)) {
        mainList.AddCellButtonsColumn();
    }
    if (id == kMyDownloadsContainer) {
        mainList.AddPriorityColumn();
    } else if (IsHostContainer(id)) {
        mainList.AddIconButtonColumn();
    }
    mainList.ScrollMainListToTopLeft();
    mainList.ClearSearchField();
    mainList.SetDisclosureColumn(0);
}

void UpdateAddToFolderControl() {
    const bool enable = IsContainerShown(kMyDownloadsContainer) ||
                        IsContainerShown(kMyFiltersContainer) ||
                        IsContainerShown(kMyServersContainer) ||
                        IsContainerShown(kMyUploadsContainer) || IsFolderOrMixedViewShown();
    Service<QueueWindow>().SetWindowControlEnabled(kControlAddToFolder, enable);
}

}  // namespace

void CreateShownContainerSet() {
    gShownContainers.clear();
}

bool IsContainerShown(std::uint32_t id) {
    return gShownContainers.count(id) != 0;
}

// Only the set changes here: the container's rows stay in the list until a list change or
// ReloadMainList takes them out.
void RemoveShownContainer(std::uint32_t id) {
    gShownContainers.erase(id);
}

const std::set<std::uint32_t>& GetShownContainerSet() {
    return gShownContainers;
}

bool IsHostContainerShown() {
    // Looks at the lowest id alone, so a host container shown beside a container with a lower id
    // is not noticed.
    return !gShownContainers.empty() && IsHostContainer(*gShownContainers.begin());
}

bool IsFolderOrMixedViewShown() {
    // My Downloads alone is neither a folder nor a mixed view; with any second container it is
    // mixed. Without it, the highest id decides: 0xFFFFF gives false, 0x100000 gives true.
    if (IsContainerShown(kMyDownloadsContainer)) {
        return gShownContainers.size() > 1;
    }
    return !gShownContainers.empty() && *gShownContainers.rbegin() > 0xFFFFF;
}

void AddItemToShownFolders(DownloadQueueElement& element) {
    // The folder region is held over the whole loop, so the folders cannot change between two
    // additions.
    const auto folders = gFolders.Lock();
    for (std::uint32_t id : gShownContainers) {
        if (id == kMyDownloadsContainer || IsUserFolder(id)) {
            AddItemToFolder(element, id);
        }
    }
}

std::vector<std::uintptr_t> CopyContainerItems(std::uint32_t id) {
    std::vector<std::uintptr_t> rows;
    if (id == kMyDownloadsContainer || IsUserFolder(id)) {
        if (const QueueFolder* folder = FindFolder(id); folder && folder->items) {
            for (const auto& [uid, element] : *folder->items) {
                rows.push_back(RowOf(*element));
            }
        }
    } else if (id == kHistoryContainer) {
        for (const auto& [key, day] : gHistoryDays) {
            rows.push_back(RowOf(*day));
        }
    } else if (id == kMyFiltersContainer) {
        for (const auto& filter : gFilters) {
            rows.push_back(RowOf(*filter));
        }
    } else if (id == kMyServersContainer || id == kMyUploadsContainer ||
               id == kReceivedFilesContainer || IsHostContainer(id)) {
        rows = Service<SharingRows>().CopyContainerRows(id);
    }
    // An id of no known kind, or a folder without items, gives an empty list rather than an error.
    return rows;
}

std::vector<std::uintptr_t> CopyShownItems() {
    std::vector<std::uintptr_t> rows;
    std::set<std::uintptr_t> seen;
    for (std::uint32_t id : gShownContainers) {
        for (std::uintptr_t row : CopyContainerItems(id)) {
            // A download in both My Downloads and a user folder has the same row id in each, so it
            // is listed once, at the place where it is first met.
            if (seen.insert(row).second) {
                rows.push_back(row);
            }
        }
    }
    return rows;
}

void ShowContainer(std::uint32_t id) {
    // Separators hold no rows; returning here leaves the set, the current container and the
    // columns as they were.
    if (std::find(std::begin(kSeparatorContainers), std::end(kSeparatorContainers), id) !=
        std::end(kSeparatorContainers)) {
        return;
    }
    MainList& mainList = Service<MainList>();
    // Only the first container sets up columns, and later ones join its layout. The test works
    // because the id is inserted at the end; inserting it earlier would skip the columns.
    if (gShownContainers.empty()) {
        gCurrentContainer = id;
        PrepareColumns(id);
    }
    std::vector<std::uintptr_t> rows = CopyContainerItems(id);
    const std::string search = mainList.LastSearchText();
    if (!rows.empty()) {
        // Download rows are filtered before they are added. The other kinds are added whole, their
        // expanded rows are opened, and the search pass below then goes over the list's rows.
        if (id == kMyDownloadsContainer || IsUserFolder(id)) {
            std::erase_if(rows, [&](std::uintptr_t row) {
                return !ItemMatchesSearchText(*ElementFromRow(row), search);
            });
        }
        PostMainListChange(MainListChange::RowsAdded(0, std::move(rows)));
        OpenExpandedRows(id);
        if (ShowsRowsWithChildren(id)) {
            mainList.SetDisclosureColumn(kNameColumn);
        }
        if (ShowsRowsWithChildren(id) || id == kMyUploadsContainer ||
            id == kReceivedFilesContainer) {
            RunSearchPass(search);
        }
    }
    gShownContainers.insert(id);
    PostMainListChange(MainListChange::CountChanged());
    Service<ApplicationWindows>().InstallMenuBar();
    UpdateAddToFolderControl();
}

void ReloadMainList() {
    // Rows that an earlier search removed come back with the full set; the search pass at the end
    // then removes those that do not match the present text.
    PostMainListChange(MainListChange::AllRowsRemoved());
    PostMainListChange(MainListChange::RowsAdded(0, CopyShownItems()));
    for (std::uint32_t id : gShownContainers) {
        OpenExpandedRows(id);
    }
    RunSearchPass(Service<MainList>().LastSearchText());
    PostMainListChange(MainListChange::CountChanged());
}

bool RowMatchesSearchText(std::uintptr_t row, std::string_view text) {
    // Download rows, including a peer's items, are matched by name and mirror URLs; the remaining
    // kinds have only the search name from the sharing service.
    if (const DownloadQueueElement* element = ElementFromRow(row)) {
        return ItemMatchesSearchText(*element, text);
    }
    if (text.empty()) {
        return true;
    }
    const auto name = Service<SharingRows>().RowSearchName(KeyOfRowID(row));
    // A row without a search name stays in the list whatever the text.
    return !name || ContainsIgnoringCase(*name, text);
}

void RefreshItemFileLocations(std::uint32_t id) {
    if (id == kHistoryContainer) {
        for (const auto& [key, day] : gHistoryDays) {
            for (std::uint32_t uid : day->uids) {
                // History keeps uids rather than pointers, so a uid whose element is gone is
                // passed over.
                if (DownloadQueueElement* element = FindElement(uid)) {
                    ResolveItemAlias(*element);
                }
            }
        }
    } else if (id == kMyDownloadsContainer || IsUserFolder(id)) {
        const auto folders = gFolders.Lock();
        if (QueueFolder* folder = FindFolder(id); folder && folder->items) {
            for (auto& [uid, element] : *folder->items) {
                ResolveItemAlias(*element);
            }
        }
    } else {
        return;  // filters and uploads keep their own files
    }
    // The files are looked up even for a container that is not shown; only the redraw depends on
    // it.
    if (IsContainerShown(id)) {
        PostMainListChange(MainListChange::AllRowsChanged());
    }
}

}  // namespace zl
