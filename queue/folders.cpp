#include "queue/folders.h"
#include "queue/queue_operations.h"

#include <algorithm>
#include <cctype>

#include "core/application.h"
#include "core/critical_regions.h"
#include "core/event_loop.h"
#include "core/file_helpers.h"
#include "core/preferences.h"
#include "core/services.h"
#include "queue/download_element.h"
#include "queue/history.h"

namespace zl {

FolderTable gFolders;
std::set<std::uint32_t> gShownContainers;

namespace {

constexpr std::uint32_t kSeparatorContainers[] = {1000, 1001};
constexpr std::uint32_t kControlAddToFolder = 34;

struct DefaultLayout {
    std::uint32_t uid;
    std::vector<std::uint32_t> columns;
    std::vector<std::pair<std::size_t, std::uint16_t>> widths;
    std::uint32_t sortColumn;
    std::uint16_t sortOrder;
};

// The standard records, in the order they are made when missing.
const std::vector<DefaultLayout>& StandardLayouts() {
    static const std::vector<DefaultLayout> layouts = {
        {kMyDownloadsContainer,
         {kNameColumn, kStatusColumn, kSizeColumn, kRateColumn, kTimeLeftColumn, kElapsedColumn,
          kConnectionsColumn, kStartDateColumn, kEndDateColumn, kDownloadCountColumn},
         {{7, 60}, {10, 120}},
         1,
         0},
        {kHistoryContainer,
         {kNameColumn, kSizeColumn, kStartDateColumn, kEndDateColumn, kDownloadCountColumn},
         {{4, 120}},
         1,
         0},
        {kHostLayoutRecord,
         {kNameColumn, kSizeColumn, kConnectedAsColumn},
         {{2, 120}, {5, 100}},
         1,
         1},
        {kMyFiltersContainer,
         {kNameColumn, kStatusColumn, kSizeColumn, kEndDateColumn},
         {{4, 120}},
         1,
         1},
        {kMyUploadsContainer,
         {kNameColumn, kStatusColumn, kRateColumn, kSizeColumn, kStartDateColumn,
          kRemoteHostColumn},
         {},
         1,
         1},
        {kReceivedFilesContainer,
         {kNameColumn, kStatusColumn, kSizeColumn, kReceivedDateColumn, kRemoteHostColumn},
         {},
         1,
         1},
        {kMyServersContainer, {0x802, 0x803, 0x800, 0x801, 0x804}, {}, 0x403, 1},
    };
    return layouts;
}

ColumnLayout MakeLayout(const std::vector<std::uint32_t>& columns,
                        const std::vector<std::pair<std::size_t, std::uint16_t>>& widths) {
    ColumnLayout layout;
    std::copy(columns.begin(), columns.end(), layout.properties.begin());
    for (const auto& [slot, width] : widths) {
        layout.widths[slot] = width;
    }
    return layout;
}

std::unique_ptr<QueueFolder> MakeRecord(std::uint32_t uid, ColumnLayout layout,
                                        std::uint32_t sortColumn, std::uint16_t sortOrder) {
    auto folder = std::make_unique<QueueFolder>();
    folder->uid = uid;
    folder->layout = layout;
    folder->sortColumn = sortColumn;
    folder->sortOrder = sortOrder;
    if (uid == kMyDownloadsContainer || IsUserFolder(uid)) {
        folder->items.emplace();
    }
    return folder;
}

// The layout of a folder entry whose "Options" is missing or has the wrong length.
ColumnLayout FallbackOptionsLayout() {
    return MakeLayout({kNameColumn, kURLColumn, kSizeColumn, kDownloadCountColumn}, {});
}

bool ContainsIgnoringCase(std::string_view text, std::string_view wanted) {
    const auto found =
        std::search(text.begin(), text.end(), wanted.begin(), wanted.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return found != text.end();
}

// The folder UIDs in a sharing user's list ("access" or "dlAccess").
std::set<std::uint32_t> UIDsOfUserList(const Value& user, std::string_view key) {
    std::set<std::uint32_t> uids;
    const Dictionary* dict = user.AsDictionary();
    const Array* list = dict ? FindArray(*dict, key) : nullptr;
    if (list) {
        for (const Value& entry : *list) {
            if (const auto uid = entry.AsInteger()) {
                uids.insert(static_cast<std::uint32_t>(*uid));
            }
        }
    }
    return uids;
}

std::set<std::uint32_t> SharedFolderUIDs() {
    std::set<std::uint32_t> shared;
    RegionGuard guard(*gSharingUsersLock);
    for (const auto& [name, user] : gSettings.users) {
        shared.merge(UIDsOfUserList(user, "access"));
    }
    return shared;
}

// Takes the UID out of every sharing user's "access" and "dlAccess" lists.
void RemoveFolderFromSharingUsers(std::uint32_t uid) {
    RegionGuard guard(*gSharingUsersLock);
    for (auto& [name, user] : gSettings.users) {
        Dictionary* dict = user.AsMutableDictionary();
        if (!dict) {
            continue;
        }
        for (const char* key : {"access", "dlAccess"}) {
            const auto entry = dict->find(key);
            Array* list = entry == dict->end() ? nullptr : entry->second.AsMutableArray();
            if (list) {
                std::erase_if(*list, [uid](const Value& value) {
                    return value.AsInteger() == static_cast<std::int64_t>(uid);
                });
            }
        }
    }
}

bool SetSharedBit(std::uint32_t uid, bool shared) {
    RegionGuard guard(*gFoldersLock);
    QueueFolder* folder = FindFolder(uid);
    if (!folder) {
        return false;
    }
    const std::uint32_t before = folder->flags;
    folder->flags = shared ? (before | kFolderSharedFlag) : (before & ~kFolderSharedFlag);
    return folder->flags != before;
}

void OpenExpandedRows(std::uint32_t id) {
    WindowServices& windows = *GetServices().windows;
    if (id == kHistoryContainer) {
        for (const auto& [key, day] : gHistoryDays) {
            if (day->expanded) {
                windows.OpenMainListRow(reinterpret_cast<std::uintptr_t>(day.get()));
            }
        }
    } else if (IsHostContainer(id)) {
        for (std::uintptr_t row : GetServices().sharing->CopyContainerRows(id)) {
            windows.OpenMainListRow(row);
        }
    }
    // Filter rows (container 4) come with the filters.
}

void RunSearchPass(std::string_view text) {
    WindowServices& windows = *GetServices().windows;
    std::vector<std::uintptr_t> removed;
    for (std::uintptr_t row : windows.AllMainListRows()) {
        if (!RowMatchesSearchText(row, text)) {
            removed.push_back(row);
        }
    }
    if (!removed.empty()) {
        windows.RemoveMainListRows(removed);
    }
}

bool ShowsRowsWithChildren(std::uint32_t id) {
    return id == kHistoryContainer || id == kMyFiltersContainer || IsHostContainer(id);
}

// The main list's columns for the first container of a view.
void PrepareColumns(std::uint32_t id) {
    WindowServices& windows = *GetServices().windows;
    const QueueFolder* layout = FindFolder(IsHostContainer(id) ? kHostLayoutRecord : id);
    windows.RemoveAllMainListColumns();
    if (layout) {
        windows.RestoreColumnLayout(EncodeColumnLayout(layout->layout), layout->sortColumn,
                                    layout->sortOrder);
    }
    if (id != kMyServersContainer && !IsHostContainer(id)) {
        windows.AddCellButtonsColumn();
    }
    if (id == kMyDownloadsContainer) {
        windows.AddPriorityColumn();
    } else if (IsHostContainer(id)) {
        windows.AddIconButtonColumn();
    }
    windows.ScrollMainListToTopLeft();
    windows.ClearSearchField();
    windows.SetDisclosureColumn(0);
}

void UpdateAddToFolderControl() {
    const bool enable = IsContainerShown(kMyDownloadsContainer) ||
                        IsContainerShown(kMyFiltersContainer) ||
                        IsContainerShown(kMyServersContainer) ||
                        IsContainerShown(kMyUploadsContainer) || IsFolderOrMixedViewShown();
    GetServices().windows->SetWindowControlEnabled(kControlAddToFolder, enable);
}

}  // namespace

Bytes EncodeColumnLayout(const ColumnLayout& layout) {
    Bytes block;
    block.reserve(kColumnLayoutBytes);
    for (std::uint32_t property : layout.properties) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            block.push_back(static_cast<std::uint8_t>(property >> shift));
        }
    }
    for (std::uint16_t width : layout.widths) {
        block.push_back(static_cast<std::uint8_t>(width >> 8));
        block.push_back(static_cast<std::uint8_t>(width));
    }
    return block;
}

