// Every password the core handles stays out of every file the application writes.
#include <gtest/gtest.h>

#include "core/host_tables.h"
#include "core/log.h"
#include "core/preference_services.h"
#include "core/preferences.h"
#include "core/proxy_credentials.h"
#include "core/saved_passwords.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

TEST(SecretsInFiles, NoPasswordReachesAnyFileTheApplicationWrites) {
    test::SecretService keychain;
    ASSERT_TRUE(keychain.Ok());
    SetLogFile(test::SandboxRoot() / "home" / "log.txt");
    ASSERT_EQ(AddInternetPassword({"proxy.example", kSecProtocolTypeHTTPProxy, "pat"},
                                  "proxy-secret-8080"),
              noErr);
    ::setenv("http_proxy", "http://pat:env-secret-3333@proxy.example:3128/", 1);
    // An older file with a scrambled saved password.
    SavedPassword legacy =
        *SavedPassword::Make("old.example:21", "olga", "legacy-secret-4444", "ftp");
    ScrambleSavedPasswordField(legacy.user.data(), 4, kSavedPasswordScrambleKeys[0]);
    ScrambleSavedPasswordField(legacy.password.data(), 18, kSavedPasswordScrambleKeys[1]);
    const auto bytes = EncodeSavedPassword(legacy);
    Preferences().Set(
        "Authentication Data",
        Value::MakeDictionary({{"count", Value::Int32(1)},
                               {"data", Value::Data(Bytes(bytes.begin(), bytes.end()))}}));
    Preferences().Synchronize();

    PreferenceCoreServices core;
    core.LoadPreferences(false);
    core.SavePreferences();
    core.LoadSavedPasswords();
    StoreSavedPassword("dl.example", "dora", "remembered-secret-5555", "https");
    SetSavedCertificate(*Url::Parse("https://dl.example/"), {1, 2});
    StoreSavedCertificatesPreference();
    core.SaveStatistics();
    core.SynchronizePreferences();
    FlushLog();

    EXPECT_EQ(GetHTTPProxyCredentials(), (ProxyCredentials{"pat", "proxy-secret-8080"}));
    SavedPassword found;
    ASSERT_EQ(FindSavedPassword(nullptr, "old.example:21", &found, nullptr, "ftp"), noErr);
    EXPECT_EQ(found.Password(), "legacy-secret-4444");
    for (const char* secret :
         {"proxy-secret-8080", "env-secret-3333", "legacy-secret-4444", "remembered-secret-5555"}) {
        EXPECT_FALSE(test::SandboxFilesContain(secret)) << secret;
    }
}

}  // namespace
}  // namespace zl
