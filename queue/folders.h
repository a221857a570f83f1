#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers.h"
#include "core/lock_order.h"
#include "core/startup_decisions.h"
#include "platform/runtime/four_char_code.h"
#include "platform/values/value.h"
#include "queue/column_layout.h"

namespace zl {

struct DownloadQueueElement;

inline constexpr FourCharCode kFolderTag = FourCC("Fold");
inline constexpr std::uint32_t kFolderSharedFlag = 0x1;

// The items of My Downloads and of user folders: UID -> element, not owned.
using FolderItems = std::map<std::uint32_t, DownloadQueueElement*>;

// One container's record.
struct QueueFolder {
    FourCharCode tag = kFolderTag;
    std::uint32_t hostID = 0;
    std::uint32_t uid = 0;
    std::string name;
    std::uint32_t flags = 0;  // bit 0 shared; the others kept as read
    ColumnLayout layout;
    std::uint32_t sortColumn = 1;  // property - 0x400
    std::uint16_t sortOrder = 0;   // 1 increasing, 2 decreasing
    std::uint32_t lf = 0;
    std::optional<FolderItems> items;  // container 1 and user folders
    std::optional<std::string> predicate;
};

using FolderTable = std::map<std::uint32_t, std::unique_ptr<QueueFolder>>;
// Only the main thread changes the folders; workers read them and their items under the region.
extern Guarded<FolderTable> gFolders;

void ResetFolderTables();
// Main thread: the record stays valid until the main thread removes it.
QueueFolder* FindFolder(std::uint32_t uid);
// A row of a peer's shared folder is told apart by its host.
std::uintptr_t RowOf(const QueueFolder& folder);

// The record of a standard container with its default layout, or of a new user folder.
std::unique_ptr<QueueFolder> MakeDefaultFolderRecord(std::uint32_t uid);
// Adds the missing standard records in the order 1, 2, 21, 4, 20, 22, 7.
void AddMissingStandardFolders();
// Records 1 and 2 when the queue file could not be opened.
void AddFallbackFolderRecords();

// The folder table.
void CreateFolder(std::uint32_t uid, std::string_view name);
bool FolderExists(std::uint32_t uid);
// The next identifier for a new folder after `counter`, skipping those in use and wrapping
// from 0x3FFFFE to 0x100000; `counter` moves on to it.
std::uint32_t NextFreeFolderUID(std::uint32_t& counter);
void RenameFolder(std::uint32_t uid, std::string_view name);
void DeleteFolder(std::uint32_t uid, bool moveFilesToTrash);
void AddItemToFolder(DownloadQueueElement& element, std::uint32_t uid);
std::size_t GetFolderItemCount(std::uint32_t uid);
FolderItems* GetMainListItems();

// What the queue file keeps of a folder, copied so that the save worker can make its entry:
// the record without its items, and the items' UIDs.
struct SavedFolder {
    QueueFolder record;
    std::optional<std::vector<std::uint32_t>> itemUIDs;
};
SavedFolder CopyFolderForSaving(const QueueFolder& folder);
Value FolderToDictionary(const SavedFolder& folder);
Value FolderToDictionary(const QueueFolder& folder);
// Nothing for an entry without "UID". Listed items that exist join the record.
std::unique_ptr<QueueFolder> FolderFromDictionary(const Dictionary& dict);

// Sharing marks, from the sharing users' "access" lists.
void UpdateSharedFolderMarks();
void UpdateFolderSharedFlag(std::uint32_t uid);
void UnshareFolder(std::uint32_t uid);

// One sharing user's rights on a folder: listing it and fetching its items.
struct FolderRights {
    std::string user;
    bool mayList = false;
    bool mayFetch = false;
};
// Each user's rights on the folder as its "access" and "dlAccess" lists hold them; both false
// for a user without the lists. In the table's order.
std::vector<FolderRights> FolderRightsOfUsers(std::uint32_t uid);
// Gives each user that is still there exactly these rights on the folder; the lists stay in
// ascending order. Users that are gone are passed over.
void SetFolderRights(std::uint32_t uid, const std::vector<FolderRights>& rights);

}  // namespace zl
