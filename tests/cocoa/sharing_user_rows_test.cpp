/*
 * Checks how sharing accounts pass between the core's table, the rows of the preferences window
 * and the stored preferences. Each row carries the whole list of shareable folders with view and
 * download marks, and the table keeps only the ids of the marked ones. Passwords stay encoded with
 * the account's name, so adding, changing and renaming users are all checked by decoding or by
 * comparing whole accounts. The last test commits and loads again through a secret service.
 */
#include "cocoa/sharing_user_rows.h"

#include <gtest/gtest.h>

#include "core/containers.h"
#include "core/log.h"
#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/prefs/preferences.h"
#include "queue/folders.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_users.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

// Ids of the two user folders that the fixture creates; 0x1000FF, used further down, is left
// without a folder on purpose.
constexpr std::uint32_t kPhotos = 0x100001;
constexpr std::uint32_t kMusic = 0x100002;

class SharingUserRowsTest : public ::testing::Test {
  protected:
    // Folders and accounts are globals that outlive a test, so both are emptied here and the four
    // folders filed anew.
    void SetUp() override {
        InstallServices(NullServices());
        ResetFolderTables();
        AddFolder(kReceivedFilesContainer, "");
        AddFolder(kMyDownloadsContainer, "");
        AddFolder(kPhotos, "Photos");
        AddFolder(kMusic, "Music");
        gSharingUsers.Lock()->clear();
    }
    // The two containers get an empty name, so the "Received Files" expected later cannot come
    // from the record.
    static void AddFolder(std::uint32_t uid, std::string name) {
        auto record = MakeDefaultFolderRecord(uid);
        record->name = std::move(name);
        gFolders.Lock()->insert_or_assign(uid, std::move(record));
    }
    // Builds an account as the table stores it. The name goes into the encoding of the password,
    // so it must be the key under which the account is filed.
    static Dictionary Account(const std::string& name, const std::string& password,
                              std::vector<std::uint32_t> access,
                              std::vector<std::uint32_t> dlAccess, std::int64_t quota = -1) {
        auto numbers = [](const std::vector<std::uint32_t>& uids) {
            Array out;
            for (std::uint32_t uid : uids) {
                out.push_back(Value::Int64(uid));
            }
            return Value::MakeArray(std::move(out));
        };
        return {{"auth", Value::Data(EncodePassword(password, name))},
                {"access", numbers(access)},
                {"dlAccess", numbers(dlAccess)},
                {"quota", Value::Int64(quota)},
                {"canUpload", Value::Boolean(false)}};
    }
    // Gives null when no row has the name; the tests use the result directly, so ask only for
    // names that must be there.
    static std::shared_ptr<SharingUserRow> Named(const SharingUserRows& rows,
                                                 const std::string& name) {
        for (const auto& row : rows) {
            if (row->name() == name) {
                return row;
            }
        }
        return nullptr;
    }
};

TEST_F(SharingUserRowsTest, TheShareableFoldersAreTheUserFoldersAndReceivedFiles) {
    const FolderList folders = ShareableFolders();
    // Four folders were added and three come back: the one for My Downloads is not offered.
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0]->uid(), kReceivedFilesContainer);
    EXPECT_EQ(folders[0]->name(), "Received Files");
    EXPECT_EQ(folders[1]->name(), "Photos");
    EXPECT_EQ(folders[2]->name(), "Music");
    EXPECT_FALSE(folders[1]->view() || folders[1]->downloadFrom());
}

// The marks follow the order of the folder list: Received Files, Photos, Music. With access to
// Photos and Music and downloads from Music alone, dave has no mark, then view, then both.
TEST_F(SharingUserRowsTest, TheTableMakesRowsAndTheRowsMakeTheSameTable) {
    const Dictionary users{
        {"Guest", Value::MakeDictionary(Account("Guest", "", {kPhotos}, {}))},
        {"dave", Value::MakeDictionary(Account("dave", "pw", {kPhotos, kMusic}, {kMusic}, 5000))},
        // A folder that is gone leaves the account at the next commit.
        {"erin", Value::MakeDictionary(Account("erin", "pw2", {0x1000FF}, {0x1000FF}))}};
    gSharingUsers.With([&](Dictionary& table) { table = users; });

    const SharingUserRows rows = setUsersFromPrefs();
    ASSERT_EQ(rows.size(), 3u);
    const auto dave = Named(rows, "dave");
    EXPECT_EQ(dave->quota(), 5000);
    EXPECT_FALSE(dave->canUpload());
    ASSERT_EQ(dave->folders().size(), 3u);
    EXPECT_FALSE(dave->folders()[0]->view());
    EXPECT_TRUE(dave->folders()[1]->view() && !dave->folders()[1]->downloadFrom());
    EXPECT_TRUE(dave->folders()[2]->view() && dave->folders()[2]->downloadFrom());

    Dictionary expected = users;
    // Her only folder id matches no row mark, so both lists come back empty while password and
    // quota stay.
    expected.insert_or_assign("erin", Value::MakeDictionary(Account("erin", "pw2", {}, {})));
    EXPECT_EQ(SharingUsersFromRows(rows), expected);
}

