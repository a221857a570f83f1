/*
 * Moves, renames, deletes, walks and exchanges files, and finds the default download folder. Most
 * functions turn errno into an OSStatus and return it at the first failure. Moves and exchanges by
 * renaming do not overwrite an existing item, and those with several steps record them in an
 * UndoList, which takes them back unless Commit is reached. Deletion works through open folder
 * descriptors and removes symbolic links without entering them. GetDefaultDownloadFolder keeps
 * gDefaultFolderAlias and its stored preference in step with what FindDefaultDownloadFolder
 * reports.
 */
#include "core/file_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "core/string_url_helpers.h"
#include "platform/files/file_names.h"
#include "platform/files/file_operations.h"
#include "platform/files/standard_folders.h"
#include "platform/files/trash.h"
#include "platform/prefs/preferences.h"

namespace zl {
namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every way out of a scope and leaves a negative one from a failed open
// alone. Copying is disabled because two copies would close the same number twice, the second time
// perhaps hitting a file opened since.
struct FdCloser {
    int fd = -1;
    explicit FdCloser(int f) : fd(f) {}
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of an open folder, without "." and "..", in name order.
OSStatus ListFolder(int folderFd, std::vector<std::string>& names) {
    // closedir also closes the descriptor the stream was made from, so a duplicate is listed and
    // the caller's folderFd stays usable. The duplicate shares its read position with folderFd,
    // which is why the stream is rewound before reading.
    const int listFd = ::dup(folderFd);
    if (listFd < 0) {
        return OSStatusFromErrno(errno);
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listFd));
    if (!dir) {
        ::close(listFd);
        return OSStatusFromErrno(errno);
    }
    ::rewinddir(dir.get());
    // readdir returns null both at the end and on an error, and only an errno cleared beforehand
    // tells the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    if (errno != 0) {
        return OSStatusFromErrno(errno);
    }
    std::sort(names.begin(), names.end());
    return noErr;
}

// Gives the owner full access to a folder, so a read-only ("locked") one can be emptied.
void UnlockFolderAt(int parentFd, const char* name, const struct stat& st) {
    // Mode 0555 becomes 0755, with the other bits kept. A failed change is not reported here; the
    // open that follows shows whether access is enough.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmodat(parentFd, name, (st.st_mode & 07777) | S_IRWXU, 0);
    }
}

// Empties the folder behind the descriptor, deepest entries first, and leaves the folder itself to
// the caller. Names are resolved against folderFd, so the walk stays in this folder even if its
// path changes meanwhile. The first error ends it, with earlier entries already deleted.
OSStatus DeleteFolderLevel(int folderFd) {
    std::vector<std::string> names;
    if (OSStatus status = ListFolder(folderFd, names); status != noErr) {
        return status;
    }
    for (const std::string& name : names) {
        struct stat st {};
        // A link to a folder is seen as a link, so it is unlinked below and its target stays
        // untouched.
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return OSStatusFromErrno(errno);
        }
        if (S_ISDIR(st.st_mode)) {
            UnlockFolderAt(folderFd, name.c_str(), st);
            FdCloser sub(
                ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0) {
                return OSStatusFromErrno(errno);
            }
            if (OSStatus status = DeleteFolderLevel(sub.fd); status != noErr) {
                return status;
            }
        }
        // A folder needs AT_REMOVEDIR and must be empty, hence the recursion before this call.
        if (::unlinkat(folderFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
            return OSStatusFromErrno(errno);
        }
    }
    return noErr;
}

// Opens a folder for emptying: no symbolic link, owner access granted first.
OSStatus OpenFolderForDeletion(const fs::path& folder, int& fd) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return OSStatusFromErrno(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return dirNFErr;
    }
    UnlockFolderAt(AT_FDCWD, folder.c_str(), st);
    // O_NOFOLLOW repeats the link check at the moment of opening, in case the item was replaced
    // after lstat.
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? OSStatusFromErrno(errno) : noErr;
}

