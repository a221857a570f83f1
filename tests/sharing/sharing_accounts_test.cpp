/*
 * Moves favourites and sharing users between the tables in memory, the preference file and the
 * keychain, and checks where each password ends up. Loading is more than reading: it can move a
 * password found in the file to the keychain and rewrite the entry. The tests therefore write a
 * starting file with Store, load it, and look at the file again with Stored. Stopping or locking
 * the test keychain between these steps shows that nothing is lost when it can't be read. The
 * favourites and users tables are globals, so tests clear or replace them.
 */
#include <gtest/gtest.h>

#include "core/containers.h"
#include "core/log.h"
#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "sharing/favourites.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_users.h"
#include "tests/support/files.h"
#include "tests/support/main_list_changes_recorder.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

Bytes AsBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class SharingAccountsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        // The log goes inside the sandbox so that FilesHold searches it along with the preference
        // file.
        SetLogFile(test::SandboxRoot() / "log.txt");
        gFavourites.Lock()->clear();
    }

    // What the preference file holds under `key`, read back from disk.
    static Dictionary Stored(std::string_view key) {
        // A missing key and a value that is no dictionary both come back as an empty dictionary,
        // so callers check FindDictionary before they use an entry.
        Preferences().Synchronize();
        const Value value = Preferences().Copy(key);
        return value.AsDictionary() ? *value.AsDictionary() : Dictionary{};
    }

    // Writes the value as given, without the conversion a real save makes, which is how the tests
    // lay down older or incomplete entries. A failed ASSERT here leaves this helper only; the
    // calling test goes on.
    static void Store(std::string_view key, Dictionary value) {
        Preferences().Set(key, Value::MakeDictionary(std::move(value)));
        ASSERT_EQ(Preferences().Synchronize(), noErr);
    }

    static bool FilesHold(const std::string& secret) {
        // Log lines still in memory would escape the search.
        FlushLog();
        return test::SandboxFilesContain(secret);
    }

    // Unlike Store, this goes through CopyUsersForPrefs, the step that takes passwords out of the
    // entries and into the keychain.
    static void SaveUsers(const Dictionary& users) {
        Preferences().Set("Users", Value::MakeDictionary(CopyUsersForPrefs(users)));
        ASSERT_EQ(Preferences().Synchronize(), noErr);
    }

    static Favourite LoadedFavourite(const std::string& name) {
        // Loads before taking the lock, since loading fills the same table. A name that is absent
        // gives a default Favourite, whose empty fields look like those of a bare entry.
        LoadFavourites(Preferences().Copy("Favourites"));
        const auto table = gFavourites.Lock();
        return table->contains(name) ? table->at(name) : Favourite{};
    }

    // Keeps two cases apart: an empty string means an account with an empty password, "<no auth>"
    // an account with no password value, or no record at all. Decoding needs the account name, as
    // encoding did.
    static std::string UserPassword(const Dictionary& users, const std::string& name) {
        const Dictionary* record = FindDictionary(users, name);
        const Bytes* auth = record ? FindData(*record, "auth") : nullptr;
        return auth ? DecodePassword(*auth, name) : "<no auth>";
    }

    test::SecretService keychain_;
};

TEST_F(SharingAccountsTest, FavouritesRoundTripWithTheirPasswordOnlyInTheKeychain) {
    const std::string secret = "fav-secret-4711";
    gFavourites.Lock()->insert_or_assign(
        "office", Favourite{"office", "10.0.0.2:2550", "alice", secret, false, false, {}});
    gFavourites.Lock()->insert_or_assign(
        "studio", Favourite{"studio", "Studio Mac", "Guest", "", true, false, {}});
    SaveFavourites();

    EXPECT_FALSE(FilesHold(secret));
    const Dictionary stored = Stored("Favourites");
    ASSERT_TRUE(FindDictionary(stored, "office"));
    // Comparing the whole entry also proves that it has no further key that could carry the
    // password.
    EXPECT_EQ(*FindDictionary(stored, "office"),
              (Dictionary{{"address", Value::String("10.0.0.2:2550")},
                          {"user", Value::String("alice")},
                          {"rendezvous", Value::Boolean(false)}}));

    // Emptied so that the password below can't come from memory.
    gFavourites.Lock()->clear();
    const Favourite office = LoadedFavourite("office");
    EXPECT_EQ(office.address, "10.0.0.2:2550");
    EXPECT_EQ(office.user, "alice");
    EXPECT_EQ(office.password, secret);
    EXPECT_FALSE(office.rendezvous);
    const Favourite studio = LoadedFavourite("studio");
    EXPECT_TRUE(studio.rendezvous);
    EXPECT_EQ(studio.password, "");

    // A favourite that is gone takes its keychain item along.
    gFavourites.Lock()->erase("office");
    // The erase touched the table alone; it is this save that removes the keychain item.
    SaveFavourites();
    std::string left;
    EXPECT_EQ(FindGenericPassword(kFavouritePasswordService, "office", &left), errSecItemNotFound);
}

