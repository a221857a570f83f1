#include "core/saved_passwords.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

SavedPassword Entry(std::string_view host, std::string_view user, std::string_view scheme = "http",
                    std::string_view password = "") {
    return *SavedPassword::Make(host, user, password, scheme);
}

// The user name of the entry that `key` finds, or "" when none does.
std::string Found(const SavedPasswordTable& table, std::string_view key,
                  std::string_view scheme = "http") {
    SavedPassword entry;
    return FindSavedPassword(&table, key, &entry, nullptr, scheme) == noErr
               ? std::string(entry.User())
               : std::string();
}

TEST(FindSavedPassword, PatternsMatchLabelByLabelAndTheMostSpecificWins) {
    struct Case {
        std::vector<const char*> patterns;  // user names are "u0", "u1", ... in this order
        const char* key;
        const char* scheme;
        const char* expected;  // "" for no match
    } cases[] = {
        {{"w.b.c:80", "*.b.c:80"}, "w.b.c:80", "http", "u0"},
        {{"*.b.c:80", "w.b.c:80"}, "w.b.c:80", "http", "u1"},  // no wildcard beats the earlier
        {{"*.b.c:80"}, "a.w.b.c:80", "http", "u0"},
        {{"*.b.c:80"}, "b.c:80", "http", "u0"},  // a wildcard covers zero labels too
        {{"*.c:80"}, "b.c:80", "http", "u0"},
        {{"b.*"}, "b.c:80", "http", ""},  // a last label that is a wildcard matches nothing
        {{"b.c:80"}, "w.b.c:80", "http", ""},
        {{"b.c:80"}, "b.c:443", "http", ""},
        {{"b.c:80"}, "b.c:80", "https", ""},
        {{"B.c:80"}, "b.c:80", "http", ""},                  // labels compare case-sensitively
        {{"b.c:80", "b.c:80"}, "b.c:80", "http", "u0"},      // equal patterns: the earlier one
        {{"*.x.c:80", "*.c:80"}, "a.x.c:80", "http", "u0"},  // a tie keeps the earlier
        {{"a.*.c:80"}, "a.b.b.c:80", "http", "u0"},
        {{"a.*.c:80"}, "a.c:80", "http", "u0"},
        {{"*.a.c:80"}, "a.b.c:80", "http", ""},  // the first equal label is taken, not a later
        {{"b.c:80"}, "b.c:80.d", "http", ""},    // the key has labels left
        {{}, "b.c:80", "http", ""},
    };
    for (const Case& c : cases) {
        SavedPasswordTable table;
        for (std::size_t i = 0; i < c.patterns.size(); ++i) {
            table.entries.push_back(Entry(c.patterns[i], "u" + std::to_string(i)));
        }
        EXPECT_EQ(Found(table, c.key, c.scheme), c.expected) << c.key;
    }
}

TEST(FindSavedPassword, ReportsTheIndexAndNotFoundAsFnfErr) {
    SavedPasswordTable table;
    table.entries = {Entry("a.c:21", "x", "ftp"), Entry("b.c:21", "y", "ftp")};
    int index = -1;
    EXPECT_EQ(FindSavedPassword(&table, "b.c:21", nullptr, &index, "ftp"), noErr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(FindSavedPassword(&table, "c.c:21", nullptr, &index, "ftp"), fnfErr);
    EXPECT_EQ(FindSavedPassword(nullptr, "c.c:21", nullptr, nullptr, "ftp"), fnfErr);
}

TEST(SavedPasswordEntry, EncodesTheFixedLayoutAndDecodesHostileBytesSafely) {
    SavedPassword entry = Entry("host.example:8080", "user", "https");
    entry.neverUse = 1;
    const auto bytes = EncodeSavedPassword(entry);
    ASSERT_EQ(bytes.size(), 538u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "host.example:8080");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 256)), "user");
    EXPECT_EQ(bytes[515], 4);  // big-endian user length
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 520)), "https");
    EXPECT_EQ(bytes[536], 1);
    const SavedPassword back = DecodeSavedPassword(bytes.data());
    EXPECT_EQ(back.Host(), "host.example:8080");
    EXPECT_EQ(back.Scheme(), "https");

    // No terminator anywhere: every field is cut inside itself.
    std::array<std::uint8_t, 538> garbage;
    garbage.fill('A');
    const SavedPassword cut = DecodeSavedPassword(garbage.data());
    EXPECT_EQ(cut.Host().size(), 255u);
    EXPECT_EQ(cut.Scheme().size(), 15u);
}

