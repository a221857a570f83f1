/*
 * Fills a temporary file and renames it over the target. A step runs only while `status` is noErr,
 * so the first error is the one returned, and the temporary file is then removed with the target
 * left as it was.
 */
#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace zl {

namespace {

// write may take fewer bytes than asked, so the written part is cut off and the rest tried again.
OSStatus WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return OSStatusFromErrno(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return noErr;
}

// Best effort: the rename has already taken effect, so a failure here is not reported.
void SyncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

OSStatus WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                             mode_t mode) {
    // A bare name has no parent, so "settings" gets "./.settings.XXXXXX".
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return OSStatusFromErrno(errno);
    }
    OSStatus status = WriteAll(fd, bytes);
    // mkostemp creates the file with mode 0600; fchmod sets the exact mode, which the umask does
    // not alter.
    if (status == noErr && ::fchmod(fd, mode) != 0) {
        status = OSStatusFromErrno(errno);
    }
    if (status == noErr && ::fsync(fd) != 0) {
        status = OSStatusFromErrno(errno);
    }
    // The descriptor is closed on failure too, but a close error does not hide an earlier one.
    if (::close(fd) != 0 && status == noErr) {
        status = OSStatusFromErrno(errno);
    }
    if (status == noErr && ::rename(temp.c_str(), file.c_str()) != 0) {
        status = OSStatusFromErrno(errno);
    }
    if (status != noErr) {
        ::unlink(temp.c_str());
        return status;
    }
    SyncFolder(folder);
    return noErr;
}

}  // namespace zl
