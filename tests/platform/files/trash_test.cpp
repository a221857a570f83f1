/*
 * Moves items to the trash and checks both halves of the result: the item under "files" and its
 * record under "info". Items on the home file system go to the home trash with an absolute
 * original path, and items elsewhere go to a per-user trash on their own file system with a
 * relative one. A shared helper checks the record's format and its escaped path.
 */
#include "platform/files/trash.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/files/standard_folders.h"
#include "tests/support/files.h"
#include "tests/support/other_volume.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

void ExpectTrashInfo(const fs::path& infoFile, const std::string& escapedPath) {
    const std::string info = test::ReadWholeFile(infoFile);
    // The match must cover the whole file, so extra lines fail. The dot does not match a newline,
    // which keeps the captured path to one line.
    const std::regex format(
        "\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch match;
    // A fatal failure returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(std::regex_match(info, match, format)) << info;
    EXPECT_EQ(match[1].str(), escapedPath);
}

TEST(Trash, RoundTripThroughTheHomeTrashWithInfoFiles) {
    const fs::path home = std::getenv("HOME");
    const fs::path folder = home / "my files";
    fs::create_directories(folder);
    // The space and the percent sign both need escaping in the record, but not in the name of the
    // trashed file.
    std::ofstream(folder / "a b%.txt") << "first";

    fs::path trashed;
    ASSERT_EQ(MoveToTrash(folder / "a b%.txt", &trashed), noErr);
    const fs::path trash = StandardFolder(StandardFolderKind::Trash);
    EXPECT_EQ(trashed, trash / "files/a b%.txt");
    EXPECT_FALSE(fs::exists(folder / "a b%.txt"));
    EXPECT_EQ(test::ReadWholeFile(trashed), "first");
    // "a b%.txt" is recorded as "a%20b%25.txt". The home part is compared unescaped, so this
    // relies on a HOME path without characters that need escapes.
    ExpectTrashInfo(trash / "info/a b%.txt.trashinfo",
                    folder.parent_path().string() + "/my%20files/a%20b%25.txt");

    // A second item of the same name gets the next free name; folders go too.
    std::ofstream(folder / "a b%.txt") << "second";
    ASSERT_EQ(MoveToTrash(folder / "a b%.txt", &trashed), noErr);
    // The number goes after the whole name, extension included, and the info file takes the same
    // numbered name.
    EXPECT_EQ(trashed, trash / "files/a b%.txt.2");
    EXPECT_TRUE(fs::exists(trash / "info/a b%.txt.2.trashinfo"));
    // The second argument may be left out when the caller does not need the new path.
    ASSERT_EQ(MoveToTrash(folder), noErr);
    EXPECT_TRUE(fs::is_directory(trash / "files/my files"));

    EXPECT_EQ(MoveToTrash(home / "missing"), fnfErr);
}

TEST(Trash, AnItemOnAnotherFileSystemGoesToThatFileSystemsTrash) {
    const fs::path volume = test::FolderOnOtherVolume();
    if (volume.empty()) {
        GTEST_SKIP() << "no second file system available";
    }
    fs::create_directories(volume / "dir");
    std::ofstream(volume / "dir/file") << "x";
    fs::path trashed;
    ASSERT_EQ(MoveToTrash(volume / "dir/file", &trashed), noErr);
    // The top of that file system is the mount point, or /dev/shm for the fallback.
    const fs::path top = trashed.parent_path().parent_path().parent_path();
    EXPECT_EQ(trashed.parent_path().parent_path().filename(),
              ".Trash-" + std::to_string(::getuid()));
    ExpectTrashInfo(trashed.parent_path().parent_path() / "info/file.trashinfo",
                    (volume / "dir/file").lexically_relative(top).string());
}

}  // namespace
}  // namespace zl