TEST(SavedPasswordEntry, FieldsThatDoNotFitAreRefused) {
    const std::string host255(255, 'h');
    EXPECT_TRUE(SavedPassword::Make(host255, "u", "p", "http"));
    EXPECT_FALSE(SavedPassword::Make(host255 + "h", "u", "p", "http"));
    EXPECT_FALSE(SavedPassword::Make("h", std::string(128, 'u'), "p", "http"));
    EXPECT_FALSE(SavedPassword::Make("h", "u", std::string(128, 'p'), "http"));
    EXPECT_FALSE(SavedPassword::Make("h", "u", "p", std::string(16, 's')));
    EXPECT_FALSE(SavedPassword::Make("h", std::string("a\0b", 3), "p", "http"));
}

TEST(SavedPasswordEntry, ScramblingIsItsOwnInverse) {
    char field[] = "secret";
    ScrambleSavedPasswordField(field, 6, kSavedPasswordScrambleKeys[1]);
    EXPECT_NE(std::string(field, 6), "secret");
    ScrambleSavedPasswordField(field, 6, kSavedPasswordScrambleKeys[1]);
    EXPECT_EQ(std::string(field), "secret");
}

class SavedPasswordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        SetLogFile(test::SandboxRoot() / "log.txt");
        gSavedPasswords.Lock()->entries.clear();
    }
    static SavedPasswordTable Reloaded() {
        Preferences().Synchronize();
        SavedPasswordTable table;
        LoadSavedPasswords(table);
        return table;
    }
    static bool FilesHold(const std::string& secret) {
        FlushLog();
        return test::SandboxFilesContain(secret);
    }
    test::SecretService keychain_;
};

TEST_F(SavedPasswordsTest, StoringAddsOrReplacesAndSavesAtOnceWithThePasswordOnlyInTheKeychain) {
    StoreSavedPassword("b.c", "alice", "first-pw-3141", "http");
    StoreSavedPassword("b.c", "alice", "second-pw-2718", "http");
    StoreSavedPassword("b.c", std::string(128, 'u'), "x", "http");  // not stored
    StoreSavedPassword("files.b.c", "bob", "ftp-pw-1618", "ftp");
    const auto saved = gSavedPasswords.Lock();
    ASSERT_EQ(saved->entries.size(), 2u);
    EXPECT_EQ(saved->entries[0].Host(), "b.c:80");
    EXPECT_EQ(saved->entries[0].Password(), "second-pw-2718");
    EXPECT_EQ(saved->entries[1].Host(), "files.b.c:21");

    // Saved without any commit: a new process finds them again.
    const SavedPasswordTable table = Reloaded();
    ASSERT_EQ(table.entries.size(), 2u);
    SavedPassword entry;
    ASSERT_EQ(FindSavedPassword(&table, "b.c:80", &entry, nullptr, "http"), noErr);
    EXPECT_EQ(entry.User(), "alice");
    EXPECT_EQ(entry.Password(), "second-pw-2718");
    ASSERT_EQ(FindSavedPassword(&table, "files.b.c:21", &entry, nullptr, "ftp"), noErr);
    EXPECT_EQ(entry.Password(), "ftp-pw-1618");

    EXPECT_FALSE(FilesHold("second-pw-2718"));
    EXPECT_FALSE(FilesHold("first-pw-3141"));
    EXPECT_FALSE(FilesHold("ftp-pw-1618"));
    EXPECT_FALSE(FilesHold("alice"));  // user names are scrambled in the file
}

