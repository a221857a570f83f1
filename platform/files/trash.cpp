/*
 * Moves an item into a trash folder by a rename, so the trash has to lie on the item's own file
 * system. MoveToTrash picks that trash, makes its folders and checks who owns them, then claims a
 * name by creating the info file, and only then moves the item under that name. The info file
 * comes first because its exclusive creation is what settles the name between programs trashing at
 * the same time; when the move fails it is deleted again.
 */
#include "platform/files/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <string>

#include "platform/files/file_names.h"
#include "platform/files/file_operations.h"
#include "platform/files/standard_folders.h"

namespace zl {
namespace fs = std::filesystem;

namespace {

// Paths in a trash at the top of another file system are kept relative to that top, so they still
// hold when the disk is mounted elsewhere.
struct TrashLocation {
    fs::path trash;       // holds files/ and info/
    fs::path pathsBelow;  // the Path= key is relative to this folder; empty: absolute
};

bool IsUnreservedPathByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~' || c == '/';
}

// The Path= value: the path's bytes, escaped as in a URL, "/" kept.
std::string EscapeTrashPath(const std::string& path) {
    // Each other byte becomes "%" and its two hex digits: a space, 0x20, gives "%20". The loop's
    // unsigned char keeps bytes above 0x7F from becoming negative indexes into this table.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (IsUnreservedPathByte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

// Local time without a zone, as the trash format wants it. The 19 characters and the terminator
// fit in the buffer.
std::string LocalDeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The top folder of the file system that holds `item`: the last parent on the same device.
fs::path TopOfFileSystem(const fs::path& item, dev_t device) {
    // For /mnt/disk/a/b on a disk mounted at /mnt/disk, the walk starts at /mnt/disk/a, climbs to
    // /mnt/disk and stops there, because /mnt is on another device. A parent whose device cannot
    // be read also ends it.
    fs::path top = item.parent_path();
    while (top != top.root_path()) {
        dev_t parentDevice = 0;
        if (DeviceOfItem(top.parent_path(), parentDevice) != noErr || parentDevice != device) {
            break;
        }
        top = top.parent_path();
    }
    return top;
}

OSStatus ChooseTrash(const fs::path& item, TrashLocation& location) {
    dev_t itemDevice = 0;
    if (OSStatus status = DeviceOfItem(item, itemDevice); status != noErr) {
        return status;
    }
    const fs::path homeTrash = StandardFolder(StandardFolderKind::Trash);
    // Created before the devices are compared, so that there is a folder whose device can be asked
    // for, even if the item then goes to another trash.
    if (OSStatus status = EnsureFolder(homeTrash); status != noErr) {
        return status;
    }
    dev_t homeDevice = 0;
    if (OSStatus status = DeviceOfItem(homeTrash, homeDevice); status != noErr) {
        return status;
    }
    if (homeDevice == itemDevice) {
        location = {homeTrash, {}};
        return noErr;
    }
    const fs::path top = TopOfFileSystem(item, itemDevice);
    location = {top / (".Trash-" + std::to_string(::getuid())), top};
    return noErr;
}

constexpr std::string_view kInfoSuffix = ".trashinfo";

// Another user's folder or a symbolic link in place of the trash is refused.
bool IsOwnFolder(const fs::path& folder) {
    // lstat looks at the entry itself, so a symbolic link fails the folder test even when it leads
    // to a folder of this user.
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// Creates info/<name>.trashinfo exclusively under the first free name: "name", "name.2", ...
OSStatus ReserveTrashName(const fs::path& info, const std::string& baseName,
                          const std::string& contents, std::string& name) {
    // With "a.txt" and "a.txt.2" taken, the third round claims "a.txt.3". A dot and a 32-bit
    // number take at most 11 bytes, the room MoveToTrash leaves when it shortens the name.
    for (unsigned n = 1;; ++n) {
        name = n == 1 ? baseName : baseName + "." + std::to_string(n);
        const fs::path infoFile = info / (name + std::string(kInfoSuffix));
        // O_EXCL makes the test for a free name and its claim one step, so two programs cannot
        // both get it.
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return OSStatusFromErrno(errno);
        }
        const bool written =
            ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        const bool closed = ::close(fd) == 0;
        // A partial write counts as a failure, and the file is deleted so that it neither blocks
        // the name nor describes an item that never arrived.
        if (!written || !closed) {
            ::unlink(infoFile.c_str());
            return ioErr;
        }
        return noErr;
    }
}

}  // namespace

OSStatus MoveToTrash(const fs::path& itemIn, fs::path* trashed) {
    std::error_code ec;
    // Only the text of the path is tidied and links are not resolved, so a symbolic link is
    // trashed itself and not its target. The root and a path ending in a slash have no file name
    // and are refused below.
    const fs::path item = fs::absolute(itemIn, ec).lexically_normal();
    if (ec || !item.has_filename()) {
        return paramErr;
    }
    TrashLocation location;
    if (OSStatus status = ChooseTrash(item, location); status != noErr) {
        return status;
    }
    const fs::path files = location.trash / "files";
    const fs::path info = location.trash / "info";
    // The trash comes first because the other two lie inside it. A folder that already exists
    // passes mkdir, so ownership is checked for old and new ones alike.
    for (const fs::path& folder : {location.trash, files, info}) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return OSStatusFromErrno(errno);
        }
        if (!IsOwnFolder(folder)) {
            return afpAccessDenied;
        }
    }
    // With the trash at the top of /mnt/disk, the item /mnt/disk/a/b is recorded as "a/b"; in the
    // home trash the full path is kept.
    const fs::path recorded =
        location.pathsBelow.empty() ? item : item.lexically_relative(location.pathsBelow);
    const std::string contents = "[Trash Info]\nPath=" + EscapeTrashPath(recorded.string()) +
                                 "\nDeletionDate=" + LocalDeletionDate() + "\n";
    // Room for the info suffix and a number.
    const std::string baseName = TruncateAtCharacterBoundary(
        item.filename().string(), kMaxFileNameBytes - kInfoSuffix.size() - 11);
    std::string name;
    if (OSStatus status = ReserveTrashName(info, baseName, contents, name); status != noErr) {
        return status;
    }
    // files/ can hold an entry that has no info file, so a claimed name may still be in use there;
    // the move then fails instead of replacing that entry.
    if (OSStatus status = RenameWithoutReplacing(item, files / name); status != noErr) {
        ::unlink((info / (name + std::string(kInfoSuffix))).c_str());
        return status;
    }
    if (trashed) {
        *trashed = files / name;
    }
    return noErr;
}

}  // namespace zl