TEST_F(SharingAccountsTest, IncompleteFavouriteEntriesLoadWithEmptyStrings) {
    // The entry is there but has no keys, so each field must fall back by itself without the entry
    // being dropped.
    Store("Favourites", {{"bare", Value::MakeDictionary()}});
    const Favourite bare = LoadedFavourite("bare");
    EXPECT_EQ(bare.name, "bare");
    EXPECT_EQ(bare.address, "");
    EXPECT_EQ(bare.user, "");
    EXPECT_EQ(bare.password, "");
    EXPECT_FALSE(bare.rendezvous);
}

TEST_F(SharingAccountsTest, AnOlderFavouritePasswordMovesToTheKeychainOnce) {
    const std::string secret = "old-fav-secret-88";
    // An older entry carries its password, scrambled, under "data" in the file itself.
    Store("Favourites",
          {{"home", Value::MakeDictionary(
                        {{"address", Value::String("192.168.1.9:2550")},
                         {"user", Value::String("bob")},
                         {"data", Value::Data(ScrambleFavouritePassword(AsBytes(secret)))}})}});

    // This load does two things: it returns the password, and it moves it to the keychain and
    // drops "data" from the file.
    EXPECT_EQ(LoadedFavourite("home").password, secret);
    const Dictionary stored = Stored("Favourites");
    const Dictionary* entry = FindDictionary(stored, "home");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->contains("data"));
    std::string kept;
    ASSERT_EQ(FindGenericPassword(kFavouritePasswordService, "home", &kept), noErr);
    EXPECT_EQ(kept, secret);

    // From now on the keychain answers.
    EXPECT_EQ(LoadedFavourite("home").password, secret);
}

TEST_F(SharingAccountsTest, OfAnOlderFavouritePasswordOnlyThe127FirstBytesAreRead) {
    const std::string longer(200, 'p');
    Store("Favourites",
          {{"long", Value::MakeDictionary(
                        {{"data", Value::Data(ScrambleFavouritePassword(AsBytes(longer)))}})}});
    // Of 200 bytes, 127 come back and the other 73 are dropped without the load failing.
    EXPECT_EQ(LoadedFavourite("long").password, std::string(127, 'p'));
}

TEST_F(SharingAccountsTest, AFavouriteKeychainThatCannotBeReadKeepsWhatIsStored) {
    const std::string secret = "kept-fav-secret-3";
    const std::string legacy = "legacy-fav-secret-5";
    // Two opposite cases: "kept" has its password only in the keychain, "older" has it only in the
    // file.
    ASSERT_EQ(AddGenericPassword(kFavouritePasswordService, "kept", secret), noErr);
    const Value scrambled = Value::Data(ScrambleFavouritePassword(AsBytes(legacy)));
    Store("Favourites", {{"kept", Value::MakeDictionary({{"user", Value::String("carol")}})},
                         {"older", Value::MakeDictionary({{"data", scrambled}})}});

    keychain_.StopProvider();
    EXPECT_EQ(LoadedFavourite("kept").password, "");
    EXPECT_EQ(LoadedFavourite("older").password, legacy);
    // In memory "kept" now has an empty password. Saving must not take that for a cleared one and
    // delete the item, which the load after the restart confirms. For "older" the scrambled value
    // has to go back into the file, as it is the only copy.
    SaveFavourites();
    const Dictionary stored = Stored("Favourites");
    ASSERT_TRUE(FindDictionary(stored, "older"));
    EXPECT_EQ(FindDictionary(stored, "older")->at("data"), scrambled);
    FlushLog();
    EXPECT_NE(
        test::ReadWholeFile(test::SandboxRoot() / "log.txt").find("The keyring is not available"),
        std::string::npos);

    ASSERT_TRUE(keychain_.StartProvider());
    EXPECT_EQ(LoadedFavourite("kept").password, secret);
    EXPECT_EQ(LoadedFavourite("older").password, legacy);
    // The move that was put off during the outage happens on the first load that reaches the
    // keychain.
    EXPECT_FALSE(FindDictionary(Stored("Favourites"), "older")->contains("data"));
}

