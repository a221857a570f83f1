/*
 * Remembers an item by path, device and inode, so that it can be found again after a rename within
 * its folder. Create reads these from the disk, and Serialize and Deserialize carry them through a
 * byte string. Resolve tries the path first, then searches the parent folder for the inode, and
 * updates the reference with what it finds. Separately, file stamps of size and times let
 * FinishedFileProof judge whether a file is still the recorded one.
 */
#include "platform/files/file_ref.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <array>
#include <cerrno>
#include <memory>

namespace zl {
namespace fs = std::filesystem;

namespace {

// Blob layout, all numbers big-endian: "ZLFR", version byte, device (8), inode (8),
// path length (4), path bytes.
constexpr std::string_view kMagic = "ZLFR";
constexpr uint8_t kVersion = 1;
// 25 bytes; the offsets 5, 13 and 21 in Deserialize follow from this order of fields.
constexpr size_t kHeaderSize = 4 + 1 + 8 + 8 + 4;

// Writes the highest byte first: 258 in 4 bytes becomes 00 00 01 02.
void AppendBigEndian(std::string& out, uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// The caller must have checked that offset + bytes lies within `in`. The cast to uint8_t keeps
// bytes from 0x80 up from being sign-extended into the value.
uint64_t ReadBigEndian(std::string_view in, size_t offset, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | static_cast<uint8_t>(in[offset + static_cast<size_t>(i)]);
    }
    return value;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::int64_t Nanoseconds(const struct statx_timestamp& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The entry of `folder` whose inode is `inode` on `device` and that `isTheItem` accepts.
std::optional<fs::path> FindByInode(const fs::path& folder, dev_t device, ino_t inode,
                                    const FileRef::ItemProof& isTheItem) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return std::nullopt;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        // A cheap first filter that saves an lstat for most entries.
        if (entry->d_ino != inode) {
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const fs::path candidate = folder / entry->d_name;
        struct stat st {};
        // The inode in the listing is not proof enough: it carries no device, and for a mount
        // point it can differ from what lstat sees.
        if (::lstat(candidate.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
            if (isTheItem && !isTheItem(candidate)) {
                return std::nullopt;  // the inode was given to another file
            }
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// A regular file's stamp, of `path` under `folder` (AT_EMPTY_PATH: of `folder` itself).
std::optional<FileStamp> StampAt(int folder, const char* path, int flags) {
    struct statx info {};
    // The mask in the result tells which fields the file system really filled in. Anything but a
    // regular file, a symbolic link included when it is not followed, gives nothing.
    if (::statx(folder, path, flags, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) !=
            0 ||
        !(info.stx_mask & STATX_TYPE) || !S_ISREG(info.stx_mode)) {
        return std::nullopt;
    }
    FileStamp stamp{static_cast<std::int64_t>(info.stx_size), Nanoseconds(info.stx_mtime), {}};
    // Not all file systems record a birth time; `born` then stays empty.
    if (info.stx_mask & STATX_BTIME) {
        stamp.born = Nanoseconds(info.stx_btime);
    }
    return stamp;
}

}  // namespace

std::optional<FileStamp> FileStamp::Of(const fs::path& file) {
    return StampAt(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::optional<FileStamp> FileStamp::OfOpenFile(int fd) {
    // The empty path makes statx look at the descriptor itself, so a rename or replacement of the
    // name meanwhile does not matter.
    return StampAt(fd, "", AT_EMPTY_PATH);
}

// Birth times count only when both sides have one, so a stamp without it can still match on size
// and modification time.
bool FileStamp::SameFileAs(const FileStamp& recorded) const {
    return size == recorded.size && modified == recorded.modified &&
           (!born || !recorded.born || *born == *recorded.born);
}

// Without a recorded stamp the size alone decides, which is a weaker proof.
bool FinishedFileProof::Accepts(const FileStamp& now) const {
    return stamp ? now.SameFileAs(*stamp) : now.size == fileSize;
}

// Hands back the very stamp that was accepted, so the caller need not read the file's state again.
std::optional<FileStamp> FinishedFileProof::Check(const fs::path& file) const {
    std::optional<FileStamp> now = FileStamp::Of(file);
    return now && Accepts(*now) ? now : std::nullopt;
}

bool FinishedFileProof::ProvesOpenFile(int fd) const {
    const std::optional<FileStamp> now = FileStamp::OfOpenFile(fd);
    return now && Accepts(*now);
}

std::optional<FileRef> FileRef::Create(const fs::path& item) {
    std::error_code ec;
    fs::path absolute = fs::absolute(item, ec).lexically_normal();
    if (ec) {
        return std::nullopt;
    }
    // "/data/x/" normalises with its final slash and so has no filename; the parent path is
    // "/data/x". Left in place, the slash would make lstat follow a symbolic link. The root stays
    // as it is.
    if (!absolute.has_filename() && absolute != absolute.root_path()) {
        absolute = absolute.parent_path();
    }
    struct stat st {};
    if (::lstat(absolute.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileRef(std::move(absolute), st.st_dev, st.st_ino);
}

std::string FileRef::Serialize() const {
    const std::string& path = path_.native();
    std::string blob(kMagic);
    blob.push_back(static_cast<char>(kVersion));
    AppendBigEndian(blob, static_cast<uint64_t>(device_), 8);
    AppendBigEndian(blob, static_cast<uint64_t>(inode_), 8);
    AppendBigEndian(blob, path.size(), 4);
    blob += path;
    return blob;
}

std::optional<FileRef> FileRef::Deserialize(std::string_view blob) {
    // The size is tested first, so the fixed offsets read below are in range.
    if (blob.size() < kHeaderSize || blob.substr(0, 4) != kMagic ||
        static_cast<uint8_t>(blob[4]) != kVersion) {
        return std::nullopt;
    }
    const uint64_t device = ReadBigEndian(blob, 5, 8);
    const uint64_t inode = ReadBigEndian(blob, 13, 8);
    const uint64_t length = ReadBigEndian(blob, 21, 4);
    // The length must match exactly, so cut-off blobs and trailing bytes are both refused: a blob
    // of 30 bytes must state 5.
    if (length != blob.size() - kHeaderSize) {
        return std::nullopt;
    }
    const std::string_view path = blob.substr(kHeaderSize);
    // Resolve depends on an absolute path, and a NUL would cut it short in the system calls.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return FileRef(fs::path(std::string(path)).lexically_normal(), static_cast<dev_t>(device),
                   static_cast<ino_t>(inode));
}

OSStatus FileRef::Resolve(fs::path& item, bool* changed, const ItemProof& isTheItem) {
    if (changed) {
        *changed = false;
    }
    struct stat st {};
    std::optional<fs::path> found;
    const bool there = ::lstat(path_.c_str(), &st) == 0;
    // A missing item leads to the search below; other errors, such as a denied folder, are
    // reported as they are and not as "not found".
    if (!there && errno != ENOENT) {
        return OSStatusFromErrno(errno);
    }
    // The path wins over the inode: an item there is accepted even with another inode, as after a
    // replacing save, unless `isTheItem` refuses it.
    if (there && (!isTheItem || isTheItem(path_))) {
        found = path_;
    } else {
        // Looks in the same parent folder only, so an item moved to another folder ends in fnfErr.
        found = FindByInode(path_.parent_path(), device_, inode_, isTheItem);
        // The second lstat refills `st` for the item found, which the comparison and update below
        // rely on.
        if (!found || ::lstat(found->c_str(), &st) != 0) {
            return fnfErr;
        }
    }
    // Path, device and inode are updated together so they describe one item; `changed` tells the
    // caller that an earlier serialized copy is out of date.
    if (*found != path_ || st.st_dev != device_ || st.st_ino != inode_) {
        path_ = *found;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        if (changed) {
            *changed = true;
        }
    }
    item = path_;
    return noErr;
}

}  // namespace zl
