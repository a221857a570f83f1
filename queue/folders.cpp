/*
 * Holds the container records by UID, builds them with default layouts or from saved dictionaries,
 * and copies them back into dictionaries for saving. Records own their layout and name but only
 * point at download elements, so adding an item also raises that element's containerCount. Sharing
 * is stored twice: the users' "access" lists decide, and bit 0 of a record's flags is a mark
 * worked out from them. The code here releases the sharing users' lock before taking the folder
 * lock, and takes the element lock ahead of the folder lock where it needs both. Elements must be
 * loaded before folders, because a saved item list is resolved through FindElement.
 */
#include "queue/folders.h"

#include <algorithm>

#include "core/file_helpers.h"
#include "core/preferences.h"
#include "core/row_ids.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/queue_operations.h"
#include "queue/shared_queue_view.h"

namespace zl {

// The main thread takes this lock again while it already holds it, as when RenameFolder calls
// FindFolder, so the guard has to stay re-entrant.
Guarded<FolderTable> gFolders(kFoldersRank);

namespace {

// Each entry of widths is a zero-based slot and its width. Slots that are not named keep what a
// new ColumnLayout holds.
struct DefaultLayout {
    std::uint32_t uid;
    std::vector<std::uint32_t> columns;
    std::vector<std::pair<std::size_t, std::uint16_t>> widths;
    std::uint32_t sortColumn;
    std::uint16_t sortOrder;
};

// The standard records, in the order they are made when missing.
const std::vector<DefaultLayout>& StandardLayouts() {
    // Built on the first call and then shared by reference. The order of the entries decides the
    // order in which AddMissingStandardFolders makes records.
    static const std::vector<DefaultLayout> layouts = {
        {kMyDownloadsContainer,
         {kNameColumn, kStatusColumn, kSizeColumn, kRateColumn, kEstimatedTimeColumn,
          kElapsedTimeColumn, kConnectionCountColumn, kStartDateColumn, kEndDateColumn,
          kDownloadCountColumn},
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

// Nothing is checked against the size of the layout's arrays, so the column list and the slot
// numbers passed in must fit them.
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
    // An empty map and no map differ: only containers with a map take items in AddItemToFolder or
    // write an "items" list when saved.
    if (uid == kMyDownloadsContainer || IsUserFolder(uid)) {
        folder->items.emplace();
    }
    return folder;
}

// The layout of a folder entry whose "Options" is missing or has the wrong length.
ColumnLayout FallbackOptionsLayout() {
    return MakeLayout({kNameColumn, kURLColumn, kSizeColumn, kDownloadCountColumn}, {});
}

// The folder UIDs in a sharing user's list ("access" or "dlAccess").
std::set<std::uint32_t> UIDsOfUserList(const Value& user, std::string_view key) {
    // The set stays empty when the user is no dictionary or has no such list. Entries that are not
    // integers are skipped and duplicates collapse.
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

// Joins the "access" lists of all users: lists of {5, 7} and {7, 9} give {5, 7, 9}. A folder found
// only in a "dlAccess" list does not count as shared.
std::set<std::uint32_t> SharedFolderUIDs() {
    std::set<std::uint32_t> shared;
    const auto users = gSharingUsers.Lock();
    for (const auto& [name, user] : *users) {
        shared.merge(UIDsOfUserList(user, "access"));
    }
    return shared;
}

// Takes the UID out of every sharing user's "access" and "dlAccess" lists.
void RemoveFolderFromSharingUsers(std::uint32_t uid) {
    const auto users = gSharingUsers.Lock();
    for (auto& [name, user] : *users) {
        Dictionary* dict = user.AsMutableDictionary();
        if (!dict) {
            continue;
        }
        for (const char* key : {"access", "dlAccess"}) {
            // Looked up with find and not with [], so a user without the list does not gain an
            // empty one.
            const auto entry = dict->find(key);
            Array* list = entry == dict->end() ? nullptr : entry->second.AsMutableArray();
            if (list) {
                // An entry that is no integer yields an empty optional, which never equals the
                // UID, so such entries stay in the list.
                std::erase_if(*list, [uid](const Value& value) {
                    return value.AsInteger() == static_cast<std::int64_t>(uid);
                });
            }
        }
    }
}

// Returns true only when the bit really changed, which lets UpdateSharedFolderMarks redraw just
// those rows. A missing folder gives false.
bool SetSharedBit(std::uint32_t uid, bool shared) {
    const auto folders = gFolders.Lock();
    QueueFolder* folder = FindFolder(uid);
    if (!folder) {
        return false;
    }
    const std::uint32_t before = folder->flags;
    // Only bit 0 moves: flags of 0x6 become 0x7 when shared and return to 0x6 afterwards.
    folder->flags = shared ? (before | kFolderSharedFlag) : (before & ~kFolderSharedFlag);
    if (folder->flags == before) {
        return false;
    }
    MarkQueueViewChanged();  // peers list the mark
    return true;
}

}  // namespace

// Clearing the table destroys the records, so pointers obtained from FindFolder or
// GetMainListItems must not be used after this.
void ResetFolderTables() {
    gFolders.Lock()->clear();
    CreateShownContainerSet();
    MarkQueueViewChanged();
}

// The lock is released before the pointer is returned. A worker must therefore hold gFolders
// itself for as long as it uses the record.
QueueFolder* FindFolder(std::uint32_t uid) {
    return gFolders.With([uid](const FolderTable& folders) {
        const auto found = folders.find(uid);
        return found == folders.end() ? nullptr : found->second.get();
    });
}

std::uintptr_t RowOf(const QueueFolder& folder) {
    return RowIDOfKey({.kind = RowKind::kFolder, .id = folder.uid, .hostID = folder.hostID});
}

// Only builds the record; the caller owns it and has to put it into the table. The name is left
// empty.
std::unique_ptr<QueueFolder> MakeDefaultFolderRecord(std::uint32_t uid) {
    for (const DefaultLayout& standard : StandardLayouts()) {
        if (standard.uid == uid) {
            return MakeRecord(uid, MakeLayout(standard.columns, standard.widths),
                              standard.sortColumn, standard.sortOrder);
        }
    }
    // A UID without a standard entry, such as that of a new user folder, gets these five columns,
    // with slot 3 set to 100.
    return MakeRecord(
        uid,
        MakeLayout({kNameColumn, kStatusColumn, kSizeColumn, kEndDateColumn, kURLColumn},
                   {{3, 100}}),
        1, 0);
}

void AddMissingStandardFolders() {
    const auto folders = gFolders.Lock();
    for (const DefaultLayout& standard : StandardLayouts()) {
        // Records that were already loaded keep their own layout and sorting; only the gaps are
        // filled.
        if (!folders->contains(standard.uid)) {
            folders->emplace(standard.uid, MakeDefaultFolderRecord(standard.uid));
        }
    }
}

void AddFallbackFolderRecords() {
    const auto folders = gFolders.Lock();
    for (std::uint32_t uid : {kMyDownloadsContainer, kHistoryContainer}) {
        if (folders->contains(uid)) {
            continue;
        }
        auto record = MakeDefaultFolderRecord(uid);
        // The standard widths are dropped first, so My Downloads keeps only slot 10 at 120 and
        // loses the 60 in slot 7. For the history the outcome equals its standard layout, slot 4
        // at 120.
        record->layout.widths = {};
        record->layout.widths[uid == kMyDownloadsContainer ? 10 : 4] = 120;
        folders->emplace(uid, std::move(record));
    }
}

void CreateFolder(std::uint32_t uid, std::string_view name) {
    {
        const auto folders = gFolders.Lock();
        // A UID already in use keeps its record and its name. The queue is marked dirty in either
        // case.
        if (!folders->contains(uid)) {
            auto record = MakeDefaultFolderRecord(uid);
            record->name = std::string(name);
            folders->emplace(uid, std::move(record));
        }
    }
    MarkQueueDirty();
}

bool FolderExists(std::uint32_t uid) {
    return FindFolder(uid) != nullptr;
}

std::uint32_t NextFreeFolderUID(std::uint32_t& counter) {
    // The bound equals the number of identifiers in the range, so the search tries each one once,
    // the starting counter last, and then ends even when the range is full.
    for (std::uint32_t tries = 0; tries <= kLastNewUserFolder - kFirstUserFolder; ++tries) {
        // A counter outside the range, such as 0, starts at the first identifier, and so does one
        // standing on the last. Otherwise it steps by one: from 0x100004, with 0x100005 in use,
        // the result is 0x100006.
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
    // This function does not yet hold the folder lock when it changes the sidebar label, so the
    // record is looked up again once the lock is taken.
    Service<SourceList>().SetSourceListRowLabel(uid, name);
    const auto folders = gFolders.Lock();
    if (QueueFolder* folder = FindFolder(uid)) {
        folder->name = std::string(name);
        MarkQueueDirty();
    }
}

// Standard containers and unknown UIDs are refused. The steps run from the contents outward:
// items, sharing lists, sidebar row, and then the record itself.
void DeleteFolder(std::uint32_t uid, bool moveFilesToTrash) {
    if (!IsUserFolder(uid) || !FindFolder(uid)) {
        return;
    }
    {
        // Both locks are held while the items are read, because the folder's map holds plain
        // pointers to elements that the element table must keep alive.
        const auto elements = gDownloadElements.Lock();
        const auto folders = gFolders.Lock();
        std::vector<std::uint32_t> uids;
        std::vector<std::filesystem::path> files;
        // UIDs and paths are copied out first, so that the removal below does not change the map
        // while it is being walked. The items map can be dereferenced without a test because
        // records made here for user folders have one.
        for (const auto& [itemUID, element] : *FindFolder(uid)->items) {
            uids.push_back(itemUID);
            if (moveFilesToTrash) {
                // An item whose file cannot be resolved adds no path, but it still leaves the
                // folder with the others.
                if (const auto* file = ResolveItemAlias(*element)) {
                    files.push_back(*file);
                }
            }
        }
        RecycleFiles(files);
        RemoveItemsFromContainer(uids, uid);
    }
    // NextFreeFolderUID can hand this UID out again, and a leftover entry would then give users
    // rights on the new folder.
    RemoveFolderFromSharingUsers(uid);
    Service<SourceList>().RemoveSidebarRow(uid);
    gFolders.Lock()->erase(uid);
    RemoveShownContainer(uid);
    MarkQueueDirty();
}

void AddItemToFolder(DownloadQueueElement& element, std::uint32_t uid) {
    const auto folders = gFolders.Lock();
    QueueFolder* folder = FindFolder(uid);
    // The count rises only when the element was really inserted. Adding the same element twice
    // leaves one entry and one count, and a container without an item map is passed over.
    if (folder && folder->items && folder->items->emplace(element.uid, &element).second) {
        ++element.containerCount;
    }
}

std::size_t GetFolderItemCount(std::uint32_t uid) {
    const QueueFolder* folder = FindFolder(uid);
    return folder && folder->items ? folder->items->size() : 0;
}

// The pointer leads into the record of container 1 and is valid only as long as that record. It is
// null before the record exists.
FolderItems* GetMainListItems() {
    QueueFolder* folder = FindFolder(kMyDownloadsContainer);
    return folder && folder->items ? &*folder->items : nullptr;
}

SavedFolder CopyFolderForSaving(const QueueFolder& folder) {
    SavedFolder saved{.record = {.tag = folder.tag,
                                 .hostID = folder.hostID,
                                 .uid = folder.uid,
                                 .name = folder.name,
                                 .flags = folder.flags,
                                 .layout = folder.layout,
                                 .sortColumn = folder.sortColumn,
                                 .sortOrder = folder.sortOrder,
                                 .lf = folder.lf,
                                 .items = std::nullopt,
                                 .predicate = folder.predicate},
                      .itemUIDs = std::nullopt};
    // An empty folder is saved with an empty list, while a container without a map gets none. The
    // UIDs come out ascending, as the map is ordered.
    if (folder.items) {
        auto& uids = saved.itemUIDs.emplace();
        uids.reserve(folder.items->size());
        for (const auto& [uid, element] : *folder.items) {
            uids.push_back(uid);
        }
    }
    return saved;
}

// Works from the copy alone and needs no lock. The tag and hostID are not written, so a record
// read back has their defaults.
Value FolderToDictionary(const SavedFolder& saved) {
    const QueueFolder& folder = saved.record;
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
    if (saved.itemUIDs) {
        Array items;
        items.reserve(saved.itemUIDs->size());
        for (const std::uint32_t uid : *saved.itemUIDs) {
            items.push_back(Value::Int64(uid));
        }
        dict.emplace("items", Value::MakeArray(std::move(items)));
    }
    return Value::MakeDictionary(std::move(dict));
}

// Walks the live item map while copying, so the folder must not change during the call.
Value FolderToDictionary(const QueueFolder& folder) {
    return FolderToDictionary(CopyFolderForSaving(folder));
}

std::unique_ptr<QueueFolder> FolderFromDictionary(const Dictionary& dict) {
    const auto uid = FindInteger(dict, "UID");
    if (!uid) {
        return nullptr;
    }
    auto folder = std::make_unique<QueueFolder>();
    folder->uid = static_cast<std::uint32_t>(*uid);
    const std::string* name = FindString(dict, "Name");
    // An entry without a name is called after its UID, for example "Folder 1048576" for 0x100000.
    folder->name = name ? *name : "Folder " + std::to_string(folder->uid);
    if (const std::string* predicate = FindString(dict, "predicate")) {
        folder->predicate = *predicate;
    }
    folder->flags = static_cast<std::uint32_t>(FindInteger(dict, "Flags").value_or(0));
    const Bytes* options = FindData(dict, "Options");
    folder->layout =
        (options ? DecodeColumnLayout(*options) : std::nullopt).value_or(FallbackOptionsLayout());
    folder->sortColumn = static_cast<std::uint32_t>(FindInteger(dict, "Sort").value_or(1));
    // A missing order is read as 1, increasing, whereas a newly made user folder starts with 0.
    folder->sortOrder = static_cast<std::uint16_t>(FindInteger(dict, "SortOrder").value_or(1));
    folder->lf = static_cast<std::uint32_t>(FindInteger(dict, "lf").value_or(0));
    // A saved "items" list of another container is ignored.
    if (folder->uid == kMyDownloadsContainer || IsUserFolder(folder->uid)) {
        folder->items.emplace();
        if (const Array* items = FindArray(dict, "items")) {
            for (const Value& entry : *items) {
                const auto itemUID = entry.AsInteger();
                DownloadQueueElement* element =
                    itemUID ? FindElement(static_cast<std::uint32_t>(*itemUID)) : nullptr;
                // With a list of 5, 5 and 9 where no element 9 exists, one item joins and its
                // count rises by one. The counts rise before the record is in the table, so the
                // caller must keep the record for them to hold.
                if (element && folder->items->emplace(element->uid, element).second) {
                    ++element->containerCount;
                }
            }
        }
    }
    return folder;
}

void UpdateSharedFolderMarks() {
    // Collected before the folder lock is taken, so the two locks are not nested.
    const std::set<std::uint32_t> shared = SharedFolderUIDs();
    std::vector<std::uint32_t> changed;
    {
        const auto folders = gFolders.Lock();
        for (auto& [uid, folder] : *folders) {
            // SetSharedBit changes flags but not the map, so calling it inside this loop keeps the
            // iteration valid.
            if (SetSharedBit(uid, shared.count(uid) != 0)) {
                changed.push_back(uid);
            }
        }
    }
    if (!changed.empty()) {
        Service<SourceList>().UpdateFolderRowIcons(changed);
    }
}

void UpdateFolderSharedFlag(std::uint32_t uid) {
    // The set is a temporary built before the call, so the users' lock is already free when the
    // folder lock is taken.
    SetSharedBit(uid, SharedFolderUIDs().count(uid) != 0);
    if (IsUserFolder(uid)) {
        Service<SourceList>().UpdateFolderRowIcons({uid});
    }
}

namespace {

// Puts the UID into the list, or takes it out; the list stays ascending.
void SetListHolds(Dictionary& user, const char* key, std::uint32_t uid, bool holds) {
    // A missing key is created, and a value that is no array is replaced by an empty one. Even
    // taking a UID out can thus leave an empty list behind.
    Value& entry = user[key];
    if (!entry.AsArray()) {
        entry = Value::MakeArray({});
    }
    Array& list = *entry.AsMutableArray();
    const auto same = [uid](const Value& value) {
        return value.AsInteger() == static_cast<std::int64_t>(uid);
    };
    const bool present = std::any_of(list.begin(), list.end(), same);
    if (present && !holds) {
        std::erase_if(list, same);
    } else if (!present && holds) {
        list.push_back(Value::Int64(uid));
        // Adding 5 to {3, 9} gives {3, 9, 5} and then {3, 5, 9}. Entries that are no integers sort
        // as 0.
        std::stable_sort(list.begin(), list.end(), [](const Value& a, const Value& b) {
            return a.AsInteger().value_or(0) < b.AsInteger().value_or(0);
        });
    }
}

}  // namespace

std::vector<FolderRights> FolderRightsOfUsers(std::uint32_t uid) {
    std::vector<FolderRights> rights;
    const auto users = gSharingUsers.Lock();
    for (const auto& [name, user] : *users) {
        rights.push_back({name, UIDsOfUserList(user, "access").contains(uid),
                          UIDsOfUserList(user, "dlAccess").contains(uid)});
    }
    return rights;
}

// Changes only the users' lists. The shared mark on the folder follows when UpdateFolderSharedFlag
// or UpdateSharedFolderMarks runs.
void SetFolderRights(std::uint32_t uid, const std::vector<FolderRights>& rights) {
    const auto users = gSharingUsers.Lock();
    for (const FolderRights& one : rights) {
        const auto found = users->find(one.user);
        Dictionary* user = found == users->end() ? nullptr : found->second.AsMutableDictionary();
        if (user) {
            SetListHolds(*user, "access", uid, one.mayList);
            SetListHolds(*user, "dlAccess", uid, one.mayFetch);
        }
    }
}

void UnshareFolder(std::uint32_t uid) {
    // The lists have to be emptied as well as the bit: with an entry left in "access", the next
    // UpdateSharedFolderMarks would set the mark again.
    RemoveFolderFromSharingUsers(uid);
    SetSharedBit(uid, false);
    Service<SourceList>().UpdateFolderRowIcons({uid});
}

}  // namespace zl
