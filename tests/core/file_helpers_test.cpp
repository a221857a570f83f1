/*
 * Exercises the file helpers on real files below the home folder: moving under a free name,
 * deleting, walking and exchanging, and finding the default download folder. The tests lay out
 * small trees with `Make`, call one helper, and then check the status code as well as what is left
 * on disk. Many checks look for leftovers, since several helpers pass through temporary names.
 * Cases that need a second file system are skipped when there is none.
 */
#include "core/file_helpers.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "platform/files/file_names.h"
#include "platform/files/standard_folders.h"
#include "platform/prefs/preferences.h"
#include "tests/support/files.h"
#include "tests/support/other_volume.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

class FileHelpersTest : public ::testing::Test {
  protected:
    // HOME must be set, as a path cannot be built from a null pointer. `partial` plays the folder
    // of unfinished files and `target` the destination.
    void SetUp() override {
        root_ = fs::path(std::getenv("HOME")) / "files";
        fs::create_directories(root_ / "partial");
        fs::create_directories(root_ / "target");
    }
    // Creates missing parent folders and replaces an existing file. The stream is a temporary that
    // closes at the end of its statement, so the contents are written before the path is returned.
    fs::path Make(const fs::path& file, const std::string& contents = "data") {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << contents;
        return file;
    }
    // Lists direct entries only, as a set, because directory order is unspecified.
    std::set<std::string> Names(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    fs::path root_;
};

TEST_F(FileHelpersTest, MoveFileToUniqueNameNumbersTakenNames) {
    // The number goes before the last extension only, so x.tar.gz becomes x.tar.1.gz, and at the
    // end when there is no extension. It counts up until a name is free: with a.zip and a.1.zip
    // taken, the result is a.2.zip.
    const struct {
        std::vector<std::string> taken;
        std::string name;
        std::string expected;
    } cases[] = {
        {{"a.zip", "a.1.zip"}, "a.zip", "a.2.zip"},
        {{"README"}, "README", "README.1"},
        {{"x.tar.gz"}, "x.tar.gz", "x.tar.1.gz"},
        {{"my file.a b"}, "my file.a b", "my file.a b.1"},  // a space: no extension
        {{}, "free.txt", "free.txt"},
    };
    for (const auto& c : cases) {
        // Names left by the case before would otherwise count as taken.
        fs::remove_all(root_ / "target");
        fs::create_directories(root_ / "target");
        for (const auto& taken : c.taken) {
            Make(root_ / "target" / taken, "old");
        }
        const fs::path item = Make(root_ / "partial/data", "new");
        fs::path moved;
        ASSERT_EQ(MoveFileToUniqueName(item, root_ / "target", c.name, moved), noErr) << c.name;
        EXPECT_EQ(moved, root_ / "target" / c.expected);
        // The files already there contain "old", so this shows that the moved file is the one
        // under the new name.
        EXPECT_EQ(test::ReadWholeFile(moved), "new");
        EXPECT_EQ(Names(root_ / "partial").size(), 0u) << "no temporary name left behind";
    }
}

TEST_F(FileHelpersTest, LongNamesAreCutAndKeepTheirNumber) {
    const std::string longStem(300, 'n');
    // Takes the name the helper would try first, the long one cut to the limit, so that it has to
    // add a number.
    const std::string first = TruncateAtCharacterBoundary(longStem + ".zip", kMaxFileNameBytes);
    Make(root_ / "target" / first);
    const fs::path item = Make(root_ / "partial/data");
    fs::path moved;
    ASSERT_EQ(MoveFileToUniqueName(item, root_ / "target", longStem + ".zip", moved), noErr);
    const std::string name = moved.filename().string();
    // The stem is cut further to make room for ".1.zip", so the numbered name still fills the
    // limit exactly.
    EXPECT_EQ(name.size(), kMaxFileNameBytes);
    EXPECT_EQ(name.substr(name.size() - 6), ".1.zip");

    // Without an extension the number is appended to a shortened name, and the loop ends.
    Make(root_ / "target" / std::string(255, 'r'));
    // 400 letters are cut to 255, which is taken. Two bytes are then given up for the number: 253
    // letters and ".1" is taken as well, so ".2" is the first free name.
    Make(root_ / "target" / (std::string(253, 'r') + ".1"));
    const fs::path second = Make(root_ / "partial/data2");
    ASSERT_EQ(MoveFileToUniqueName(second, root_ / "target", std::string(400, 'r'), moved), noErr);
    EXPECT_EQ(moved.filename(), std::string(253, 'r') + ".2");
}

TEST_F(FileHelpersTest, MoveAcrossFileSystemsIsDiffVolErrAndRenamesInPlace) {
    const fs::path volume = test::FolderOnOtherVolume();
    if (volume.empty()) {
        GTEST_SKIP() << "no second file system available";
    }
    const fs::path item = Make(root_ / "partial/data");
    fs::path moved;
    // The move fails, but the file still gets its final name in its own folder, and `moved` says
    // where it is. Nothing is created on the other volume.
    EXPECT_EQ(MoveFileToUniqueName(item, volume, "final.iso", moved), diffVolErr);
    EXPECT_EQ(moved, root_ / "partial/final.iso");
    EXPECT_EQ(Names(root_ / "partial"), std::set<std::string>{"final.iso"});
    EXPECT_TRUE(Names(volume).empty());
}

TEST_F(FileHelpersTest, MoveAndRenameRollsBackAndRefusesUnsafeNames) {
    const fs::path item = Make(root_ / "partial/data", "mine");
    Make(root_ / "target/taken", "theirs");
    fs::path moved;
    // On a name clash the file ends up under its old name with its contents intact, `moved` points
    // back to it, and the file in the way is untouched.
    EXPECT_EQ(MoveAndRename(item, root_ / "target", "taken", moved), dupFNErr);
    EXPECT_EQ(moved, item);
    EXPECT_EQ(test::ReadWholeFile(item), "mine");
    EXPECT_EQ(Names(root_ / "target"), std::set<std::string>{"taken"});

    // Names that would leave the target folder, or are empty, are refused. The item stays put,
    // since the next call still moves it.
    for (const char* bad : {"../escape", "..", "", "a/b"}) {
        EXPECT_EQ(MoveAndRename(item, root_ / "target", bad, moved), bdNamErr) << bad;
    }
    // Without a new name the file keeps its own.
    EXPECT_EQ(MoveAndRename(item, root_ / "target", std::nullopt, moved), noErr);
    EXPECT_EQ(moved, root_ / "target/data");
    // Source and target folder are the same here, so this is a plain rename.
    EXPECT_EQ(MoveAndRename(moved, root_ / "target", "renamed", moved), noErr);
    EXPECT_EQ(moved, root_ / "target/renamed");
    EXPECT_EQ(MoveAndRename(root_ / "missing", root_ / "target", "x", moved), fnfErr);
}

TEST_F(FileHelpersTest, MakeUniqueTempNameSkipsNamesTakenInEitherFolder) {
    // One candidate is taken in each folder, so the first name free in both is the third. The
    // counter ends on the value that was used.
    Make(root_ / "partial/5A4C0000");
    Make(root_ / "target/5A4C0001");
    std::uint32_t value = kFirstTempNameValue;
    std::string name;
    ASSERT_EQ(MakeUniqueTempName(value, root_ / "partial", root_ / "target", name), noErr);
    EXPECT_EQ(name, "5A4C0002");
    EXPECT_EQ(value, 0x5A4C0002u);
}

TEST_F(FileHelpersTest, DeleteFolderTreeRemovesReadOnlyItemsButNoLinkTargets) {
    const fs::path tree = root_ / "tree";
    Make(tree / "a/b/file");
    Make(tree / "top");
    const fs::path outside = Make(root_ / "outside/keep");
    // A link out of the tree: deleting may remove the link but must not follow it.
    fs::create_directory_symlink(root_ / "outside", tree / "a/link");
    fs::permissions(tree / "a/b/file", fs::perms::owner_read);
    // Entries cannot normally be removed from a folder without write permission, so the helper has
    // to deal with the mode of the folders and not just of the file.
    fs::permissions(tree / "a/b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(tree, fs::perms::owner_read | fs::perms::owner_exec);

    // A plain file is refused with a folder error and left in place.
    EXPECT_EQ(DeleteFolderTree(tree / "top"), dirNFErr);
    EXPECT_TRUE(fs::exists(tree / "top"));
    EXPECT_EQ(DeleteFolderTree(tree), noErr);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(DeleteFolderTree(root_ / "outside/keep"), dirNFErr);

    Make(root_ / "emptied/x/y");
    // Empties the folder but keeps the folder itself, unlike DeleteFolderTree.
    EXPECT_EQ(DeleteFolderContents(root_ / "emptied"), noErr);
    EXPECT_TRUE(Names(root_ / "emptied").empty());
}

TEST_F(FileHelpersTest, IterateFolderTreeHonoursDepthAndStop) {
    Make(root_ / "walk/a/deep/file");
    Make(root_ / "walk/b");
    std::vector<std::string> seen;
    // Writes an item as level, name and a slash for folders. Returning false asks the walk to go
    // on.
    auto record = [&](const IteratedItem& item) {
        seen.push_back(std::to_string(item.level) + ":" + item.name + (item.isFolder ? "/" : ""));
        return false;
    };
    // A depth of 0 means no limit. A folder is reported before its contents, and those before its
    // next sibling.
    EXPECT_EQ(IterateFolderTree(root_ / "walk", 0, record), noErr);
    EXPECT_EQ(seen, (std::vector<std::string>{"1:a/", "2:deep/", "3:file", "1:b"}));
    seen.clear();
    // With depth 1 the folder itself is reported but not entered.
    EXPECT_EQ(IterateFolderTree(root_ / "walk", 1, record), noErr);
    EXPECT_EQ(seen, (std::vector<std::string>{"1:a/", "1:b"}));

    int shown = 0;
    // Returning true at the second item stops the walk, which still counts as success.
    EXPECT_EQ(
        IterateFolderTree(root_ / "walk", 0, [&](const IteratedItem&) { return ++shown == 2; }),
        noErr);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(IterateFolderTree(root_ / "walk", 0, nullptr), paramErr);
    EXPECT_EQ(IterateFolderTree(root_ / "missing", 0, record), fnfErr);
}

TEST_F(FileHelpersTest, ExchangeFilesSwapsContentsBothWays) {
    // Runs the same checks on the general function and on the renaming fallback. The files are
    // made anew in each pass, because the first pass has swapped them.
    for (auto exchange : {&ExchangeFiles, &ExchangeFilesByRenaming}) {
        const fs::path a = Make(root_ / "x/queue.plist", "new queue");
        const fs::path b = Make(root_ / "y/queue.plist.tmp", "old queue");
        fs::permissions(b, fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(a, fs::perms::owner_all);
        ASSERT_EQ(exchange(a, b), noErr);
        EXPECT_EQ(test::ReadWholeFile(a), "old queue");
        EXPECT_EQ(test::ReadWholeFile(b), "new queue");
        // One entry per folder means that no temporary name is left over.
        EXPECT_EQ(Names(root_ / "x").size(), 1u);
        EXPECT_EQ(Names(root_ / "y").size(), 1u);
    }
    // The fallback keeps each path's own mode with its new contents.
    const fs::path a = Make(root_ / "m/a", "A");
    const fs::path b = Make(root_ / "m/b", "B");
    fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(b, fs::perms::owner_all);
    ASSERT_EQ(ExchangeFilesByRenaming(a, b), noErr);
    EXPECT_EQ(fs::status(a).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::ReadWholeFile(a), "B");

    // A folder on either variant's second place is refused.
    EXPECT_EQ(ExchangeFiles(a, root_ / "m"), notAFileErr);
    EXPECT_EQ(ExchangeFilesByRenaming(a, root_ / "m"), notAFileErr);
    const fs::path volume = test::FolderOnOtherVolume();
    if (!volume.empty()) {
        const fs::path far = Make(volume / "far", "F");
        EXPECT_EQ(ExchangeFiles(a, far), diffVolErr);
        EXPECT_EQ(ExchangeFilesByRenaming(a, far), diffVolErr);
        // The refused exchange has left the contents as they were.
        EXPECT_EQ(test::ReadWholeFile(a), "B");
    }
}

TEST_F(FileHelpersTest, DefaultDownloadFolderFallsBackInOrder) {
    std::optional<FileRef> ref;
    bool changed = false;
    // Nothing stored: the XDG download folder, created and remembered.
    auto folder = FindDefaultDownloadFolder(ref, std::nullopt, changed);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, StandardFolder(StandardFolderKind::Downloads));
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(ref);

    // A stored reference that resolves is used as it is.
    folder = FindDefaultDownloadFolder(ref, "/ignored", changed);
    EXPECT_EQ(*folder, StandardFolder(StandardFolderKind::Downloads));
    EXPECT_FALSE(changed);

    // A reference that no longer resolves gives way to "last default path".
    ref = FileRef::Create(root_ / "target");
    fs::remove_all(root_ / "target");
    const fs::path last = root_ / "chosen/by/user";
    folder = FindDefaultDownloadFolder(ref, last.string(), changed);
    EXPECT_EQ(*folder, last);
    EXPECT_TRUE(changed);
    // The reference now leads to the folder that was created, so the next call can resolve it
    // directly.
    EXPECT_EQ(ref->Path(), last);
}

// The stored "Default folder alias" as a restarted application resolves it; empty when none.
fs::path StoredDefaultFolderAfterRestart() {
    // Flushes first and then reads through a separate domain object, so the result comes from what
    // was stored and not from the running program's variable.
    EXPECT_EQ(Preferences().Synchronize(), noErr);
    const Value stored = PreferenceDomain(kApplicationDomain, PreferenceScope::CurrentUserAnyHost)
                             .Copy("Default folder alias");
    if (!stored.AsData()) {
        return {};
    }
    std::optional<FileRef> ref = FileRefFromData(*stored.AsData());
    fs::path folder;
    // A reference that is stored but does not resolve gives a marker text, so it cannot pass for
    // "nothing stored".
    return ref && ref->Resolve(folder) == noErr ? folder : fs::path("<unresolvable>");
}

TEST_F(FileHelpersTest, GetDefaultDownloadFolderStoresTheReferenceWhenItChanges) {
    const fs::path downloads = StandardFolder(StandardFolderKind::Downloads);
    const fs::path userDirs = fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
    // A reference can only be made for something that exists, so the folder is created for it and
    // then removed. Each case uses its own name.
    auto gone = [&](const char* name) {
        fs::create_directories(root_ / name);
        gDefaultFolderAlias = FileRef::Create(root_ / name);
        fs::remove(root_ / name);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> lastDefaultPath;
        std::optional<fs::path> folder;  // nothing: no folder found
        fs::path stored;                 // empty: nothing stored
    };
    // The `stored` column separates a changed reference, which must be written, from one that
    // still resolves, which must not. In the fallback cases a plain file stands where a parent
    // folder is needed, so creating the folder fails.
    const Case cases[] = {
        {"nothing known: the download folder", [] {}, std::nullopt, downloads, downloads},
        {"the reference resolves: nothing to store",
         [&] {
             fs::create_directories(root_ / "kept");
             gDefaultFolderAlias = FileRef::Create(root_ / "kept");
         },
         std::nullopt,
         root_ / "kept",
         {}},
        {"renamed in place: the updated reference is stored",
         [&] {
             fs::create_directories(root_ / "old");
             gDefaultFolderAlias = FileRef::Create(root_ / "old");
             // The folder is the same but has a new name, so the reference must follow it and its
             // new path must be stored.
             fs::rename(root_ / "old", root_ / "new");
         },
         std::nullopt, root_ / "new", root_ / "new"},
        {"gone, no last path: the download folder", [&] { gone("gone1"); }, std::nullopt, downloads,
         downloads},
        {"gone: the last path, made with its parents", [&] { gone("gone2"); },
         (root_ / "chosen/deep").string(), root_ / "chosen/deep", root_ / "chosen/deep"},
        {"gone, the last path cannot be made: the download folder",
         [&] {
             gone("gone3");
             Make(root_ / "plain file");
         },
         (root_ / "plain file/sub").string(), downloads, downloads},
        {"nothing can be made: false and nothing stored",
         [&] {
             gone("gone4");
             Make(root_ / "blocker");
             // Points the download folder below a plain file, which takes away the last fallback.
             std::ofstream(userDirs)
                 << "XDG_DOWNLOAD_DIR=\"" << (root_ / "blocker/dl").string() << "\"\n";
         },
         std::nullopt,
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the global reference and both preferences, so that no case sees what the one
        // before found.
        gDefaultFolderAlias.reset();
        Preferences().Set("Default folder alias", Value());
        Preferences().Set("last default path",
                          c.lastDefaultPath ? Value::String(*c.lastDefaultPath) : Value());
        ASSERT_EQ(Preferences().Synchronize(), noErr);
        c.arrange();

        // A value no case expects from success; it shows that a failed call leaves the output
        // alone.
        fs::path folder = "untouched";
        EXPECT_EQ(GetDefaultDownloadFolder(folder), c.folder.has_value());
        EXPECT_EQ(folder, c.folder.value_or("untouched"));
        if (c.folder) {
            EXPECT_TRUE(fs::is_directory(*c.folder));
            ASSERT_TRUE(gDefaultFolderAlias);
            EXPECT_EQ(gDefaultFolderAlias->Path(), *c.folder);
        } else {
            // A failed search also drops the stale reference that was set up for it.
            EXPECT_FALSE(gDefaultFolderAlias);
        }
        EXPECT_EQ(StoredDefaultFolderAfterRestart(), c.stored);
    }
    // The later tests need the normal download folder again.
    fs::remove(userDirs);
}

TEST_F(FileHelpersTest, CopyRemoveRecycleAndCatalog) {
    const fs::path file = Make(root_ / "src/piece.plugin/Contents/info", "i");
    // A folder is copied with everything in it.
    EXPECT_TRUE(CopyFileWithWorkspace(root_ / "src/piece.plugin", root_ / "target"));
    EXPECT_EQ(test::ReadWholeFile(root_ / "target/piece.plugin/Contents/info"), "i");
    // The second copy is refused because the name now exists in the target.
    EXPECT_FALSE(CopyFileWithWorkspace(root_ / "src/piece.plugin", root_ / "target"));

    EXPECT_TRUE(RemoveFileOrRecycle(root_ / "target/piece.plugin"));
    EXPECT_FALSE(fs::exists(root_ / "target/piece.plugin"));
    EXPECT_FALSE(RemoveFileOrRecycle(root_ / "missing"));

    const fs::path one = Make(root_ / "p/one");
    const fs::path two = Make(root_ / "p/two");
    const fs::path three = Make(root_ / "q/three");
    EXPECT_TRUE(RecycleFiles({one, two, three}));
    EXPECT_TRUE(RecycleFiles({}));
    const fs::path trash = StandardFolder(StandardFolderKind::Trash) / "files";
    // The set is exact: the three files are there and piece.plugin is not, so RemoveFileOrRecycle
    // deleted it outright.
    EXPECT_EQ(Names(trash), (std::set<std::string>{"one", "two", "three"}));

    bool isFolder = false;
    ino_t node = 0;
    EXPECT_EQ(IsFolderRef(root_ / "src", isFolder), noErr);
    EXPECT_TRUE(isFolder);
    EXPECT_EQ(GetNodeIDAndKind(file, &node, &isFolder), noErr);
    EXPECT_FALSE(isFolder);
    EXPECT_NE(node, 0u);
    EXPECT_EQ(IsFolderRef(root_ / "none", isFolder), fnfErr);

    EXPECT_TRUE(CreateFolderWithParents(root_ / "new/a/b"));
    // A plain file at the path is a failure, not an existing folder.
    EXPECT_FALSE(CreateFolderWithParents(file));

    // Sets the time back an hour, so that the update is clearly later however coarse the file
    // system's timestamps are.
    fs::last_write_time(root_ / "src", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto before = fs::last_write_time(root_ / "src");
    EXPECT_EQ(NotifyFolderChanged(root_ / "src"), noErr);
    EXPECT_GT(fs::last_write_time(root_ / "src"), before);
    EXPECT_EQ(NotifyFolderChanged(root_ / "none"), fnfErr);
}

}  // namespace
}  // namespace zl
