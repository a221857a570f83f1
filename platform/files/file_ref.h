#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/result_codes.h"

namespace zl {

// What tells a file from one that later took its name or its inode: a rename or a move on the
// same filesystem keeps all of it, a new file has its own.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modified = 0;         // nanoseconds since 1970
    std::optional<std::int64_t> born;  // where the filesystem keeps a birth time

    // A regular file's, the link itself when `file` is a symbolic link: none for a link, a
    // folder or what cannot be read.
    static std::optional<FileStamp> Of(const std::filesystem::path& file);
    // The same of a file already open, so that what is read is what was proved.
    static std::optional<FileStamp> OfOpenFile(int fd);

    // Birth times count only when both are known.
    bool SameFileAs(const FileStamp& recorded) const;

    bool operator==(const FileStamp&) const = default;
};

// What proves a file found for a finished download to be its file, not one that took its name
// or its inode since: the stamp recorded with the reference, or for a reference of an earlier
// build, which has none, the download's size.
struct FinishedFileProof {
    std::optional<FileStamp> stamp;
    std::int64_t fileSize = 0;

    // The file's stamp when it is proved, none otherwise.
    std::optional<FileStamp> Check(const std::filesystem::path& file) const;
    bool Proves(const std::filesystem::path& file) const { return Check(file).has_value(); }
    bool ProvesOpenFile(int fd) const;
    bool operator==(const FinishedFileProof&) const = default;

  private:
    bool Accepts(const FileStamp& now) const;
};

// A lasting reference to a file or folder, the stand-in for an alias: its absolute path plus
// the device and inode it had when the reference was made or last resolved. Stored as an
// opaque versioned blob in the queue file and the archives.
//
// Limit: an item is found again only by its path, or, when that path is gone, by its inode
// among the entries of its recorded parent folder, so a renamed item is found but an item
// moved to another folder is not.
class FileRef {
  public:
    // A reference to an existing item; symbolic links are taken as they are, not followed.
    static std::optional<FileRef> Create(const std::filesystem::path& item);

    // Reads a blob made by Serialize; nothing for a damaged or unknown blob.
    static std::optional<FileRef> Deserialize(std::string_view blob);

    std::string Serialize() const;

    // Finds the item: at its path when something is there, else by inode in its parent
    // folder. On success `item` is the current path and the reference is brought up to date;
    // `changed` (optional) tells whether it had to be, so the caller can store it again.
    // fnfErr when the item is gone.
    // `isTheItem`, when given, must accept what is found, at the path as in the folder; an
    // item it refuses at the path does not end the search.
    using ItemProof = std::function<bool(const std::filesystem::path&)>;
    OSStatus Resolve(std::filesystem::path& item, bool* changed = nullptr,
                     const ItemProof& isTheItem = {});

    const std::filesystem::path& Path() const { return path_; }
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }

    bool operator==(const FileRef&) const = default;

  private:
    FileRef(std::filesystem::path path, dev_t device, ino_t inode)
        : path_(std::move(path)), device_(device), inode_(inode) {}

    std::filesystem::path path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace zl