TEST_F(SharingAccountsTest, AddingAFavouriteCompletesItsAddressAndUser) {
    // An address without a port gets :2550, one with a port keeps it, and a rendezvous name such
    // as "Studio Mac" is left as it is. An empty user and "guest" become "Guest", while "GUEST" on
    // the rendezvous entry stays as typed. With no name given, the address serves as the name
    // before the port is added: "peer.local", not "peer.local:2550".
    const struct {
        std::optional<std::string> name;
        const char* address;
        const char* user;
        bool rendezvous;
        const char* expectedName;
        const char* expectedAddress;
        const char* expectedUser;
    } cases[] = {
        {"a", "10.0.0.5", "", false, "a", "10.0.0.5:2550", "Guest"},
        {"b", "10.0.0.5:3000", "guest", false, "b", "10.0.0.5:3000", "Guest"},
        {"c", "Studio Mac", "GUEST", true, "c", "Studio Mac", "GUEST"},
        {std::nullopt, "peer.local", "ann", false, "peer.local", "peer.local:2550", "ann"},
    };
    for (const auto& c : cases) {
        AddFavourite(c.name, c.address, c.user, "", c.rendezvous);
        // Reads the favourite back through the preference file, so this also shows that
        // AddFavourite saves by itself.
        const Favourite added = LoadedFavourite(c.expectedName);
        EXPECT_EQ(added.address, c.expectedAddress) << c.address;
        EXPECT_EQ(added.user, c.expectedUser) << c.address;
        EXPECT_EQ(added.rendezvous, c.rendezvous) << c.address;
    }
}

TEST_F(SharingAccountsTest, AFavouriteAddedUnderAnExistingNameReplacesIt) {
    AddFavourite("office", "10.0.0.2", "ann", "first-pw", false);
    // The second call must replace the first in the table, the file and the keychain; a leftover
    // item would bring back "first-pw" on the load below.
    AddFavourite("office", "10.0.0.3:2551", "bob", "second-pw", false);
    ASSERT_EQ(gFavourites.Lock()->size(), 1u);
    EXPECT_EQ(Stored("Favourites").size(), 1u);
    const Favourite office = LoadedFavourite("office");
    EXPECT_EQ(office.address, "10.0.0.3:2551");
    EXPECT_EQ(office.user, "bob");
    EXPECT_EQ(office.password, "second-pw");
    EXPECT_FALSE(FilesHold("second-pw"));
}

// My Servers shown, with the rows the favourites put in the main list.
class MyServersList : public NullWindows, public NullQueue {
  public:
    std::vector<std::uintptr_t> SelectedMainListRows() const override { return selected; }
    bool IsContainerShown(std::uint32_t container) const override {
        return container == kMyServersContainer;
    }

    // A vector, so that the order of arrival and a row added twice both show.
    std::vector<std::uintptr_t> rows;
    std::vector<std::uintptr_t> selected;
    // The callback holds on to this object and fills `rows`, which is declared earlier so that it
    // exists for as long as the recorder does.
    test::MainListChangesRecorder changes{[this](const MainListChange& change) {
        if (change.what == MainListChange::What::kRowsAdded) {
            rows.insert(rows.end(), change.rows.begin(), change.rows.end());
        } else if (change.what == MainListChange::What::kRowsRemoved) {
            std::erase_if(rows, [&](std::uintptr_t row) {
                return std::find(change.rows.begin(), change.rows.end(), row) != change.rows.end();
            });
        }
    }};
};

