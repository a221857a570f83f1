/*
 * Stores received files: each upload gets its own folder with the bytes in "data" and what is
 * known of it in "fileInfo", so it can be taken up again after a break. CreatePartialFolder comes
 * first, then OpenPartialDataStream for the bytes and UpdatePartialFileInfo for the progress;
 * ReadPartialFileInfo checks that progress against the disk, and CompletePartialFile moves the
 * file out and deletes the folder. They find the folder through StoreFolder, which rests on
 * GetIncomingFolder and the reference in gIncomingFolderAlias.
 */
#include "sharing/received_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/file_helpers.h"
#include "core/preferences.h"
#include "platform/files/file_names.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "platform/values/property_list.h"

namespace zl {

namespace fs = std::filesystem;

// Read and changed in this code inside gIncomingFolderLock.With, which ResolveFolderAlias counts
// on.
std::optional<FileRef> gIncomingFolderAlias;

namespace {

constexpr const char* kFileInfoName = "fileInfo";
constexpr const char* kDataName = "data";
constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kReceivedFilesFolderName = "Received Files";
constexpr std::int64_t kUnixToAbsoluteTime = 978307200;  // 2001-01-01 in Unix time

// Links are never entered: a folder of the store that is a link is treated as missing.
bool IsRealFolder(const fs::path& item) {
    std::error_code ec;
    return fs::symlink_status(item, ec).type() == fs::file_type::directory;
}

bool IsRegularFile(const fs::path& item) {
    std::error_code ec;
    return fs::symlink_status(item, ec).type() == fs::file_type::regular;
}

bool ResolveFolderAlias(fs::path& folder) {
    fs::path resolved;
    if (!gIncomingFolderAlias || gIncomingFolderAlias->Resolve(resolved) != noErr ||
        !IsRealFolder(resolved)) {
        return false;
    }
    folder = resolved;
    return true;
}

// The default download folder. Its reference belongs to the main thread; a task does without
// it and asks only the stored path and the fallback.
std::optional<fs::path> DefaultDownloadFolder() {
    fs::path folder;
    if (IsMainThread()) {
        return GetDefaultDownloadFolder(folder) ? std::optional<fs::path>(folder) : std::nullopt;
    }
    std::optional<FileRef> noReference;
    const Value lastDefaultPath = Preferences().Copy("last default path");
    const std::string* path = lastDefaultPath.AsString();
    bool changed = false;
    return FindDefaultDownloadFolder(
        noReference, path ? std::optional<std::string>(*path) : std::nullopt, changed);
}

std::optional<fs::path> MakeFolder(const fs::path& folder) {
    return CreateFolderWithParents(folder) && IsRealFolder(folder) ? std::optional<fs::path>(folder)
                                                                   : std::nullopt;
}

std::optional<fs::path> FindOrMakeIncomingFolder() {
    const Value lastUploadPath = Preferences().Copy("last upload folder path");
    // A stored path that cannot be made into a real folder falls through to "Received Files" in
    // the download folder.
    if (const std::string* path = lastUploadPath.AsString(); path && !path->empty()) {
        if (std::optional<fs::path> folder = MakeFolder(*path)) {
            return folder;
        }
    }
    const std::optional<fs::path> downloads = DefaultDownloadFolder();
    return downloads ? MakeFolder(*downloads / kReceivedFilesFolderName) : std::nullopt;
}

// The saved copy in the core's settings follows, so saving the preferences keeps the new one.
void StoreIncomingFolderAlias(const FileRef& alias) {
    const Bytes data = FileRefData(alias);
    Preferences().Set("Default incoming folder alias", Value::Data(data));
    // gSettings is changed on the main thread; the bytes are copied into the task because `alias`
    // may be gone by then.
    PostToMainThread([data] { gSettings.defaultIncomingFolderAlias = data; });
}

// Gives incoming/account/UUID.partial. The incoming folder is made if need be, even for a lookup;
// the account's and the upload's folders are left to CreatePartialFolder.
std::optional<fs::path> StoreFolder(std::string_view user, const TransferUUID& uuid) {
    fs::path incoming;
    if (!GetIncomingFolder(incoming, true)) {
        return std::nullopt;
    }
    return incoming / AccountFolderName(user) / (uuid.ToString() + kPartialSuffix);
}

std::int64_t RegularFileSize(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

// How many bytes of the sequence "data" really holds. Once the data fork has bytes the
// resource part was complete, whether it was kept or dropped; before that a resource part
// that was dropped cannot be measured and the stored count stands.
std::int64_t HeldBytes(const fs::path& data, std::int64_t resourceSize, std::int64_t stored) {
    const std::int64_t dataBytes = RegularFileSize(data);
    if (dataBytes > 0) {
        // A 100-byte resource part and 400 bytes of data give 500. The test subtracts, as the sum
        // itself could overflow, and a sum too large is held at the maximum.
        return resourceSize > std::numeric_limits<std::int64_t>::max() - dataBytes
                   ? std::numeric_limits<std::int64_t>::max()
                   : resourceSize + dataBytes;
    }
    const std::int64_t resourceBytes = ResourceAttributeSize(data);
    // With no data yet, 60 measured resource bytes give 60; with none to measure, a stored 80 of
    // 100 gives 80 and a stored 300 gives 100.
    return resourceBytes > 0 ? resourceBytes : std::min(stored, resourceSize);
}

std::optional<Dictionary> ReadFileInfo(const fs::path& folder) {
    const fs::path file = folder / kFileInfoName;
    Value value;
    if (!IsRealFolder(folder) || !IsRegularFile(file) ||
        ReadPropertyListFile(file, value) != noErr || !value.AsDictionary()) {
        return std::nullopt;
    }
    return *value.AsDictionary();
}

// Replaces the whole list, so `info` must hold every key that is to be kept.
bool WriteFileInfo(const fs::path& folder, const Dictionary& info) {
    return WritePropertyListFile(folder / kFileInfoName, Value::MakeDictionary(info)) == noErr;
}

// Makes one level; its parent must exist. Trying mkdir first and then accepting an existing real
// folder lets two uploads of a new account arrive together.
bool MakeFolderInside(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0755) == 0) {
        return true;
    }
    return errno == EEXIST && IsRealFolder(folder);
}

void ApplySenderAttributes(const fs::path& file, const Dictionary& info) {
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open from waiting on a pipe. Mode and
    // date then go to this open file, whatever happens to the name.
    const net::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return;
    }
    // Keeps the permission bits and takes write from group and others: 0666 becomes 0644, 04777
    // becomes 0755.
    if (const std::optional<std::int64_t> mode = FindInteger(info, "mode")) {
        ::fchmod(fd.Get(), static_cast<mode_t>(*mode) & 0777 & ~static_cast<mode_t>(022));
    }
    // Dates beyond what a time_t holds (a hostile or damaged value) are left alone.
    constexpr double kLatestDate = 1e11;
    if (const std::optional<double> modified = FindReal(info, "modified");
        modified && std::isfinite(*modified) && std::abs(*modified) < kLatestDate) {
        const double unixTime = *modified + kUnixToAbsoluteTime;
        // Rounds down so the nanoseconds are not negative, also before 1970: a unixTime of -0.25
        // gives second -1 and 750000000 ns. A `modified` of 0.5 gives second 978307200 and
        // 500000000 ns.
        const auto seconds = static_cast<time_t>(std::floor(unixTime));
        const timespec times[2] = {
            {0, UTIME_OMIT},
            {seconds, static_cast<long>((unixTime - static_cast<double>(seconds)) * 1e9)}};
        ::futimens(fd.Get(), times);
    }
}

}  // namespace

