/*
 * Checks how saved passwords pass between the core's table, the rows of the preferences list and
 * the keychain. The table becomes rows without passwords, and the rows become a table again with
 * the current table at hand, from which a row with no newly typed password takes the kept one. The
 * last test sends this through a real commit and reload with a secret service running, and
 * searches the files written on the way for the passwords.
 */
#include "cocoa/saved_password_rows.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/prefs/preferences.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

// The result of Make is dereferenced without a check, so pass only values that it accepts.
SavedPassword Entry(std::string_view host, std::string_view user, std::string_view password,
                    std::string_view scheme, bool neverUse = false) {
    return *SavedPassword::Make(host, user, password, scheme, neverUse);
}

// A password of nullopt leaves the row's password unset, as in a row where nobody typed one.
std::shared_ptr<PasswordItem> Row(std::string server, std::int32_t type, std::string user,
                                  std::optional<std::string> password) {
    auto row = std::make_shared<PasswordItem>();
    row->setServer(std::move(server));
    row->setType(PasswordType::passwordTypeForType(type));
    row->setUsername(std::move(user));
    if (password) {
        row->setPassword(*password);
    }
    return row;
}

// The three fields that a test compares; the defaulted operator lets whole vectors be checked at
// once.
struct Shown {
    std::string server;
    std::int32_t type;
    std::string user;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> ShownRows(const PasswordRows& rows) {
    std::vector<Shown> shown;
    for (const auto& row : rows) {
        shown.push_back({row->server(), row->type()->type(), row->username()});
    }
    return shown;
}

// Port 80 is hidden for http only, so "files.net:80" under ftp keeps it while "files.net:21" loses
// its port. A scheme without a type of its own is shown as type 0 but keeps even :80, because the
// port was not that scheme's default.
TEST(SavedPasswordRows, ADefaultPortIsHiddenOnlyForItsOwnScheme) {
    SavedPasswordTable table;
    table.entries = {Entry("secure.net:443", "ann", "a-pw", "https"),
                     Entry("web.net:8080", "bob", "b-pw", "http"),
                     Entry("files.net:80", "cy", "c-pw", "ftp"),
                     Entry("files.net:21", "dee", "d-pw", "ftp"),
                     Entry("odd.net:80", "eve", "e-pw", "gopher", true)};
    const PasswordRows rows = PasswordRowsFromTable(table);
    EXPECT_EQ(ShownRows(rows), (std::vector<Shown>{{"secure.net", 2, "ann"},
                                                   {"web.net:8080", 0, "bob"},
                                                   {"files.net:80", 1, "cy"},
                                                   {"files.net", 1, "dee"},
                                                   {"odd.net:80", 0, "eve"}}));
    EXPECT_TRUE(rows[4]->neveruse());
    for (const auto& row : rows) {
        EXPECT_EQ(row->ValueForKey("password"), Value());  // no password in the rows
    }
}

// Of the four rows three survive, as the one without a server is dropped. A hidden port comes back
// from the type: 443 for type 2, 21 for type 1.
TEST(SavedPasswordRows, RowsMakeTheTableWithPortsAndKeptOrTypedPasswords) {
    SavedPasswordTable current;
    current.entries = {Entry("secure.net:443", "ann", "kept-pw", "https")};
    PasswordRows rows = PasswordRowsFromTable(current);
    rows[0]->setUsername("anna");  // the password stays the kept one
    rows.push_back(Row("", 0, "nobody", "lost"));
    rows.push_back(Row("web.net:8080", 0, "bob", "typed-pw"));
    rows.push_back(Row("ftp.net", 1, "", std::nullopt));

    const SavedPasswordTable table = SavedPasswordsFromRows(rows, current);
    ASSERT_EQ(table.entries.size(), 3u);
    EXPECT_EQ(table.entries[0].Host(), "secure.net:443");
    EXPECT_EQ(table.entries[0].Scheme(), "https");
    EXPECT_EQ(table.entries[0].User(), "anna");
    EXPECT_EQ(table.entries[0].Password(), "kept-pw");
    EXPECT_EQ(table.entries[1].Host(), "web.net:8080");
    EXPECT_EQ(table.entries[1].Password(), "typed-pw");
    EXPECT_EQ(table.entries[2].Host(), "ftp.net:21");
    EXPECT_EQ(table.entries[2].userLength, 0);
    EXPECT_EQ(table.entries[2].passwordLength, 0);
    // No rows means an empty table: entries of the current one do not slip back in.
    EXPECT_TRUE(SavedPasswordsFromRows({}, current).entries.empty());
}

// The host is cut before the port is added, so 247 characters and ":443" make 251 bytes. The
// password's last character takes bytes 127 and 128 and does not fit whole, so both bytes go and
// 126 remain.
TEST(SavedPasswordRows, TooLongFieldsAreCutToTheirRoomAtACharacterBoundary) {
    const std::string host(300, 'h');
    const std::string password = std::string(126, 'p') + "\xC3\xA9";  // 128 bytes
    const SavedPasswordTable table =
        SavedPasswordsFromRows({Row(host, 2, "u", password)}, SavedPasswordTable{});
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].Host(), std::string(247, 'h') + ":443");
    EXPECT_EQ(table.entries[0].Password(), std::string(126, 'p'));
}

TEST(SavedPasswordRows, TheCommitKeepsPasswordsInTheKeychainOnly) {
    test::SecretService keychain;
    ASSERT_TRUE(keychain.Ok());
    // Puts the log inside the sandbox, so that the search below covers it too.
    SetLogFile(test::SandboxRoot() / "log.txt");
    gSavedPasswords.Lock()->entries = {Entry("secure.net:443", "ann", "kept-9081726354", "https")};

    PasswordRows rows = setPasswordsFromAuthData();
    rows.push_back(Row("web.net", 0, "bob", "typed-5647382910"));
    ASSERT_EQ(CommitSavedPasswords(rows), noErr);
    // Both the preferences and the log must be on disk before the search, or a password still
    // waiting in memory would go unnoticed.
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    FlushLog();
    EXPECT_FALSE(test::SandboxFilesContain("kept-9081726354"));
    EXPECT_FALSE(test::SandboxFilesContain("typed-5647382910"));

    // Starts from an empty table, so the passwords found in it must come from what the commit
    // stored.
    SavedPasswordTable reloaded;
    LoadSavedPasswords(reloaded);
    ASSERT_EQ(reloaded.entries.size(), 2u);
    EXPECT_EQ(reloaded.entries[0].Password(), "kept-9081726354");
    EXPECT_EQ(reloaded.entries[1].Host(), "web.net:80");
    EXPECT_EQ(reloaded.entries[1].Password(), "typed-5647382910");
    EXPECT_EQ(ShownRows(PasswordRowsFromTable(reloaded)),
              (std::vector<Shown>{{"secure.net", 2, "ann"}, {"web.net", 0, "bob"}}));
}

}  // namespace
}  // namespace zl