TEST_F(SharingAccountsTest, MyServersRowsFollowAddingAndRemovingFavourites) {
    ServiceSet services = NullServices();
    const auto list = std::make_shared<MyServersList>();
    // One object answers for both the windows and the queue, so a single Install covers both.
    services.Install(list);
    InstallServices(std::move(services));
    // The row is worked out from the entry inside the table, with the lock held until the end of
    // the statement. The name must be present, because `at` throws otherwise.
    const auto rowOf = [](const std::string& name) { return RowOf(gFavourites.Lock()->at(name)); };

    AddFavourite("office", "10.0.0.2", "ann", "office-pw", false);
    AddFavourite("home", "10.0.0.3", "ann", "home-pw", false);
    // Replacing "office" takes its old row out and adds the new one at the end, so "home" now
    // comes first and there are two rows, not three.
    AddFavourite("office", "10.0.0.4", "ann", "office-pw", false);
    EXPECT_EQ(list->rows, (std::vector{rowOf("home"), rowOf("office")}));

    const std::uintptr_t hostRow = 0x1234;  // a Bonjour host selected with it stays
    list->rows.push_back(hostRow);
    // Both rows are worked out before the removal; afterwards "office" could no longer be looked
    // up.
    list->selected = {rowOf("office"), hostRow};
    RemoveSelectedFavourites();
    EXPECT_EQ(list->rows, (std::vector{rowOf("home"), hostRow}));
    EXPECT_EQ(gFavourites.Lock()->size(), 1u);
    const Dictionary stored = Stored("Favourites");
    EXPECT_TRUE(stored.contains("home") && !stored.contains("office"));
    // The removal reaches the keychain as well as the table and the file.
    EXPECT_EQ(LookUpSharingPassword(kFavouritePasswordService, "office").status,
              errSecItemNotFound);
    InstallServices(NullServices());
}

TEST_F(SharingAccountsTest, TheLastFavouriteMatchingAllFourNamesTheConnection) {
    AddFavourite("a", "peer:2550", "ann", "pw", false);
    AddFavourite("b", "peer:2550", "ann", "pw", false);
    AddFavourite("bonjour", "peer:2550", "ann", "pw", true);
    // "a" and "b" agree in address, user, password and rendezvous flag, and the later one wins;
    // "bonjour" comes later still but differs in the flag.
    EXPECT_EQ(FindMatchingFavourite("peer:2550", "ann", "pw", false), "b");
    EXPECT_EQ(FindMatchingFavourite("peer:2550", "ann", "pw", true), "bonjour");
    EXPECT_EQ(FindMatchingFavourite("peer:2550", "ann", "other", false), std::nullopt);
    // The user is compared with case, so "Ann" is not "ann".
    EXPECT_EQ(FindMatchingFavourite("peer:2550", "Ann", "pw", false), std::nullopt);
    EXPECT_EQ(FindMatchingFavourite(std::nullopt, "ann", "pw", false), std::nullopt);
}

// Passing no `auth` leaves the key out, while passing empty bytes writes it with an empty value.
// The loader treats the two differently, so tests must choose the right one.
Dictionary UserEntry(std::optional<Bytes> auth, Array access = {Value::Int64(0x100000)}) {
    Dictionary entry{{"access", Value::MakeArray(std::move(access))},
                     {"dlAccess", Value::MakeArray({Value::Int64(22)})},
                     {"quota", Value::Int64(1 << 20)},
                     {"canUpload", Value::Boolean(true)}};
    if (auth) {
        entry.emplace("auth", Value::Data(std::move(*auth)));
    }
    return entry;
}

TEST_F(SharingAccountsTest, UsersRoundTripWithTheirPasswordOnlyInTheKeychain) {
    const std::string secret = "user-secret-2718";
    const Dictionary users{
        {"dave", Value::MakeDictionary(UserEntry(EncodePassword(secret, "dave")))},
        {"Guest", Value::MakeDictionary(UserEntry(Bytes{}, {}))}};
    SaveUsers(users);

    EXPECT_FALSE(FilesHold(secret));
    const Dictionary stored = Stored("Users");
    ASSERT_TRUE(FindDictionary(stored, "dave"));
    // The entry in the file equals the original in everything but "auth", so access, quota and
    // upload rights stay in the preferences.
    EXPECT_EQ(*FindDictionary(stored, "dave"), UserEntry(std::nullopt));

    const Dictionary loaded = LoadSharingUsers(Preferences().Copy("Users"));
    // Full equality holds only because encoding the same password for the same name gives the same
    // bytes again; the load rebuilds "auth" from the keychain.
    EXPECT_EQ(loaded, users);
    EXPECT_EQ(UserPassword(loaded, "dave"), secret);
    EXPECT_EQ(UserPassword(loaded, "Guest"), "");
}

