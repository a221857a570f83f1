#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers.h"
#include "core/lock_order.h"
#include "core/startup_decisions.h"
#include "platform/runtime/four_char_code.h"
#include "platform/values/value.h"

namespace zl {

struct DownloadQueueElement;

inline constexpr FourCharCode kFolderTag = FourCC("Fold");
inline constexpr std::uint32_t kFolderSharedFlag = 0x1;

// Column properties of the main list used by the default layouts.
inline constexpr std::uint32_t kNameColumn = 0x401;
inline constexpr std::uint32_t kStatusColumn = 0x402;
inline constexpr std::uint32_t kSizeColumn = 0x403;
inline constexpr std::uint32_t kRateColumn = 0x404;
inline constexpr std::uint32_t kTimeLeftColumn = 0x405;
inline constexpr std::uint32_t kConnectionsColumn = 0x407;
inline constexpr std::uint32_t kElapsedColumn = 0x408;
inline constexpr std::uint32_t kStartDateColumn = 0x40A;
inline constexpr std::uint32_t kEndDateColumn = 0x40B;
inline constexpr std::uint32_t kDownloadCountColumn = 0x40C;
inline constexpr std::uint32_t kURLColumn = 0x40D;
inline constexpr std::uint32_t kConnectedAsColumn = 0xC00;
inline constexpr std::uint32_t kRemoteHostColumn = 0x1B70;
inline constexpr std::uint32_t kReceivedDateColumn = 0x1F58;

// The "Options" block: 16 column properties (the first 0 ends them) and their 16 widths,
// stored as 96 big-endian bytes.
inline constexpr std::size_t kColumnSlots = 16;
inline constexpr std::size_t kColumnLayoutBytes = 96;
struct ColumnLayout {
    std::array<std::uint32_t, kColumnSlots> properties{};
    std::array<std::uint16_t, kColumnSlots> widths{};
    bool operator==(const ColumnLayout&) const = default;
};
Bytes EncodeColumnLayout(const ColumnLayout& layout);
// Nothing unless the block is exactly 96 bytes.
std::optional<ColumnLayout> DecodeColumnLayout(const Bytes& block);

// The items of My Downloads and of user folders: UID -> element, not owned.
using FolderItems = std::map<std::uint32_t, DownloadQueueElement*>;

// One container's record. The main list's row of a folder is the record's address.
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
extern std::set<std::uint32_t> gShownContainers;

void ResetFolderTables();
// Main thread: the record stays valid until the main thread removes it.
QueueFolder* FindFolder(std::uint32_t uid);

// The record of a standard container with its default layout, or of a new user folder.
std::unique_ptr<QueueFolder> MakeDefaultFolderRecord(std::uint32_t uid);
// Adds the missing standard records in the order 1, 2, 21, 4, 20, 22, 7.
void AddMissingStandardFolders();
// Records 1 and 2 when the queue file could not be opened.
void AddFallbackFolderRecords();

// Shown containers.
void CreateShownContainerSet();
bool IsContainerShown(std::uint32_t id);
void RemoveShownContainer(std::uint32_t id);
const std::set<std::uint32_t>& GetShownContainerSet();
bool IsHostContainerShown();
bool IsFolderOrMixedViewShown();

// The folder table.
void CreateFolder(std::uint32_t uid, std::string_view name);
bool FolderExists(std::uint32_t uid);
// The next identifier for a new folder after `counter`, skipping those in use and wrapping
// from 0x3FFFFE to 0x100000; `counter` moves on to it.
std::uint32_t NextFreeFolderUID(std::uint32_t& counter);
void RenameFolder(std::uint32_t uid, std::string_view name);
void DeleteFolder(std::uint32_t uid, bool moveFilesToTrash);
void AddItemToFolder(DownloadQueueElement& element, std::uint32_t uid);
void AddItemToShownFolders(DownloadQueueElement& element);
std::size_t GetFolderItemCount(std::uint32_t uid);
FolderItems* GetMainListItems();

Value FolderToDictionary(const QueueFolder& folder);
// Nothing for an entry without "UID". Listed items that exist join the record.
std::unique_ptr<QueueFolder> FolderFromDictionary(const Dictionary& dict);

// Sharing marks, from the sharing users' "access" lists.
void UpdateSharedFolderMarks();
void UpdateFolderSharedFlag(std::uint32_t uid);
void UnshareFolder(std::uint32_t uid);

// The main list.
std::vector<std::uintptr_t> CopyContainerItems(std::uint32_t id);
std::vector<std::uintptr_t> CopyShownItems();
void ShowContainer(std::uint32_t id);
void ReloadMainList();
// False when the search takes the row out of the list.
bool RowMatchesSearchText(std::uintptr_t row, std::string_view text);
void RefreshItemFileLocations(std::uint32_t id);

// The list's sort property for a stored sort column (Name for unknown values).
std::uint32_t SortPropertyForStoredColumn(std::uint32_t stored);

}  // namespace zl
