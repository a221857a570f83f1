#pragma once

// Where files that peers send wait until they are complete: in the incoming folder, one folder
// per sending account, and in it "<uuid>.partial/" with the bytes so far ("data") and what is
// known of the file ("fileInfo", an XML property list). An interrupted upload's folder stays,
// so the sender can resume from its "downloaded bytes".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/file_ref.h"
#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"
#include "sharing/double_fork_streams.h"
#include "sharing/transfer_uuid.h"

namespace zl {

// The reference to the incoming folder, filled from "Default incoming folder alias" when the
// preferences load; guarded by gIncomingFolderLock.
extern std::optional<FileRef> gIncomingFolderAlias;

// The incoming folder. Without `create` only the saved reference is resolved. With it the
// folder is also found or made: the "last upload folder path" preference, else "Received
// Files" in the default download folder; a new reference is stored as "Default incoming
// folder alias". Any thread.
bool GetIncomingFolder(std::filesystem::path& folder, bool create);

// The incoming folder's canonical path, none while it cannot be found; makes nothing.
std::optional<std::string> CanonicalIncomingFolder();

// An account's folder in the incoming folder: the account name through the name sanitiser.
std::string AccountFolderName(std::string_view user);

struct PartialFileInfo {
    std::int64_t fileSize = 0;         // data fork
    std::int64_t downloadedBytes = 0;  // both parts: the resume point
    std::int64_t resourceSize = 0;
    std::optional<std::string> name;
    double seconds = 0;
    Dictionary fileInfo;
};

// Reads "<user>/<uuid>.partial/fileInfo". True when it holds both "file size" and "downloaded
// bytes"; those are left alone when absent. The resume point never lies beyond what "data"
// holds, so bytes lost in a crash are sent again rather than skipped.
bool ReadPartialFileInfo(std::string_view user, const TransferUUID& uuid, PartialFileInfo& info);

// Makes "<user>/<uuid>.partial/" with its "fileInfo": the name (through the name sanitiser),
// the sizes, "downloaded bytes" 0, "seconds" 0 and every key of `attributes` not set already.
// False when the incoming folder cannot be had, the upload's folder exists already, or
// something cannot be made.
bool CreatePartialFolder(const TransferUUID& uuid, std::string_view user, std::string_view name,
                         std::int64_t fileSize, std::int64_t resourceSize,
                         const Dictionary* attributes);

struct PartialDataStream {
    std::unique_ptr<DoubleForkWriteStream> stream;  // not opened
    std::filesystem::path fileInfo;
    std::filesystem::path data;
};
// The write stream on the upload's "data"; none without an incoming folder.
std::optional<PartialDataStream> OpenPartialDataStream(std::string_view user,
                                                       const TransferUUID& uuid,
                                                       std::int64_t resourceSize);

// "<incoming>/<user>/<uuid>.partial"; none without an incoming folder.
std::optional<std::filesystem::path> CopyPartialFolderURL(std::string_view user,
                                                          const TransferUUID& uuid);

// The checkpoint: rewrites "fileInfo" with new "downloaded bytes" and "seconds".
bool UpdatePartialFileInfo(std::string_view user, const TransferUUID& uuid,
                           std::int64_t downloadedBytes, double seconds);

// Moves a finished "data" into the account's folder under the sent name (numbered when taken),
// applies the sender's mode (never set-id, sticky, group- or world-writable) and modification
// date, and removes the upload's folder. `completed` receives the file's path.
OSStatus CompletePartialFile(std::string_view user, const TransferUUID& uuid,
                             std::filesystem::path& completed);

}  // namespace zl