TEST_F(SharingAccountsTest, UserEntriesWithoutAccessOrPasswordAreDropped) {
    // The first entry has a password value but no access list, the second the reverse, and neither
    // may load. Only "erin" has both, and empty values are enough.
    Store("Users", {{"no access", Value::MakeDictionary({{"auth", Value::Data({})}})},
                    {"no password", Value::MakeDictionary(UserEntry(std::nullopt))},
                    {"erin", Value::MakeDictionary(
                                 {{"access", Value::MakeArray()}, {"auth", Value::Data({})}})}});
    const Dictionary loaded = LoadSharingUsers(Preferences().Copy("Users"));
    ASSERT_EQ(loaded.size(), 1u);
    const Dictionary* erin = FindDictionary(loaded, "erin");
    ASSERT_TRUE(erin);
    // Missing optional keys are filled in: a quota of -1, no uploads and an empty download list.
    EXPECT_EQ(FindInteger(*erin, "quota"), -1);
    EXPECT_EQ(FindBoolean(*erin, "canUpload"), false);
    EXPECT_EQ(*FindArray(*erin, "dlAccess"), Array{});
}

TEST_F(SharingAccountsTest, AnOlderUserPasswordMovesToTheKeychainOnce) {
    const std::string secret = "old-user-secret-61";
    // Store skips the conversion, so the encoded password lands in the file as an older version
    // would have left it.
    Store("Users", {{"frank", Value::MakeDictionary(UserEntry(EncodePassword(secret, "frank")))}});

    const Dictionary loaded = LoadSharingUsers(Preferences().Copy("Users"));
    EXPECT_EQ(UserPassword(loaded, "frank"), secret);
    ASSERT_TRUE(FindDictionary(Stored("Users"), "frank"));
    EXPECT_FALSE(FindDictionary(Stored("Users"), "frank")->contains("auth"));
    std::string kept;
    ASSERT_EQ(FindGenericPassword(kSharingUserPasswordService, "frank", &kept), noErr);
    EXPECT_EQ(kept, secret);
    // By now the file has no "auth" for frank, so this second load depends on the keychain item
    // alone.
    EXPECT_EQ(UserPassword(LoadSharingUsers(Preferences().Copy("Users")), "frank"), secret);
}

TEST_F(SharingAccountsTest, AUserKeychainThatCannotBeReadKeepsWhatIsStored) {
    const std::string secret = "outage-user-secret-9";
    const Bytes auth = EncodePassword(secret, "gina");
    // "gina" has her password only in the file, "hal" only in the keychain, so the outage hits
    // them differently.
    Store("Users", {{"gina", Value::MakeDictionary(UserEntry(auth))},
                    {"hal", Value::MakeDictionary(UserEntry(std::nullopt))}});
    ASSERT_EQ(AddGenericPassword(kSharingUserPasswordService, "hal", "hal-secret"), noErr);

    keychain_.StopProvider();
    const Dictionary loaded = LoadSharingUsers(Preferences().Copy("Users"));
    EXPECT_EQ(UserPassword(loaded, "gina"), secret);
    EXPECT_EQ(UserPassword(loaded, "hal"), "<no auth>");  // nobody logs in as hal meanwhile
    // Saving during the outage must lose neither account: gina's encoded password goes back to the
    // file, and hal is written although he has no password value in memory.
    SaveUsers(loaded);
    EXPECT_EQ(Stored("Users").at("gina"), Value::MakeDictionary(UserEntry(auth)));
    EXPECT_TRUE(FindDictionary(Stored("Users"), "hal"));

    ASSERT_TRUE(keychain_.StartProvider());
    const Dictionary back = LoadSharingUsers(Preferences().Copy("Users"));
    EXPECT_EQ(UserPassword(back, "gina"), secret);
    // Shows that the save during the outage did not delete hal's item because his "auth" was
    // missing.
    EXPECT_EQ(UserPassword(back, "hal"), "hal-secret");
    EXPECT_FALSE(FindDictionary(Stored("Users"), "gina")->contains("auth"));
}

