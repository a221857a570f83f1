/*
 * Thin wrappers over lstat and renameat2 that turn errno into result codes, with a fallback where
 * the kernel or file system lacks the no-replace rename.
 */
#include "platform/files/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>

namespace zl {

OSStatus RenameWithoutReplacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return noErr;
    }
    // These two mean the flag is not supported. EINVAL also comes from moving a folder into
    // itself; the plain rename below then fails with the same error.
    if (errno != EINVAL && errno != ENOSYS) {
        return OSStatusFromErrno(errno);
    }
    // File systems without RENAME_NOREPLACE: check first; a racing creator can still lose.
    bool exists = false;
    if (OSStatus status = ItemExists(to, exists); status != noErr) {
        return status;
    }
    if (exists) {
        return dupFNErr;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? noErr : OSStatusFromErrno(errno);
}

OSStatus ExchangeAtomically(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return noErr;
    }
    // There is no fallback here, because two or more plain renames would not be atomic.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        return unimpErr;
    }
    return OSStatusFromErrno(errno);
}

OSStatus DeviceOfItem(const std::filesystem::path& item, dev_t& device) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) {
        return OSStatusFromErrno(errno);
    }
    device = st.st_dev;
    return noErr;
}

OSStatus ItemExists(const std::filesystem::path& item, bool& exists) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) == 0) {
        exists = true;
        return noErr;
    }
    // Also set when the lookup fails, so callers must check the status before trusting `exists`. A
    // path through a regular file gives ENOTDIR, which is returned as an error.
    exists = false;
    return errno == ENOENT ? noErr : OSStatusFromErrno(errno);
}

}  // namespace zl
