#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"

namespace zl::test {

// A fresh folder on a file system other than the sandbox's, for cross-device cases: a tmpfs
// mounted in a private mount namespace of this test process (needs root), else a folder under
// /dev/shm when that is another file system. Empty when neither is possible. It is unmounted
// or removed when the process ends.
inline std::filesystem::path FolderOnOtherVolume() {
    namespace fs = std::filesystem;
    static fs::path folder;
    if (!folder.empty()) {
        return folder;
    }
    const fs::path mountPoint = SandboxRoot() / "other-volume";
    fs::create_directories(mountPoint);
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16m,mode=0700") == 0) {
        folder = mountPoint;
        std::atexit([] { ::umount2(folder.c_str(), MNT_DETACH); });
        return folder;
    }
    struct stat shm {
    }, sandbox{};
    std::string pattern = "/dev/shm/zltest.XXXXXX";
    if (::stat("/dev/shm", &shm) == 0 && ::stat(SandboxRoot().c_str(), &sandbox) == 0 &&
        shm.st_dev != sandbox.st_dev && ::mkdtemp(pattern.data())) {
        folder = pattern;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder, ec);
        });
    }
    return folder;
}

}  // namespace zl::test