// `create` false answers from the saved reference alone and makes nothing. With true, a reference
// that no longer leads to a real folder is replaced, and a folder no reference can be made for
// counts as a failure.
bool GetIncomingFolder(fs::path& folder, bool create) {
    return gIncomingFolderLock.With([&] {
        if (ResolveFolderAlias(folder)) {
            return true;
        }
        if (!create) {
            return false;
        }
        const std::optional<fs::path> found = FindOrMakeIncomingFolder();
        std::optional<FileRef> alias = found ? FileRef::Create(*found) : std::nullopt;
        if (!alias) {
            gIncomingFolderAlias.reset();
            return false;
        }
        gIncomingFolderAlias = alias;
        StoreIncomingFolderAlias(*alias);
        folder = *found;
        return true;
    });
}

std::optional<std::string> CanonicalIncomingFolder() {
    fs::path folder;
    std::error_code ec;
    // fs::canonical gives an empty path on error, so both failures end in no value.
    const fs::path canonical =
        GetIncomingFolder(folder, false) ? fs::canonical(folder, ec) : fs::path();
    return canonical.empty() ? std::nullopt : std::optional<std::string>(canonical.string());
}

// The paths of the store and the keys of LockIncomingAccount both come from here, so a lock and
// its folder stay in step.
std::string AccountFolderName(std::string_view user) {
    return SanitizeFileName(user);
}