std::optional<ColumnLayout> DecodeColumnLayout(const Bytes& block) {
    if (block.size() != kColumnLayoutBytes) {
        return std::nullopt;
    }
    ColumnLayout layout;
    for (std::size_t i = 0; i < kColumnSlots; ++i) {
        const std::uint8_t* p = &block[4 * i];
        layout.properties[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        const std::uint8_t* w = &block[64 + 2 * i];
        layout.widths[i] = static_cast<std::uint16_t>((w[0] << 8) | w[1]);
    }
    return layout;
}

void ResetFolderTables() {
    gFolders.clear();
    gShownContainers.clear();
}

QueueFolder* FindFolder(std::uint32_t uid) {
    const auto found = gFolders.find(uid);
    return found == gFolders.end() ? nullptr : found->second.get();
}

std::unique_ptr<QueueFolder> MakeDefaultFolderRecord(std::uint32_t uid) {
    for (const DefaultLayout& standard : StandardLayouts()) {
        if (standard.uid == uid) {
            return MakeRecord(uid, MakeLayout(standard.columns, standard.widths),
                              standard.sortColumn, standard.sortOrder);
        }
    }
    return MakeRecord(
        uid,
        MakeLayout({kNameColumn, kStatusColumn, kSizeColumn, kEndDateColumn, kURLColumn},
                   {{3, 100}}),
        1, 0);
}

void AddMissingStandardFolders() {
    RegionGuard guard(*gFoldersLock);
    for (const DefaultLayout& standard : StandardLayouts()) {
        if (!FindFolder(standard.uid)) {
            gFolders.emplace(standard.uid, MakeDefaultFolderRecord(standard.uid));
        }
    }
}

void AddFallbackFolderRecords() {
    RegionGuard guard(*gFoldersLock);
    for (std::uint32_t uid : {kMyDownloadsContainer, kHistoryContainer}) {
        if (FindFolder(uid)) {
            continue;
        }
        auto record = MakeDefaultFolderRecord(uid);
        record->layout.widths = {};
        record->layout.widths[uid == kMyDownloadsContainer ? 10 : 4] = 120;
        gFolders.emplace(uid, std::move(record));
    }
}

void CreateShownContainerSet() {
    gShownContainers.clear();
}

bool IsContainerShown(std::uint32_t id) {
    return gShownContainers.count(id) != 0;
}

void RemoveShownContainer(std::uint32_t id) {
    gShownContainers.erase(id);
}

const std::set<std::uint32_t>& GetShownContainerSet() {
    return gShownContainers;
}

bool IsHostContainerShown() {
    return !gShownContainers.empty() && IsHostContainer(*gShownContainers.begin());
}

bool IsFolderOrMixedViewShown() {
    if (IsContainerShown(kMyDownloadsContainer)) {
        return gShownContainers.size() > 1;
    }
    return !gShownContainers.empty() && *gShownContainers.rbegin() > 0xFFFFF;
}

void CreateFolder(std::uint32_t uid, std::string_view name) {
    {
        RegionGuard guard(*gFoldersLock);
        if (!FindFolder(uid)) {
            auto record = MakeDefaultFolderRecord(uid);
            record->name = std::string(name);
            gFolders.emplace(uid, std::move(record));
        }
    }
    MarkQueueDirty();
}

bool FolderExists(std::uint32_t uid) {
    return FindFolder(uid) != nullptr;
}

std::uint32_t NextFreeFolderUID(std::uint32_t& counter) {
    for (std::uint32_t tries = 0; tries <= kLastNewUserFolder - kFirstUserFolder; ++tries) {
        counter = (counter < kFirstUserFolder || counter >= kLastNewUserFolder) ? kFirstUserFolder
                                                                                : counter + 1;
        if (!FolderExists(counter)) {
            return counter;
        }
    }
    return 0;  // every identifier is taken
}

void RenameFolder(std::uint32_t uid, std::string_view name) {
    if (!FindFolder(uid)) {
        return;
    }
    GetServices().windows->SetSourceListRowLabel(uid, name);
    RegionGuard guard(*gFoldersLock);
    if (QueueFolder* folder = FindFolder(uid)) {
        folder->name = std::string(name);
        MarkQueueDirty();
    }
}

void DeleteFolder(std::uint32_t uid, bool moveFilesToTrash) {
    if (!IsUserFolder(uid) || !FindFolder(uid)) {
        return;
    }
    {
        RegionGuard elements(*gDownloadElementsLock);
        RegionGuard folders(*gFoldersLock);
        std::vector<std::uint32_t> uids;
        std::vector<std::filesystem::path> files;
        for (const auto& [itemUID, element] : *FindFolder(uid)->items) {
            uids.push_back(itemUID);
            if (moveFilesToTrash) {
                if (const auto* file = ResolveItemAlias(*element)) {
                    files.push_back(*file);
                }
            }
        }
        RecycleFiles(files);
        RemoveItemsFromContainer(uids, uid);
    }
    RemoveFolderFromSharingUsers(uid);
    GetServices().windows->RemoveSidebarRow(uid);
    {
        RegionGuard guard(*gFoldersLock);
        gFolders.erase(uid);
    }
    RemoveShownContainer(uid);
    MarkQueueDirty();
}

void AddItemToFolder(DownloadQueueElement& element, std::uint32_t uid) {
    RegionGuard guard(*gFoldersLock);
    QueueFolder* folder = FindFolder(uid);
    if (folder && folder->items && folder->items->emplace(element.uid, &element).second) {
        ++element.containerCount;
    }
}

void AddItemToShownFolders(DownloadQueueElement& element) {
    RegionGuard guard(*gFoldersLock);
    for (std::uint32_t id : gShownContainers) {
        if (id == kMyDownloadsContainer || IsUserFolder(id)) {
            AddItemToFolder(element, id);
        }
    }
}

std::size_t GetFolderItemCount(std::uint32_t uid) {
    const QueueFolder* folder = FindFolder(uid);
    return folder && folder->items ? folder->items->size() : 0;
}

FolderItems* GetMainListItems() {
    QueueFolder* folder = FindFolder(kMyDownloadsContainer);
    return folder && folder->items ? &*folder->items : nullptr;
}

Value FolderToDictionary(const QueueFolder& folder) {
    Dictionary dict;
    dict.emplace("UID", Value::Int64(folder.uid));
    dict.emplace("Name", Value::String(folder.name));
    if (folder.predicate) {
        dict.emplace("predicate", Value::String(*folder.predicate));
    }
    dict.emplace("Flags", Value::Int64(folder.flags));
    dict.emplace("Options", Value::Data(EncodeColumnLayout(folder.layout)));
    dict.emplace("Sort", Value::Int64(folder.sortColumn));
    dict.emplace("SortOrder", Value::Int64(folder.sortOrder));
    dict.emplace("lf", Value::Int64(folder.lf));
    if (folder.items) {
        Array items;
        for (const auto& [uid, element] : *folder.items) {
            items.push_back(Value::Int64(uid));
        }
        dict.emplace("items", Value::MakeArray(std::move(items)));
    }
    return Value::MakeDictionary(std::move(dict));
}

std::unique_ptr<QueueFolder> FolderFromDictionary(const Dictionary& dict) {
    const auto uid = FindInteger(dict, "UID");
    if (!uid) {
        return nullptr;
    }
    auto folder = std::make_unique<QueueFolder>();
    folder->uid = static_cast<std::uint32_t>(*uid);
    const std::string* name = FindString(dict, "Name");
    folder->name = name ? *name : "Folder " + std::to_string(folder->uid);
    if (const std::string* predicate = FindString(dict, "predicate")) {
        folder->predicate = *predicate;
    }
    folder->flags = static_cast<std::uint32_t>(FindInteger(dict, "Flags").value_or(0));
    const Bytes* options = FindData(dict, "Options");
    folder->layout =
        (options ? DecodeColumnLayout(*options) : std::nullopt).value_or(FallbackOptionsLayout());
    folder->sortColumn = static_cast<std::uint32_t>(FindInteger(dict, "Sort").value_or(1));
    folder->sortOrder = static_cast<std::uint16_t>(FindInteger(dict, "SortOrder").value_or(1));
    folder->lf = static_cast<std::uint32_t>(FindInteger(dict, "lf").value_or(0));
    if (folder->uid == kMyDownloadsContainer || IsUserFolder(folder->uid)) {
        folder->items.emplace();
        if (const Array* items = FindArray(dict, "items")) {
            for (const Value& entry : *items) {
                const auto itemUID = entry.AsInteger();
                DownloadQueueElement* element =
                    itemUID ? FindElement(static_cast<std::uint32_t>(*itemUID)) : nullptr;
                if (element && folder->items->emplace(element->uid, element).second) {
                    ++element->containerCount;
                }
            }
        }
    }
    return folder;
}

void UpdateSharedFolderMarks() {
    const std::set<std::uint32_t> shared = SharedFolderUIDs();
    std::vector<std::uint32_t> changed;
    {
        RegionGuard guard(*gFoldersLock);
        for (auto& [uid, folder] : gFolders) {
            if (SetSharedBit(uid, shared.count(uid) != 0)) {
                changed.push_back(uid);
            }
        }
    }
    if (!changed.empty()) {
        GetServices().windows->UpdateFolderRowIcons(changed);
    }
}

void UpdateFolderSharedFlag(std::uint32_t uid) {
    SetSharedBit(uid, SharedFolderUIDs().count(uid) != 0);
    if (IsUserFolder(uid)) {
        GetServices().windows->UpdateFolderRowIcons({uid});
    }
}

void UnshareFolder(std::uint32_t uid) {
    RemoveFolderFromSharingUsers(uid);
    SetSharedBit(uid, false);
    GetServices().windows->UpdateFolderRowIcons({uid});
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
            rows.push_back(reinterpret_cast<std::uintptr_t>(day.get()));
        }
    } else if (id == kMyServersContainer || id == kMyUploadsContainer ||
               id == kReceivedFilesContainer || IsHostContainer(id)) {
        rows = GetServices().sharing->CopyContainerRows(id);
    }
    return rows;
}