// An empty password is no secret: it has no keyring item, the file keeps it, and the guest
// account loads with it whatever the keyring does. Another account without an item or an "auth"
// value stays out, and one whose keyring cannot be read stays locked out.
TEST_F(SharingAccountsTest, EmptyPasswordsNeedNoKeyring) {
    SaveUsers({{"Guest", Value::MakeDictionary(UserEntry(Bytes{}))},
               {"ivy", Value::MakeDictionary(UserEntry(Bytes{}))}});
    for (const char* name : {"Guest", "ivy"}) {
        // The pointers lead into the temporary that Stored returns, which lives until the end of
        // the statement; splitting this line up would leave them dangling.
        EXPECT_EQ(*FindData(*FindDictionary(Stored("Users"), name), "auth"), Bytes{});
        std::string kept;
        EXPECT_EQ(FindGenericPassword(kSharingUserPasswordService, name, &kept),
                  errSecItemNotFound);
    }

    enum class Keyring { kRunning, kLocked, kGone };
    struct Case {
        Keyring keyring;  // in this order
        std::string guest;
        std::string kim;  // an older file's entry without any "auth" value
    };
    // The order matters: the fixture starts with the keychain running, and no round opens it
    // again, so the running case has to come first. The locked case then starts the provider
    // closed, and the last case stops it for good.
    for (const Case& c : {Case{Keyring::kRunning, "", "<dropped>"},
                          // A locked keyring may hold a password the user gave the guest.
                          Case{Keyring::kLocked, "<no auth>", "<no auth>"},
                          Case{Keyring::kGone, "", "<no auth>"}}) {
        SCOPED_TRACE(static_cast<int>(c.keyring));
        // Written anew each round, because a load may rewrite the entries.
        Store("Users", {{"Guest", Value::MakeDictionary(UserEntry(std::nullopt))},
                        {"ivy", Value::MakeDictionary(UserEntry(Bytes{}))},
                        {"kim", Value::MakeDictionary(UserEntry(std::nullopt))}});
        // Applies to the locked case too, which needs the provider stopped before it can be
        // started closed.
        if (c.keyring != Keyring::kRunning) {
            keychain_.StopProvider();
        }
        if (c.keyring == Keyring::kLocked) {
            ASSERT_TRUE(keychain_.StartProvider(false));
        }
        const Dictionary loaded = LoadSharingUsers(Preferences().Copy("Users"));
        EXPECT_EQ(UserPassword(loaded, "Guest"), c.guest);
        EXPECT_EQ(UserPassword(loaded, "ivy"), "");
        // A dropped account and one kept without a password are different results: kim is dropped
        // once the keychain can say there is no item, but kept while it can't be asked.
        EXPECT_EQ(loaded.contains("kim") ? UserPassword(loaded, "kim") : "<dropped>", c.kim);
    }
}

// A keyring locked at start leaves the accounts it holds unread; once it is open, an account is
// read again as it logs in (the guest's too), without a restart.
TEST_F(SharingAccountsTest, AccountsALockedKeyringLeftUnreadAreReadOnceItOpens) {
    // This save puts dave's password in the keychain, so his entry in the file has no "auth".
    SaveUsers({{"dave", Value::MakeDictionary(UserEntry(EncodePassword("dave-pw-31", "dave")))}});
    Dictionary entries = Stored("Users");
    // The guest has neither an "auth" value nor an item, so until the keychain opens nobody can
    // tell whether a password was set.
    entries.insert_or_assign("Guest", Value::MakeDictionary(UserEntry(std::nullopt)));
    Store("Users", entries);
    // Looks in the global table, where RereadUnreadUserPassword puts its results, and separates a
    // missing account from one without a password.
    const auto password = [](const std::string& name) {
        return gSharingUsers.With([&](const Dictionary& users) {
            return users.contains(name) ? UserPassword(users, name) : "<no account>";
        });
    };

    keychain_.StopProvider();
    ASSERT_TRUE(keychain_.StartProvider(false));
    const Dictionary loaded = LoadSharingUsers(Preferences().Copy("Users"));
    gSharingUsers.With([&](Dictionary& users) { users = loaded; });
    // A reread against a locked keychain must change nothing, and a name that has no account must
    // be passed over and not added.
    for (const char* name : {"dave", "Guest", "nobody"}) {
        RereadUnreadUserPassword(name);
    }
    EXPECT_EQ(password("dave"), "<no auth>");
    EXPECT_EQ(password("Guest"), "<no auth>");

    keychain_.StopProvider();
    ASSERT_TRUE(keychain_.StartProvider(true));
    for (const char* name : {"dave", "Guest", "nobody"}) {
        RereadUnreadUserPassword(name);
    }
    EXPECT_EQ(password("dave"), "dave-pw-31");
    // Once open, the keychain has no item for the guest, and that settles it as an empty password.
    EXPECT_EQ(password("Guest"), "");
    EXPECT_EQ(password("nobody"), "<no account>");
    // The table is global, so these accounts would otherwise be there for later tests.
    gSharingUsers.Lock()->clear();
}

}  // namespace
}  // namespace zl