TEST_F(SavedPasswordsTest, AnOlderFilesScrambledPasswordMovesToTheKeychainAtLoad) {
    SavedPassword legacy = Entry("old.example:80", "carol", "http", "legacy-pw-5772");
    ScrambleSavedPasswordField(legacy.user.data(), 5, kSavedPasswordScrambleKeys[0]);
    ScrambleSavedPasswordField(legacy.password.data(), 14, kSavedPasswordScrambleKeys[1]);
    const auto bytes = EncodeSavedPassword(legacy);
    Bytes data(bytes.begin(), bytes.end());
    data.resize(data.size() + 100, 0);  // a partial entry after it is dropped
    Preferences().Set("Authentication Data", Value::MakeDictionary({{"count", Value::Int32(2)},
                                                                    {"data", Value::Data(data)}}));

    const SavedPasswordTable table = Reloaded();
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].User(), "carol");
    EXPECT_EQ(table.entries[0].Password(), "legacy-pw-5772");
    std::string password;
    ASSERT_EQ(
        FindInternetPassword({"old.example:80", kSecProtocolTypeHTTP, "carol"}, nullptr, &password),
        noErr);
    EXPECT_EQ(password, "legacy-pw-5772");

    const Value stored = Preferences().Copy("Authentication Data");
    const Bytes* now = FindData(*stored.AsDictionary(), "data");
    ASSERT_EQ(now->size(), 538u);
    EXPECT_EQ(DecodeSavedPassword(now->data()).passwordLength, 0);
    EXPECT_EQ(Reloaded().entries[0].Password(), "legacy-pw-5772");
}

TEST_F(SavedPasswordsTest, AnEntryLeftOutOfTheTableLosesItsKeychainItem) {
    StoreSavedPassword("a.example", "ann", "ann-pw", "http");
    StoreSavedPassword("b.example", "ben", "ben-pw", "https");
    SavedPasswordTable kept;
    kept.entries = {gSavedPasswords.Lock()->entries[1]};
    ASSERT_EQ(SaveSavedPasswords(kept), noErr);
    std::string password;
    EXPECT_EQ(
        FindInternetPassword({"a.example:80", kSecProtocolTypeHTTP, "ann"}, nullptr, &password),
        errSecItemNotFound);
    EXPECT_EQ(
        FindInternetPassword({"b.example:443", kSecProtocolTypeHTTPS, "ben"}, nullptr, &password),
        noErr);
    EXPECT_EQ(Reloaded().entries.size(), 1u);
}

TEST_F(SavedPasswordsTest, APasswordTheKeychainCouldNotGiveSurvivesTheNextSave) {
    StoreSavedPassword("a.example", "ann", "ann-pw-1414", "http");
    keychain_.StopProvider();
    gSavedPasswords.With([&](SavedPasswordTable& table) { table = Reloaded(); });
    {
        const auto saved = gSavedPasswords.Lock();
        ASSERT_EQ(saved->entries.size(), 1u);
        EXPECT_EQ(saved->entries[0].Password(), "");
    }

    ASSERT_TRUE(keychain_.StartProvider());
    StoreSavedPassword("b.example", "ben", "ben-pw", "http");
    std::string password;
    ASSERT_EQ(
        FindInternetPassword({"a.example:80", kSecProtocolTypeHTTP, "ann"}, nullptr, &password),
        noErr);
    EXPECT_EQ(password, "ann-pw-1414");
    EXPECT_EQ(Reloaded().entries[0].Password(), "ann-pw-1414");
}

TEST_F(SavedPasswordsTest, MissingOrBrokenDataGivesAnEmptyTable) {
    for (const Value& stored :
         {Value(), Value::MakeDictionary({{"count", Value::Int32(0)}}),
          Value::MakeDictionary({{"count", Value::Int32(3)}}),
          Value::MakeDictionary({{"count", Value::Int32(-1)}, {"data", Value::Data(Bytes(538))}}),
          Value::MakeDictionary({{"count", Value::Int32(1)}, {"data", Value::Data(Bytes(537))}})}) {
        Preferences().Set("Authentication Data", stored);
        EXPECT_TRUE(Reloaded().entries.empty());
    }
}

TEST(SavedPasswordsWithoutKeychain, APasswordThatCannotReachTheKeychainNeverReachesAFile) {
    SetLogFile(test::SandboxRoot() / "log.txt");
    StoreSavedPassword("c.example", "dan", "no-keychain-pw-1414", "http");
    EXPECT_EQ(gSavedPasswords.Lock()->entries.size(), 1u);  // still usable in this run
    FlushLog();
    EXPECT_NE(
        test::ReadWholeFile(test::SandboxRoot() / "log.txt").find("The keyring is not available"),
        std::string::npos);
    EXPECT_FALSE(test::SandboxFilesContain("no-keychain-pw-1414"));
}

}  // namespace
}  // namespace zl