// True needs both "file size" and "downloaded bytes"; other fields of `info` may be filled even
// when the answer is false.
bool ReadPartialFileInfo(std::string_view user, const TransferUUID& uuid, PartialFileInfo& info) {
    const std::optional<fs::path> folder = StoreFolder(user, uuid);
    const std::optional<Dictionary> stored = folder ? ReadFileInfo(*folder) : std::nullopt;
    if (!stored) {
        return false;
    }
    const std::optional<std::int64_t> fileSize = FindInteger(*stored, "file size");
    const std::optional<std::int64_t> downloaded = FindInteger(*stored, "downloaded bytes");
    info.resourceSize = std::max<std::int64_t>(FindInteger(*stored, "rfile size").value_or(0), 0);
    info.seconds = FindReal(*stored, "seconds").value_or(0.0);
    const std::string* name = FindString(*stored, "name");
    // Made a plain file name again on reading, since CompletePartialFile uses it as the name in
    // the account's folder.
    info.name = name ? std::optional<std::string>(SanitizeFileName(*name)) : std::nullopt;
    info.fileInfo = *stored;
    if (fileSize) {
        info.fileSize = *fileSize;
    }
    if (downloaded) {
        // The count may be ahead of the disk: a stored 900 with 400 data bytes and a 100-byte
        // resource part becomes 500, so a resumed upload leaves no gap.
        info.downloadedBytes = std::clamp<std::int64_t>(
            *downloaded, 0, HeldBytes(*folder / kDataName, info.resourceSize, *downloaded));
    }
    return fileSize && downloaded;
}

bool CreatePartialFolder(const TransferUUID& uuid, std::string_view user, std::string_view name,
                         std::int64_t fileSize, std::int64_t resourceSize,
                         const Dictionary* attributes) {
    const std::optional<fs::path> folder = StoreFolder(user, uuid);
    if (!folder || fileSize < 0 || resourceSize < 0) {
        return false;
    }
    Dictionary info{{"name", Value::String(SanitizeFileName(name))},
                    {"file size", Value::Int64(fileSize)},
                    {"downloaded bytes", Value::Int64(0)},
                    {"rfile size", Value::Int64(resourceSize)},
                    {"seconds", Value::Real(0.0)}};
    if (attributes) {
        // emplace keeps a key that is there, so the sender's attributes cannot replace the name,
        // the sizes or the counts set above.
        for (const auto& [key, value] : *attributes) {
            info.emplace(key, value);
        }
    }
    // The account's folder may exist already, the upload's may not: a second announcement of the
    // same UUID gets false and leaves the first one's files alone.
    if (!MakeFolderInside(folder->parent_path()) || ::mkdir(folder->c_str(), 0755) != 0) {
        return false;
    }
    return WriteFileInfo(*folder, info);
}

std::optional<PartialDataStream> OpenPartialDataStream(std::string_view user,
                                                       const TransferUUID& uuid,
                                                       std::int64_t resourceSize) {
    const std::optional<fs::path> folder = StoreFolder(user, uuid);
    if (!folder || !IsRealFolder(*folder)) {
        return std::nullopt;
    }
    PartialDataStream opened{nullptr, *folder / kFileInfoName, *folder / kDataName};
    opened.stream = CreateDoubleForkWriteStream(opened.data, resourceSize);
    if (!opened.stream) {
        return std::nullopt;
    }
    return opened;
}

std::optional<fs::path> CopyPartialFolderURL(std::string_view user, const TransferUUID& uuid) {
    return StoreFolder(user, uuid);
}

bool UpdatePartialFileInfo(std::string_view user, const TransferUUID& uuid,
                           std::int64_t downloadedBytes, double seconds) {
    const std::optional<fs::path> folder = StoreFolder(user, uuid);
    std::optional<Dictionary> info = folder ? ReadFileInfo(*folder) : std::nullopt;
    if (!info) {
        return false;
    }
    // Changes two values in the stored list, so the name, the sizes and the sender's attributes
    // survive the rewrite.
    info->insert_or_assign("downloaded bytes", Value::Int64(downloadedBytes));
    info->insert_or_assign("seconds", Value::Real(seconds));
    return WriteFileInfo(*folder, *info);
}

// Does not compare the byte counts, so the caller must know that the upload is finished.
OSStatus CompletePartialFile(std::string_view user, const TransferUUID& uuid, fs::path& completed) {
    PartialFileInfo info;
    if (!ReadPartialFileInfo(user, uuid, info)) {
        return fnfErr;
    }
    const std::optional<fs::path> folder = StoreFolder(user, uuid);
    const fs::path data = folder ? *folder / kDataName : fs::path();
    if (!folder || !IsRegularFile(data)) {
        return fnfErr;
    }
    // Comes before the move, so mode and date are dealt with by the time the file appears under
    // its final name.
    ApplySenderAttributes(data, info.fileInfo);
    const OSStatus moved = MoveFileToUniqueName(
        data, folder->parent_path(), info.name.value_or(std::string(kFallbackFileName)), completed);
    // The upload's folder stays, so completing can be tried again.
    if (moved != noErr) {
        return moved;
    }
    DeleteFolderTree(*folder);
    return noErr;
}

}  // namespace zl