// Returns true when the filter stopped the walk.
bool IterateFolderLevel(const fs::path& folder, int level, int maxDepth,
                        const IterateFilter& filter, OSStatus& status) {
    // Links are followed here, so the container itself may be reached through one. Links found
    // inside it are reported with isFolder false and are not entered.
    FdCloser fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    status = fd.fd < 0 ? OSStatusFromErrno(errno) : ListFolder(fd.fd, names);
    if (status == afpAccessDenied) {
        status = noErr;  // an unreadable folder is passed over
    }
    if (status != noErr) {
        // An error also returns true, which stops the levels above; status tells it from a stop by
        // the filter.
        return true;
    }
    for (const std::string& name : names) {
        IteratedItem item{level, folder / name, name, {}, false};
        if (::fstatat(fd.fd, name.c_str(), &item.info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone since the listing
        }
        item.isFolder = S_ISDIR(item.info.st_mode);
        // The filter sees a folder before its contents.
        if (filter(item)) {
            return true;
        }
        // A maxDepth of 0 means no limit. With 2, folders at level 1 are entered, while those at
        // level 2 are reported but not opened.
        if (item.isFolder && (maxDepth == 0 || level < maxDepth) &&
            IterateFolderLevel(item.path, level + 1, maxDepth, filter, status)) {
            return true;
        }
    }
    return false;
}

// Compares device and inode, so two spellings of one path, or a link and its target, count as the
// same. An item that cannot be read gives false.
bool SameItem(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The extension as file managers see it: after the last ".", not the whole name, no spaces.
std::optional<size_t> ExtensionDot(std::string_view name) {
    // "a.tar.gz" gives 5, the last dot. ".profile", "a." and "v1. final" have no extension by
    // these rules.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ||
        name.find(' ', dot) != std::string_view::npos) {
        return std::nullopt;
    }
    return dot;
}

// "a.zip" -> "a.<n>.zip", "a" -> "a.<n>", the part before the number shortened so that the
// whole name fits and the number survives.
std::string NumberedName(std::string_view name, unsigned n) {
    const std::optional<size_t> dot = ExtensionDot(name);
    std::string suffix = "." + std::to_string(n);
    std::string_view stem = name;
    // The extension is kept only if at least one byte remains for the stem. A longer one stays
    // part of the stem and is cut along with it.
    if (dot && name.size() - *dot + suffix.size() < kMaxFileNameBytes) {
        suffix += name.substr(*dot);
        stem = name.substr(0, *dot);
    }
    return TruncateAtCharacterBoundary(stem, kMaxFileNameBytes - suffix.size()) + suffix;
}

// A rename cannot cross file systems, so callers check this before they start moving anything.
OSStatus CheckSameVolume(const fs::path& a, const fs::path& b) {
    dev_t deviceA = 0, deviceB = 0;
    if (OSStatus status = DeviceOfItem(a, deviceA); status != noErr) {
        return status;
    }
    if (OSStatus status = DeviceOfItem(b, deviceB); status != noErr) {
        return status;
    }
    return deviceA == deviceB ? noErr : diffVolErr;
}

// A symbolic link fails as well, because lstat looks at the link itself.
OSStatus CheckIsFile(const fs::path& item, struct stat& st) {
    if (::lstat(item.c_str(), &st) != 0) {
        return OSStatusFromErrno(errno);
    }
    return S_ISREG(st.st_mode) ? noErr : notAFileErr;
}

// Steps that can be undone, in reverse order, when a later step fails.
class UndoList {
  public:
    ~UndoList() { Undo(); }
    void Undo() {
        // After a to t and t to b, the step back from b to t has to come first, or there would be
        // no t to rename to a.
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
            (*it)();
        }
        undo_.clear();
    }
    OSStatus Rename(const fs::path& from, const fs::path& to) {
        const OSStatus status = RenameWithoutReplacing(from, to);
        if (status == noErr) {
            // The paths are captured by value because the step may run after the caller's own path
            // objects are gone.
            undo_.push_back([from, to] { RenameWithoutReplacing(to, from); });
        }
        return status;
    }
    void Commit() { undo_.clear(); }

  private:
    std::vector<std::function<void()>> undo_;
};

