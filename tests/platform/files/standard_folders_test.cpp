/*
 * Checks where the standard folders lie and how files are replaced atomically. Folder lookups
 * combine XDG variables, the user-dirs file and defaults below HOME, and the first test changes
 * these step by step, so its order matters. The atomic write tests look at contents, permissions
 * and leftovers.
 */
#include "platform/files/standard_folders.h"
#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <fstream>

#include "tests/support/files.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

TEST(StandardFolders, FollowXdgVariablesAndUserDirs) {
    const fs::path home = std::getenv("HOME");
    EXPECT_EQ(StandardFolder(StandardFolderKind::Preferences), home / ".config/zephlow");
    EXPECT_EQ(StandardFolder(StandardFolderKind::Logs), home / ".local/state/zephlow");
    // Asked before the user-dirs file is written, so this is the fallback.
    EXPECT_EQ(StandardFolder(StandardFolderKind::Downloads), home / "Downloads");

    fs::create_directories(home / ".config");
    std::ofstream(home / ".config/user-dirs.dirs")
        << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_MUSIC_DIR=\"/srv/music\"\n";
    // The new file takes effect at the next call. "$HOME" is expanded, while the absolute music
    // path is used as it stands.
    EXPECT_EQ(StandardFolder(StandardFolderKind::Downloads), home / "Fetched");
    EXPECT_EQ(StandardFolder(StandardFolderKind::Music), fs::path("/srv/music"));

    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // The XDG rules require absolute paths, so the relative value is ignored and the default
    // returns.
    EXPECT_EQ(StandardFolder(StandardFolderKind::Preferences), home / ".config/zephlow");
}

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "atomic";
    ASSERT_EQ(EnsureFolder(folder), noErr);
    const fs::path file = folder / "data.plist";
    // Longer than the new contents, so writing over the old file in place without truncating would
    // leave a visible tail.
    std::ofstream(file) << "old contents that are longer";
    ASSERT_EQ(WriteFileAtomically(file, "new", 0640), noErr);
    EXPECT_EQ(test::ReadWholeFile(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A single entry in the folder means that no temporary file was left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(AtomicFile, MissingFolderIsAnError) {
    const fs::path file = fs::path(std::getenv("HOME")) / "no/such/folder/file";
    // The write does not create missing parent folders; callers use EnsureFolder first.
    EXPECT_EQ(WriteFileAtomically(file, "x"), fnfErr);
}

}  // namespace
}  // namespace zl