std::vector<std::uintptr_t> CopyShownItems() {
    std::vector<std::uintptr_t> rows;
    std::set<std::uintptr_t> seen;
    for (std::uint32_t id : gShownContainers) {
        for (std::uintptr_t row : CopyContainerItems(id)) {
            if (seen.insert(row).second) {
                rows.push_back(row);
            }
        }
    }
    return rows;
}

void ShowContainer(std::uint32_t id) {
    if (std::find(std::begin(kSeparatorContainers), std::end(kSeparatorContainers), id) !=
        std::end(kSeparatorContainers)) {
        return;
    }
    WindowServices& windows = *GetServices().windows;
    if (gShownContainers.empty()) {
        gCurrentContainer = id;
        PrepareColumns(id);
    }
    std::vector<std::uintptr_t> rows = CopyContainerItems(id);
    const std::string search = windows.LastSearchText();
    if (!rows.empty()) {
        if (id == kMyDownloadsContainer || IsUserFolder(id)) {
            std::erase_if(rows, [&](std::uintptr_t row) {
                return !ItemMatchesSearchText(*ElementFromRow(row), search);
            });
        }
        windows.AddMainListRows(0, rows);
        OpenExpandedRows(id);
        if (ShowsRowsWithChildren(id)) {
            windows.SetDisclosureColumn(kNameColumn);
        }
        if (ShowsRowsWithChildren(id) || id == kMyUploadsContainer ||
            id == kReceivedFilesContainer) {
            RunSearchPass(search);
        }
    }
    gShownContainers.insert(id);
    windows.UpdateItemCount();
    UpdateAddToFolderControl();
}