// Takes a saved stat instead of a path, since the file it describes may have been renamed by now.
// Failures are ignored.
void CopyModeAndTimes(const struct stat& from, const fs::path& to) {
    ::chmod(to.c_str(), from.st_mode & 07777);
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

Bytes FileRefData(const FileRef& ref) {
    const std::string blob = ref.Serialize();
    return Bytes(blob.begin(), blob.end());
}

std::optional<FileRef> FileRefFromData(const Bytes& data) {
    return FileRef::Deserialize(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// The reference to the download folder kept between calls; empty when none is known.
std::optional<FileRef> gDefaultFolderAlias;

bool GetDefaultDownloadFolder(fs::path& folder) {
    PreferenceDomain& preferences = Preferences();
    const Value lastDefaultPath = preferences.Copy("last default path");
    // A preference that holds no string gives a null pointer, which is passed on as an empty
    // optional.
    const std::string* path = lastDefaultPath.AsString();
    bool changed = false;
    const std::optional<fs::path> found = FindDefaultDownloadFolder(
        gDefaultFolderAlias, path ? std::optional<std::string>(*path) : std::nullopt, changed);
    // When the search ends without a folder the reference is empty, and the stored preference is
    // left as it is.
    if (changed && gDefaultFolderAlias) {
        preferences.Set("Default folder alias", Value::Data(FileRefData(*gDefaultFolderAlias)));
    }
    // Without a result the caller's folder keeps its old value.
    if (found) {
        folder = *found;
    }
    return found.has_value();
}

fs::path DefaultDownloadFolderFallback() {
    return StandardFolder(StandardFolderKind::Downloads);
}

// Tries the reference first, then the last known path, then the standard Downloads folder. A
// candidate path that does not exist is created, and the first one that works becomes the new
// reference.
std::optional<fs::path> FindDefaultDownloadFolder(std::optional<FileRef>& folderRef,
                                                  const std::optional<std::string>& lastDefaultPath,
                                                  bool& refChanged) {
    refChanged = false;
    if (folderRef) {
        fs::path folder;
        bool changed = false;
        std::error_code ec;
        // A reference that resolves to something other than a folder is dropped just like one that
        // does not resolve.
        if (folderRef->Resolve(folder, &changed) == noErr && fs::is_directory(folder, ec)) {
            refChanged = changed;
            return folder;
        }
        folderRef.reset();
        refChanged = true;
    }
    std::vector<fs::path> candidates;
    // A relative path is passed over, as it would depend on the current working directory.
    if (lastDefaultPath && !lastDefaultPath->empty() && lastDefaultPath->front() == '/') {
        candidates.emplace_back(*lastDefaultPath);
    }
    candidates.push_back(DefaultDownloadFolderFallback());
    for (const fs::path& folder : candidates) {
        if (CreateFolderWithParents(folder)) {
            folderRef = FileRef::Create(folder);
            refChanged = true;
            return folder;
        }
    }
    return std::nullopt;
}

// Counts up from value until the eight-digit hex name, such as "0000001A" for 26, is free in both
// folders. Nothing is created, so the name is not reserved and value still stands at the number
// used.
OSStatus MakeUniqueTempName(std::uint32_t& value, const fs::path& firstFolder,
                            const fs::path& secondFolder, std::string& name) {
    for (;; ++value) {
        // Eight digits and the closing zero.
        char text[9];
        std::snprintf(text, sizeof text, "%08X", value);
        name = text;
        bool inFirst = false, inSecond = false;
        if (OSStatus status = ItemExists(firstFolder / name, inFirst); status != noErr) {
            return status;
        }
        if (OSStatus status = ItemExists(secondFolder / name, inSecond); status != noErr) {
            return status;
        }
        if (!inFirst && !inSecond) {
            return noErr;
        }
    }
}

OSStatus MoveAndRename(const fs::path& item, const fs::path& destination,
                       std::optional<std::string_view> name, fs::path& moved) {
    // Set first, so that on an early return moved still names the place where the item is.
    moved = item;
    if (name && !IsSafeFileName(*name)) {
        return bdNamErr;
    }
    if (OSStatus status = CheckSameVolume(item, destination); status != noErr) {
        return status;
    }
    if (!name) {
        const fs::path target = destination / item.filename();
        const OSStatus status = RenameWithoutReplacing(item, target);
        if (status == noErr) {
            moved = target;
        }
        return status;
    }
    const fs::path folder = item.parent_path();
    // The item takes a temporary name, changes folder, then takes its new name. The temporary name
    // is free in both folders, so the old name cannot clash in the destination, nor the new name
    // in the old folder.
    std::uint32_t value = kFirstTempNameValue;
    std::string temp;
    if (OSStatus status = MakeUniqueTempName(value, folder, destination, temp); status != noErr) {
        return status;
    }
    UndoList steps;
    if (OSStatus status = steps.Rename(item, folder / temp); status != noErr) {
        return status;
    }
    // Within one folder the item is already where this step would put it.
    if (!SameItem(folder, destination)) {
        if (OSStatus status = steps.Rename(folder / temp, destination / temp); status != noErr) {
            return status;
        }
    }
    const fs::path target = destination / std::string(*name);
    if (OSStatus status = steps.Rename(destination / temp, target); status != noErr) {
        return status;
    }
    steps.Commit();
    moved = target;
    return noErr;
}

OSStatus MoveFileToUniqueName(const fs::path& item, const fs::path& destination,
                              std::string_view name, fs::path& moved) {
    const std::string requested = CopyTruncatedUniChars(name);
    OSStatus status = MoveAndRename(item, destination, requested, moved);
    // Only a taken name leads to another try: "a.zip", then "a.1.zip", then "a.2.zip". Any other
    // error ends the loop.
    for (unsigned n = 1; status == dupFNErr; ++n) {
        status = MoveAndRename(item, destination, NumberedName(name, n), moved);
    }
    if (status != noErr) {
        // The caller may move the file elsewhere next; it already carries its name.
        const std::optional<fs::path> inPlace = ChildPath(item.parent_path(), requested);
        // If this name is taken too, the file keeps the name it had. The failed status of the move
        // is returned either way.
        if (inPlace && RenameWithoutReplacing(item, *inPlace) == noErr) {
            moved = *inPlace;
        }
    }
    return status;
}

OSStatus DeleteFolderContents(const fs::path& folder) {
    int fd = -1;
    if (OSStatus status = OpenFolderForDeletion(folder, fd); status != noErr) {
        return status;
    }
    // Takes over the descriptor only after the open succeeded, and closes it on return.
    FdCloser closer(fd);
    return DeleteFolderLevel(fd);
}

OSStatus DeleteFolderTree(const fs::path& folder) {
    if (OSStatus status = DeleteFolderContents(folder); status != noErr) {
        return status;
    }
    return ::rmdir(folder.c_str()) == 0 ? noErr : OSStatusFromErrno(errno);
}

OSStatus IterateFolderTree(const fs::path& container, int maxDepth, const IterateFilter& filter) {
    // Calling an empty std::function would throw, so it is refused before the walk.
    if (!filter) {
        return paramErr;
    }
    OSStatus status = noErr;
    // The returned flag is not needed: a stop by the filter and a full walk both leave noErr, and
    // a failure is in status.
    IterateFolderLevel(container, 1, maxDepth, filter, status);
    return status;
}

OSStatus ExchangeFiles(const fs::path& source, const fs::path& destination) {
    struct stat st {};
    if (OSStatus status = CheckIsFile(source, st); status != noErr) {
        return status;
    }
    if (OSStatus status = CheckIsFile(destination, st); status != noErr) {
        return status;
    }
    const OSStatus status = ExchangeAtomically(source, destination);
    // Renaming is the fallback only where the atomic exchange is not available; its other errors
    // go to the caller.
    return status == unimpErr ? ExchangeFilesByRenaming(source, destination) : status;
}

OSStatus ExchangeFilesByRenaming(const fs::path& source, const fs::path& destination) {
    if (OSStatus status = CheckSameVolume(source, destination); status != noErr) {
        return status;
    }
    struct stat sourceInfo {
    }, destinationInfo{};
    if (OSStatus status = CheckIsFile(source, sourceInfo); status != noErr) {
        return status;
    }
    if (OSStatus status = CheckIsFile(destination, destinationInfo); status != noErr) {
        return status;
    }
    const fs::path sourceFolder = source.parent_path();
    const fs::path destinationFolder = destination.parent_path();
    std::uint32_t value = kFirstTempNameValue;
    std::string sourceTemp, destinationTemp;
    if (OSStatus status = MakeUniqueTempName(value, sourceFolder, destinationFolder, sourceTemp);
        status != noErr) {
        return status;
    }
    // The first name is not on disk yet, so without this step the search would hand out the same
    // one again.
    ++value;
    if (OSStatus status =
            MakeUniqueTempName(value, sourceFolder, destinationFolder, destinationTemp);
        status != noErr) {
        return status;
    }
    // Each file goes to a temporary name in the other's folder, takes the other's mode and
    // times, then the other's name.
    const fs::path sourceData = destinationFolder / sourceTemp;
    const fs::path destinationData = sourceFolder / destinationTemp;
    UndoList steps;
    // Both files leave their names before either final name is taken. If the two folders are the
    // same, the last two pairs have equal paths and are skipped.
    for (const auto& [from, to] :
         {std::pair{source, sourceFolder / sourceTemp},
          std::pair{destination, destinationFolder / destinationTemp},
          std::pair{sourceFolder / sourceTemp, sourceData},
          std::pair{destinationFolder / destinationTemp, destinationData}}) {
        if (from == to) {
            continue;
        }
        if (OSStatus status = steps.Rename(from, to); status != noErr) {
            return status;
        }
    }
    // Contents change places while each path keeps the mode and times it had before.
    CopyModeAndTimes(destinationInfo, sourceData);
    CopyModeAndTimes(sourceInfo, destinationData);
    OSStatus status = steps.Rename(sourceData, destination);
    if (status == noErr) {
        status = steps.Rename(destinationData, source);
    }
    if (status != noErr) {
        // Undone here and not left to the destructor, because the modes and times can be put back
        // only once both files are at their old paths.
        steps.Undo();
        CopyModeAndTimes(sourceInfo, source);
        CopyModeAndTimes(destinationInfo, destination);
        return status;
    }
    steps.Commit();
    return noErr;
}

OSStatus IsFolderRef(const fs::path& item, bool& isFolder) {
    return GetNodeIDAndKind(item, nullptr, &isFolder);
}

// Either pointer may be null when the caller does not want that value. A link is described itself,
// not its target.
OSStatus GetNodeIDAndKind(const fs::path& item, ino_t* nodeID, bool* isFolder) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) {
        return OSStatusFromErrno(errno);
    }
    if (nodeID) {
        *nodeID = st.st_ino;
    }
    if (isFolder) {
        *isFolder = S_ISDIR(st.st_mode);
    }
    return noErr;
}

OSStatus NotifyFolderChanged(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return OSStatusFromErrno(errno);
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // If the clock equals the present modification time, setting it would change nothing, so a
    // second is added to make the change visible.
    if (now.tv_sec == st.st_mtim.tv_sec && now.tv_nsec == st.st_mtim.tv_nsec) {
        now.tv_sec += 1;
    }
    // UTIME_OMIT leaves the access time as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, now};
    ::utimensat(AT_FDCWD, folder.c_str(), times, 0);  // a time that cannot be set is no error
    return noErr;
}

bool CopyFileWithWorkspace(const fs::path& source, const fs::path& destinationFolder) {
    const fs::path target = destinationFolder / source.filename();
    // A failed check and an existing target both end the copy, so the clean-up below removes what
    // this copy began and not an earlier item.
    bool exists = true;
    if (ItemExists(target, exists) != noErr || exists) {
        return false;
    }
    std::error_code ec;
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        fs::remove_all(target, ec);
        return false;
    }
    return true;
}

bool RemoveFileOrRecycle(const fs::path& item) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) {
        return false;
    }
    const bool deleted =
        S_ISDIR(st.st_mode) ? DeleteFolderTree(item) == noErr : ::unlink(item.c_str()) == 0;
    // The Trash is tried only after direct deletion failed, when a folder may already have lost
    // part of its contents.
    return deleted || MoveToTrash(item) == noErr;
}

bool RecycleFiles(const std::vector<fs::path>& items) {
    bool all = true;
    for (const fs::path& item : items) {
        // The move stands before the &&, so it is tried for each item even after an earlier one
        // failed.
        all = MoveToTrash(item) == noErr && all;
    }
    return all;
}

bool CreateFolderWithParents(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories returns false for a folder that already exists, so the outcome is read
    // from the disk instead.
    return fs::is_directory(folder, ec);
}

}  // namespace zl
