/*
 * Checks the file operations against real files and their classic error codes: renaming without
 * replacing, swapping two files, testing for existence and storing comments. The fixture supplies
 * files "a" and "b" with different contents, so a test can tell by reading which file ended up
 * where. Cases that need a second file system or extended attributes adapt when the machine has
 * none.
 */
#include "platform/files/file_operations.h"
#include "platform/files/item_comments.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <cstdlib>
#include <fstream>

#include "tests/support/files.h"
#include "tests/support/other_volume.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

class FileOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::path(std::getenv("HOME")) / "ops";
        fs::create_directories(folder_);
        // Opening the stream truncates, so "a" and "b" start with these contents in each test even
        // if the folder is already there.
        std::ofstream(folder_ / "a") << "A";
        std::ofstream(folder_ / "b") << "B";
    }
    fs::path folder_;
};

TEST_F(FileOperationsTest, RenameNeverReplaces) {
    EXPECT_EQ(RenameWithoutReplacing(folder_ / "a", folder_ / "b"), dupFNErr);
    // A refused rename must leave the target's contents alone.
    EXPECT_EQ(test::ReadWholeFile(folder_ / "b"), "B");
    EXPECT_EQ(RenameWithoutReplacing(folder_ / "a", folder_ / "c"), noErr);
    EXPECT_EQ(test::ReadWholeFile(folder_ / "c"), "A");
    // The rename to "c" took "a" away, so the source is now what is missing.
    EXPECT_EQ(RenameWithoutReplacing(folder_ / "a", folder_ / "d"), fnfErr);
}

TEST_F(FileOperationsTest, RenameAcrossFileSystemsIsDiffVolErr) {
    const fs::path volume = test::FolderOnOtherVolume();
    if (volume.empty()) {
        GTEST_SKIP() << "no second file system available";
    }
    EXPECT_EQ(RenameWithoutReplacing(folder_ / "a", volume / "a"), diffVolErr);
    // The failed rename must not fall back to copying and deleting, so the source is still there.
    EXPECT_TRUE(fs::exists(folder_ / "a"));
    // Different device numbers confirm that the refusal came from a real file system boundary.
    dev_t here = 0, there = 0;
    ASSERT_EQ(DeviceOfItem(folder_, here), noErr);
    ASSERT_EQ(DeviceOfItem(volume, there), noErr);
    EXPECT_NE(here, there);
}

TEST_F(FileOperationsTest, ExchangeSwapsContents) {
    ASSERT_EQ(ExchangeAtomically(folder_ / "a", folder_ / "b"), noErr);
    EXPECT_EQ(test::ReadWholeFile(folder_ / "a"), "B");
    EXPECT_EQ(test::ReadWholeFile(folder_ / "b"), "A");
    EXPECT_EQ(ExchangeAtomically(folder_ / "a", folder_ / "missing"), fnfErr);
}

TEST_F(FileOperationsTest, ItemExistsSeesDanglingLinks) {
    // The link's target does not exist. The link itself counts as an item, so the check must not
    // follow it.
    fs::create_symlink(folder_ / "nowhere", folder_ / "link");
    bool exists = false;
    EXPECT_EQ(ItemExists(folder_ / "link", exists), noErr);
    EXPECT_TRUE(exists);
    // Absence is an answer and not an error: noErr with the flag set to false.
    EXPECT_EQ(ItemExists(folder_ / "none", exists), noErr);
    EXPECT_FALSE(exists);
    // "a" is a regular file, so nothing can lie below it, and this is reported as a missing
    // directory.
    EXPECT_EQ(ItemExists(folder_ / "a/below", exists), dirNFErr);
}

TEST_F(FileOperationsTest, CommentsLiveInTheXdgAttribute) {
    const fs::path file = folder_ / "a";
    // Setting a probe attribute shows whether this file system takes user attributes, which
    // decides the outcome expected below.
    const bool supported = ::setxattr(file.c_str(), "user.probe", "1", 1, 0) == 0;
    // Starts non-empty so that the copy must overwrite it even when there is no comment to return.
    std::string comment = "stale";
    ASSERT_EQ(SetItemComment(file, "http://example.org/a"), noErr);
    ASSERT_EQ(CopyItemComment(file, comment), noErr);
    if (!supported) {
        EXPECT_EQ(comment, "");  // no extended attributes here: dropped without an error
        return;
    }
    EXPECT_EQ(comment, "http://example.org/a");
    char raw[64] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.xdg.comment", raw, sizeof raw), 20);
    ASSERT_EQ(SetItemComment(file, ""), noErr);
    ASSERT_EQ(CopyItemComment(file, comment), noErr);
    EXPECT_EQ(comment, "");
    EXPECT_EQ(SetItemComment(file, ""), noErr);  // removing an absent comment is fine
    EXPECT_EQ(SetItemComment(folder_ / "missing", "x"), fnfErr);
}

}  // namespace
}  // namespace zl