// Names are compared with their case, so "dave" gets a new password and keeps folder and quota,
// while "Dave" becomes a second account.
TEST_F(SharingUserRowsTest, AddingAnExistingNameOnlyChangesItsPassword) {
    SharingUserRows rows = UserRowsFromTable(
        {{"dave", Value::MakeDictionary(Account("dave", "old", {kPhotos}, {}, 10))}},
        ShareableFolders());
    AddUser(rows, "dave", "new", ShareableFolders());
    AddUser(rows, "Dave", "other", ShareableFolders());
    ASSERT_EQ(rows.size(), 2u);

    const Dictionary table = SharingUsersFromRows(rows);
    EXPECT_EQ(*FindDictionary(table, "dave"), Account("dave", "new", {kPhotos}, {}, 10));
    // A new account starts with view and download on Received Files, uploads allowed and a quota
    // of -1.
    Dictionary added =
        Account("Dave", "other", {kReceivedFilesContainer}, {kReceivedFilesContainer}, -1);
    added.insert_or_assign("canUpload", Value::Boolean(true));
    EXPECT_EQ(*FindDictionary(table, "Dave"), added);
}

TEST_F(SharingUserRowsTest, ARenamedAccountKeepsItsPasswordUnderTheNewName) {
    SharingUserRows rows =
        UserRowsFromTable({{"dave", Value::MakeDictionary(Account("dave", "kept", {}, {}))}}, {});
    rows[0]->setName("david");
    const Dictionary table = SharingUsersFromRows(rows);
    // Decoding with the new name works only because the password was encoded again when the rows
    // became a table.
    EXPECT_EQ(DecodePassword(*FindData(*FindDictionary(table, "david"), "auth"), "david"), "kept");
    // An empty password encodes to no bytes at all, whatever the name; an empty name still allows
    // the way there and back.
    EXPECT_EQ(EncodePassword("", "anyone"), Bytes{});
    EXPECT_EQ(DecodePassword(EncodePassword("pw", ""), ""), "pw");
}

TEST_F(SharingUserRowsTest, TheCommitStoresPasswordsInTheKeychainOnlyAndMarksSharedFolders) {
    test::SecretService keychain;
    ASSERT_TRUE(keychain.Ok());
    // The log goes into the sandbox so that the search for the passwords includes it.
    SetLogFile(test::SandboxRoot() / "log.txt");
    gSharingUsers.With([](Dictionary& table) {
        table = {{"Guest", Value::MakeDictionary(Account("Guest", "", {}, {}))},
                 {"dave", Value::MakeDictionary(Account("dave", "kept-5551234", {}, {}))}};
    });

    SharingUserRows rows = setUsersFromPrefs();
    AddUser(rows, "erin", "typed-7778889", ShareableFolders());
    Named(rows, "dave")->folders()[1]->setView(true);  // Photos
    // The commit returns the value for the "Users" key and leaves storing it to the caller.
    const Value stored = CommitSharingUsers(rows);
    Preferences().Set("Users", stored);
    // Preferences and log are written out first, as the search sees only what is on disk.
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    FlushLog();

    EXPECT_FALSE(test::SandboxFilesContain("kept-5551234"));
    EXPECT_FALSE(test::SandboxFilesContain("typed-7778889"));
    // Photos is marked because dave may now view it; no account has a mark on Music.
    EXPECT_TRUE(FindFolder(kPhotos)->flags & kFolderSharedFlag);
    EXPECT_FALSE(FindFolder(kMusic)->flags & kFolderSharedFlag);

    const Dictionary loaded = LoadSharingUsers(Preferences().Copy("Users"));
    ASSERT_EQ(loaded.size(), 3u);
    // The stored value held no readable password, so this one was joined in again from the
    // keychain while loading.
    EXPECT_EQ(DecodePassword(*FindData(*FindDictionary(loaded, "dave"), "auth"), "dave"),
              "kept-5551234");
    EXPECT_EQ(DecodePassword(*FindData(*FindDictionary(loaded, "erin"), "auth"), "erin"),
              "typed-7778889");
    // The live table has the added account as well, with the upload right of a new user.
    EXPECT_EQ(*gSharingUsers.Lock()->at("erin").Find("canUpload"), Value::Boolean(true));
}

}  // namespace
}  // namespace zl
