#pragma once

#include <sys/stat.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_ref.h"
#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

// The start of the counting value that temporary names are drawn from.
inline constexpr std::uint32_t kFirstTempNameValue = 0x5A4C0000;

// --- Stored references -------------------------------------------------------------------

// A FileRef as the preferences, the queue file and the archives keep it: its blob as data.
Bytes FileRefData(const FileRef& ref);
// Nothing for data that is no FileRef blob.
std::optional<FileRef> FileRefFromData(const Bytes& data);

// --- The default download folder ---------------------------------------------------------

// The reference to the default download folder: filled from "Default folder alias" when the
// preferences are first loaded, replaced by GetDefaultDownloadFolder and the preferences
// window. Main thread only.
extern std::optional<FileRef> gDefaultFolderAlias;

// The default download folder (FindDefaultDownloadFolder with gDefaultFolderAlias and the
// stored "last default path"); a new or updated reference is stored as "Default folder alias".
// False when no folder could be found or made. Main thread only.
bool GetDefaultDownloadFolder(std::filesystem::path& folder);

// The fallback download folder when neither the stored reference nor "last default path"
// leads anywhere: the XDG download folder.
std::filesystem::path DefaultDownloadFolderFallback();

// Finds the default download folder: the folder `folderRef` leads to, else `lastDefaultPath`
// (created with its parents), else the fallback (created). `folderRef` is replaced when it
// had to change, and `refChanged` says so, so the caller stores it as "Default folder alias".
// Nothing when no folder could be found or made.
std::optional<std::filesystem::path> FindDefaultDownloadFolder(
    std::optional<FileRef>& folderRef, const std::optional<std::string>& lastDefaultPath,
    bool& refChanged);

// --- Moving finished files -----------------------------------------------------------------

// The name is the value in eight upper-case hex digits; while an item of that name exists in
// either folder the value grows by 1.
OSStatus MakeUniqueTempName(std::uint32_t& value, const std::filesystem::path& firstFolder,
                            const std::filesystem::path& secondFolder, std::string& name);

// Moves `item` into `destination`, under `name` when given, through a temporary name free in
// both folders; a failing step is rolled back so the item is found where it was, and its
// status returned (dupFNErr for a taken name, diffVolErr for another file system, bdNamErr
// for a name that is not one safe component). `moved` receives the item's path.
OSStatus MoveAndRename(const std::filesystem::path& item, const std::filesystem::path& destination,
                       std::optional<std::string_view> name, std::filesystem::path& moved);

// Moves `item` into `destination` under `name` or the first free "name.1.ext", "name.2.ext"...
// ("name.1" without an extension); names are cut to 255 bytes, keeping the number. When the
// move fails the item is renamed to `name` where it is and the status is returned.
OSStatus MoveFileToUniqueName(const std::filesystem::path& item,
                              const std::filesystem::path& destination, std::string_view name,
                              std::filesystem::path& moved);

// --- Trees ---------------------------------------------------------------------------------

// Deletes a folder with everything in it, read-only items included; symbolic links are
// removed, never followed. dirNFErr when the item is no folder (nothing is deleted).
OSStatus DeleteFolderTree(const std::filesystem::path& folder);

// Deletes everything inside the folder; the first failure stops and is returned.
OSStatus DeleteFolderContents(const std::filesystem::path& folder);

struct IteratedItem {
    int level;  // 1 for the container's own items
    std::filesystem::path path;
    std::string name;
    struct stat info;  // of the item itself, links not followed
    bool isFolder;
};

// Returns true to stop the walk.
using IterateFilter = std::function<bool(const IteratedItem&)>;

// Shows every item to the filter, depth first in name order; a folder the filter did not stop
// at is entered when `maxDepth` allows (0: no limit). Unreadable folders are skipped.
// paramErr without a filter.
OSStatus IterateFolderTree(const std::filesystem::path& container, int maxDepth,
                           const IterateFilter& filter);

// --- Exchanging files ----------------------------------------------------------------------

// Swaps two files so each path holds the other's contents: atomically where the file system
// can, else by renaming through temporary names (ExchangeFilesByRenaming).
OSStatus ExchangeFiles(const std::filesystem::path& source,
                       const std::filesystem::path& destination);

// The fallback: both files on one file system (diffVolErr), both files (notAFileErr); each
// takes the other's mode and times; a failing step undoes the ones before it.
OSStatus ExchangeFilesByRenaming(const std::filesystem::path& source,
                                 const std::filesystem::path& destination);

// --- Catalog information -------------------------------------------------------------------

OSStatus IsFolderRef(const std::filesystem::path& item, bool& isFolder);
OSStatus GetNodeIDAndKind(const std::filesystem::path& item, ino_t* nodeID, bool* isFolder);

// Sets the folder's modification time to now (one second later when that equals the stored
// time) so file managers look at it again. noErr also when the time cannot be written.
OSStatus NotifyFolderChanged(const std::filesystem::path& folder);

// --- Copy, delete and trash ----------------------------------------------------------------

// Copies a file or folder into `destinationFolder` under its own name; false when that name
// is taken or the copy fails (a partial copy is removed).
bool CopyFileWithWorkspace(const std::filesystem::path& source,
                           const std::filesystem::path& destinationFolder);

// Deletes the item (a folder with its contents); when that fails, moves it to the Trash.
bool RemoveFileOrRecycle(const std::filesystem::path& item);

// Moves the items to the Trash; an empty list does nothing. False when any could not go.
bool RecycleFiles(const std::vector<std::filesystem::path>& items);

// True when the path is a folder at the end, creating it and its parents as needed.
bool CreateFolderWithParents(const std::filesystem::path& folder);

}  // namespace zl
