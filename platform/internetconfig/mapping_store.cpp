/*
 * Keeps the mapping as one file that is read whole and replaced whole; a caller checks access,
 * reads, changes the bytes in memory and writes them back.
 */
#include "platform/internetconfig/mapping_store.h"

#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/files/atomic_file.h"
#include "platform/files/standard_folders.h"

namespace zl::ic {

std::filesystem::path MappingFile() {
    return StandardFolder(StandardFolderKind::Preferences) / kMappingFileName;
}

OSStatus BeginReadWriteAccess() {
    const std::filesystem::path folder = MappingFile().parent_path();
    if (const OSStatus made = EnsureFolder(folder); made != noErr) {
        return made;
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        return OSStatusFromErrno(errno);
    }
    return noErr;
}

OSStatus ReadMapping(Bytes& mapping) {
    // Cleared first, so a caller never keeps old bytes when the file does not open.
    mapping.clear();
    std::ifstream in(MappingFile(), std::ios::binary);
    if (!in) {
        std::error_code error;
        // A file that exists but will not open counts as a permission error; a missing one leaves
        // the mapping empty.
        return std::filesystem::exists(MappingFile(), error) ? permErr : noErr;
    }
    mapping.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.bad() ? ioErr : noErr;
}

OSStatus WriteMapping(const Bytes& mapping) {
    return WriteFileAtomically(
        MappingFile(),
        std::string_view(reinterpret_cast<const char*>(mapping.data()), mapping.size()), 0644);
}

}  // namespace zl::ic
