/*
 * Exercises references that find a file again after it was renamed, and stamps that tell whether a
 * file is still the same one. A reference looks at its stored path and then searches that path's
 * folder by inode, optionally asking a caller's proof about a candidate. It can be turned into a
 * blob and back, and damaged blobs are refused. The fixture's file holds seven bytes, a size that
 * later tests use as its mark.
 */
#include "platform/files/file_ref.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>

namespace zl {
namespace {

namespace fs = std::filesystem;

class FileRefTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::path(std::getenv("HOME")) / "refs";
        fs::create_directories(folder_);
        std::ofstream(folder_ / "data.bin") << "payload";
    }
    fs::path folder_;
};

TEST_F(FileRefTest, SurvivesTheBlobAndResolvesAtItsPath) {
    auto ref = FileRef::Create(folder_ / "data.bin");
    ASSERT_TRUE(ref);
    auto copy = FileRef::Deserialize(ref->Serialize());
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, *ref);
    fs::path found;
    // Starts as true so that Resolve has to write false when the path is still right.
    bool changed = true;
    EXPECT_EQ(copy->Resolve(found, &changed), noErr);
    EXPECT_EQ(found, folder_ / "data.bin");
    EXPECT_FALSE(changed);
}

TEST_F(FileRefTest, FindsAnItemRenamedInItsFolderAndReportsTheUpdate) {
    auto ref = FileRef::Create(folder_ / "data.bin");
    ASSERT_TRUE(ref);
    // A rename within a file system keeps the inode, and that is what lets the reference find the
    // file under its new name.
    fs::rename(folder_ / "data.bin", folder_ / "renamed.bin");
    fs::path found;
    bool changed = false;
    EXPECT_EQ(ref->Resolve(found, &changed), noErr);
    EXPECT_EQ(found, folder_ / "renamed.bin");
    EXPECT_TRUE(changed);
    // Resolve also updates the reference itself, so its stored path is the new one from here on.
    EXPECT_EQ(ref->Path(), folder_ / "renamed.bin");
}

TEST_F(FileRefTest, AnItemMovedElsewhereOrDeletedIsNotFound) {
    auto ref = FileRef::Create(folder_ / "data.bin");
    ASSERT_TRUE(ref);
    fs::create_directories(folder_ / "sub");
    fs::rename(folder_ / "data.bin", folder_ / "sub/data.bin");
    fs::path found;
    // The file still exists one level down, but the search covers the original folder and not its
    // subfolders.
    EXPECT_EQ(ref->Resolve(found), fnfErr);
    fs::remove(folder_ / "sub/data.bin");
    EXPECT_EQ(ref->Resolve(found), fnfErr);
    EXPECT_FALSE(FileRef::Create(folder_ / "missing"));
}

// A stamp is a regular file's own: a rename keeps it, a link or a folder has none.
TEST_F(FileRefTest, AStampFollowsTheFileNotItsNameOrALink) {
    const auto stamp = FileStamp::Of(folder_ / "data.bin");
    ASSERT_TRUE(stamp);
    // The size of "payload" in bytes.
    EXPECT_EQ(stamp->size, 7);
    fs::rename(folder_ / "data.bin", folder_ / "renamed.bin");
    EXPECT_EQ(FileStamp::Of(folder_ / "renamed.bin"), stamp);
    fs::create_symlink(folder_ / "renamed.bin", folder_ / "link.bin");
    // The link leads to a file that has a stamp, so a missing stamp here shows that the link is
    // not followed.
    EXPECT_FALSE(FileStamp::Of(folder_ / "link.bin"));
    EXPECT_FALSE(FileStamp::Of(folder_));

    FileStamp unborn = *stamp;
    // A birth time missing on one side is not taken as a difference, whichever side lacks it.
    unborn.born.reset();
    EXPECT_TRUE(unborn.SameFileAs(*stamp));
    EXPECT_TRUE(stamp->SameFileAs(unborn));
    FileStamp later = *stamp;
    // The smallest step in modification time is enough to make it another file.
    later.modified += 1;
    EXPECT_FALSE(later.SameFileAs(*stamp));
}

// An item the proof refuses at the path does not end the search: the item renamed in its
// folder is found by its inode.
TEST_F(FileRefTest, AProvedLookupPassesOverWhatTookTheItemsName) {
    auto ref = FileRef::Create(folder_ / "data.bin");
    ASSERT_TRUE(ref);
    fs::rename(folder_ / "data.bin", folder_ / "renamed.bin");
    // The newcomer under the old name has five bytes, the wanted file seven, so the size alone
    // tells them apart.
    std::ofstream(folder_ / "data.bin") << "other";
    const auto isTheItem = [](const fs::path& item) {
        // An item without a stamp falls back to a default FileStamp, so the proof can answer for
        // links and folders too.
        return FileStamp::Of(item).value_or(FileStamp{}).size == 7;
    };
    fs::path found;
    EXPECT_EQ(ref->Resolve(found, nullptr, isTheItem), noErr);
    EXPECT_EQ(found, folder_ / "renamed.bin");
    fs::remove(folder_ / "renamed.bin");
    // The file "data.bin" still exists at the stored path, but the proof refuses it and the real
    // item is gone, so the lookup fails instead of returning the wrong file.
    EXPECT_EQ(ref->Resolve(found, nullptr, isTheItem), fnfErr);
}

TEST_F(FileRefTest, DamagedBlobsAreRefused) {
    const std::string blob = FileRef::Create(folder_)->Serialize();
    EXPECT_TRUE(FileRef::Deserialize(blob));
    EXPECT_FALSE(FileRef::Deserialize(""));
    // The length must fit exactly: one byte less or one byte more makes the blob invalid.
    EXPECT_FALSE(FileRef::Deserialize(blob.substr(0, blob.size() - 1)));
    EXPECT_FALSE(FileRef::Deserialize(blob + "x"));
    std::string otherVersion = blob;
    // This offset and the one for the path below are tied to the blob's layout and must move with
    // it.
    otherVersion[4] = 2;
    EXPECT_FALSE(FileRef::Deserialize(otherVersion));
    std::string relative = blob;
    relative[25] = 'x';  // the path no longer starts with "/"
    EXPECT_FALSE(FileRef::Deserialize(relative));
}

}  // namespace
}  // namespace zl
