/*
 * Checks that the passwords of users and favourites end up in the keychain and nowhere in the
 * files of the sandbox. One test writes preferences in the older form, runs the application's
 * start-up and reads the preference file back; the other adds a favourite through the RemoteHosts
 * service with no start-up. Both use a secret service held by the fixture, and both flush the log
 * before they search the files.
 */
#include "sharing/sharing_preferences_service.h"

#include <gtest/gtest.h>

#include "core/application.h"
#include "core/log.h"
#include "core/preference_services.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "platform/values/property_list.h"
#include "sharing/remote_hosts_service.h"
#include "sharing/sharing_passwords.h"
#include "tests/core/fast_application.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

// Ends the main loop as soon as start-up is done.
struct QuitAfterStartup : NullSharing {
    // RunApplication returns in the test because start-up calls this; a start-up that did not get
    // here would keep the main loop running.
    void StartBrowsingUploadServices() override { QuitApplicationEventLoop(); }
};

Bytes AsBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class SharingPreferencesServiceTest : public ::testing::Test {
  protected:
    // The log goes into the sandbox so that the search for secrets covers it too. The real
    // services are installed after the null ones, which fill the slots left over.
    SharingPreferencesServiceTest() {
        test::UseFastApplicationTimings();
        SetLogFile(test::SandboxRoot() / "log.txt");
        ServiceSet services = NullServices();
        services.Install(std::make_shared<PreferenceCoreServices>());
        services.Install(std::make_shared<QuitAfterStartup>());
        services.Install(std::make_shared<SharingPreferencesService>());
        services.Install(std::make_shared<RemoteHostsService>());
        InstallServices(services);
    }
    ~SharingPreferencesServiceTest() override { InstallServices(NullServices()); }

    // A lookup that fails marks the test as failed and gives an empty string, so the comparison
    // with the secret fails as well.
    static std::string KeychainPassword(const char* service, const char* name) {
        std::string password;
        EXPECT_EQ(FindGenericPassword(service, name, &password), noErr) << name;
        return password;
    }

    // As a member it is started before the constructor body installs the services, and it outlives
    // the destructor body that removes them.
    test::SecretService keychain_;
};

TEST_F(SharingPreferencesServiceTest, OlderPasswordsInThePreferenceFileMoveToTheKeychainAtStart) {
    ASSERT_TRUE(keychain_.Ok());
    const std::string userSecret = "user-secret-3141";
    const std::string favouriteSecret = "fav-secret-2718";
    Preferences().SetMultiple(
        {{"Users", Value::MakeDictionary(
                       {{"alice", Value::MakeDictionary(
                                      {{"auth", Value::Data(EncodePassword(userSecret, "alice"))},
                                       {"access", Value::MakeArray({Value::Int64(7)})},
                                       {"dlAccess", Value::MakeArray()},
                                       {"quota", Value::Int64(-1)},
                                       {"canUpload", Value::Boolean(true)}})}})},
         {"Favourites",
          Value::MakeDictionary(
              {{"office", Value::MakeDictionary({{"address", Value::String("10.0.0.2:2550")},
                                                 {"user", Value::String("bob")},
                                                 {"data", Value::Data(ScrambleFavouritePassword(
                                                              AsBytes(favouriteSecret)))}})}})}});
    ASSERT_EQ(Preferences().Synchronize(), noErr);

    RunApplication("/opt/zephlow/zephlow3");

    Value root;
    // Parsed from the file on disk, not asked of Preferences(), because the file is what must be
    // free of the old password fields.
    ASSERT_EQ(ReadPropertyListFile(Preferences().File(), root), noErr);
    const Dictionary& file = *root.AsDictionary();
    const Dictionary* alice = FindDictionary(*FindDictionary(file, "Users"), "alice");
    ASSERT_TRUE(alice);
    EXPECT_FALSE(alice->contains("auth"));
    EXPECT_EQ(FindBoolean(*alice, "canUpload"), true);
    // Guest was not among the users written above, so start-up has added it.
    const Dictionary* guest = FindDictionary(*FindDictionary(file, "Users"), "Guest");
    ASSERT_TRUE(guest);
    ASSERT_TRUE(FindData(*guest, "auth"));  // the empty password, which needs no keyring
    EXPECT_TRUE(FindData(*guest, "auth")->empty());
    const Dictionary* office = FindDictionary(*FindDictionary(file, "Favourites"), "office");
    ASSERT_TRUE(office);
    EXPECT_FALSE(office->contains("data"));
    EXPECT_EQ(FindString(*office, "user") ? *FindString(*office, "user") : "", "bob");

    EXPECT_EQ(file.at("Hosts2"), Value::MakeArray());

    FlushLog();
    EXPECT_FALSE(test::SandboxFilesContain(userSecret));
    EXPECT_FALSE(test::SandboxFilesContain(favouriteSecret));
    EXPECT_EQ(KeychainPassword(kSharingUserPasswordService, "alice"), userSecret);
    EXPECT_EQ(KeychainPassword(kFavouritePasswordService, "office"), favouriteSecret);
}

TEST_F(SharingPreferencesServiceTest, AFavouriteAddedThroughTheSeamKeepsItsPasswordInTheKeychain) {
    ASSERT_TRUE(keychain_.Ok());
    const std::string secret = "added-fav-secret-1618";
    Service<RemoteHosts>().AddFavourite("office", "10.0.0.2", "bob", secret, false);

    Value root;
    // The test does not call Synchronize here, so AddFavourite itself has to get the change into
    // the file.
    ASSERT_EQ(ReadPropertyListFile(Preferences().File(), root), noErr);
    const Dictionary* office =
        FindDictionary(*FindDictionary(*root.AsDictionary(), "Favourites"), "office");
    ASSERT_TRUE(office);
    // Compares the whole dictionary, so a password field of any kind would fail it. The address
    // was given without a port and is stored with 2550 added.
    EXPECT_EQ(*office, (Dictionary{{"address", Value::String("10.0.0.2:2550")},
                                   {"user", Value::String("bob")},
                                   {"rendezvous", Value::Boolean(false)}}));
    FlushLog();
    EXPECT_FALSE(test::SandboxFilesContain(secret));
    EXPECT_EQ(KeychainPassword(kFavouritePasswordService, "office"), secret);
}

}  // namespace
}  // namespace zl