void ReloadMainList() {
    WindowServices& windows = *GetServices().windows;
    windows.RemoveAllMainListRows();
    windows.AddMainListRows(0, CopyShownItems());
    if (IsContainerShown(kHistoryContainer)) {
        OpenExpandedRows(kHistoryContainer);
    } else if (IsHostContainerShown()) {
        for (std::uint32_t id : gShownContainers) {
            OpenExpandedRows(id);
        }
    }
    RunSearchPass(windows.LastSearchText());
    windows.UpdateItemCount();
}

bool RowMatchesSearchText(std::uintptr_t row, std::string_view text) {
    if (const DownloadQueueElement* element = ElementFromRow(row)) {
        return ItemMatchesSearchText(*element, text);
    }
    if (text.empty()) {
        return true;
    }
    const auto name = GetServices().sharing->RowSearchName(row);
    return !name || ContainsIgnoringCase(*name, text);
}

void RefreshItemFileLocations(std::uint32_t id) {
    if (id == kHistoryContainer) {
        for (const auto& [key, day] : gHistoryDays) {
            for (std::uint32_t uid : day->uids) {
                if (DownloadQueueElement* element = FindElement(uid)) {
                    ResolveItemAlias(*element);
                }
            }
        }
    } else if (id == kMyDownloadsContainer || IsUserFolder(id)) {
        RegionGuard guard(*gFoldersLock);
        if (QueueFolder* folder = FindFolder(id); folder && folder->items) {
            for (auto& [uid, element] : *folder->items) {
                ResolveItemAlias(*element);
            }
        }
    } else {
        return;  // filters and uploads keep their own files
    }
    if (IsContainerShown(id)) {
        GetServices().windows->RedrawCellButtonsColumn();
    }
}

std::uint32_t SortPropertyForStoredColumn(std::uint32_t stored) {
    const bool known = (stored >= 1 && stored <= 5) || (stored >= 7 && stored <= 13) ||
                       stored == 1000 || (stored >= 1024 && stored <= 1027) || stored == 2048 ||
                       stored == 6000 || stored == 10004;
    return known ? stored + 0x400 : kNameColumn;
}

}  // namespace zl
