/*
 * Builds an index of the files the table already stands for, then walks the incoming folder and
 * enters the regular files the index does not hold. The index maps a normalized file name to the
 * device and inode pairs seen under it. It has to be filled from the whole table before the walk
 * starts, as a file missing from it would be entered a second time. The walk reads the index
 * without adding to it.
 */
#include "sharing/received_files_rescan.h"

#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <map>
#include <set>
#include <utility>

#include "core/file_helpers.h"
#include "core/main_list_changes.h"
#include "sharing/received_file_store.h"
#include "sharing/received_files.h"
#include "sharing/transfer_uuid.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

// A file's identity: device and inode.
using FileIdentity = std::pair<dev_t, ino_t>;
using KnownFiles = std::map<std::string, std::set<FileIdentity>, std::less<>>;

// Deep enough for any real folder tree; no links are followed, so the walk cannot loop.
constexpr int kMaxRescanDepth = 64;

bool IsInvisible(std::string_view name) {
    return name.empty() || name.front() == '.';
}

bool IsUploadFolder(std::string_view name) {
    return name.ends_with(".partial");
}

// Name and identity are kept together because neither is enough: a deleted file's inode number can
// be given to a new file, and two subfolders can hold different files of one name.
void NoteIdentity(KnownFiles& known, const fs::path& file, dev_t device, ino_t inode) {
    known[NormalizedFileName(file.filename().string())].insert({device, inode});
}

// A received file is known by the file at its path, else the one its alias finds; its alias's
// own identity counts too, so a file moved to another subfolder is still recognised.
void NoteKnownReceivedFile(const ReceivedFileCopy& file, KnownFiles& known) {
    struct stat info {};
    if (!file.path.empty() && ::lstat(file.path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        NoteIdentity(known, file.path, info.st_dev, info.st_ino);
    }
    if (!file.alias) {
        return;
    }
    // Noted without looking at the disk, so a moved file that kept its name and inode matches even
    // if the alias cannot be resolved.
    NoteIdentity(known, file.alias->Path(), file.alias->Device(), file.alias->Inode());
    FileRef alias = *file.alias;
    fs::path resolved;
    if (alias.Resolve(resolved) == noErr && ::lstat(resolved.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
        NoteIdentity(known, resolved, info.st_dev, info.st_ino);
    }
}

bool IsKnown(const KnownFiles& known, const IteratedItem& item) {
    const auto found = known.find(NormalizedFileName(item.name));
    return found != known.end() && found->second.contains({item.info.st_dev, item.info.st_ino});
}

// Each call handles one level and calls itself for subfolders, so a hidden or ".partial" folder is
// left out with everything below it. The incoming folder is depth 1; files at depth 64 are still
// entered, but folders found there are not opened.
void AddUnknownReceivedFiles(const fs::path& folder, int depth, const KnownFiles& known) {
    IterateFolderTree(folder, 1, [&](const IteratedItem& item) {
        if (IsInvisible(item.name)) {
            return false;
        }
        if (item.isFolder) {
            if (!IsUploadFolder(item.name) && depth < kMaxRescanDepth) {
                AddUnknownReceivedFiles(item.path, depth + 1, known);
            }
            return false;
        }
        if (S_ISREG(item.info.st_mode) && !IsKnown(known, item)) {
            // No transfer brought this file in, so it gets a new UUID of its own.
            CompleteReceivedFile(item.path, kRescanUser, kRescanHost,
                                 TransferUUID::Make().ToString());
        }
        return false;
    });
}

}  // namespace

// A composed "é" (bytes C3 A9) comes out as "e" plus a combining accent (65 CC 81), the same as a
// name stored decomposed. If ICU reports an error, the name is returned unchanged and can still
// match byte for byte.
std::string NormalizedFileName(std::string_view name) {
    UErrorCode error = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
    if (U_FAILURE(error)) {
        return std::string(name);
    }
    const icu::UnicodeString decomposed = nfd->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int>(name.size()))),
        error);
    if (U_FAILURE(error)) {
        return std::string(name);
    }
    std::string out;
    decomposed.toUTF8String(out);
    return out;
}

void RescanReceivedFilesFolder() {
    fs::path incoming;
    if (!GetIncomingFolder(incoming, true)) {
        return;
    }
    KnownFiles known;
    for (const ReceivedFileCopy& file : CopyReceivedFilesTable()) {
        NoteKnownReceivedFile(file, known);
    }
    AddUnknownReceivedFiles(incoming, 1, known);
    // Posted once after the walk, whether or not a file was added.
    PostMainListChange(MainListChange::CountChanged());
}

}  // namespace zl
