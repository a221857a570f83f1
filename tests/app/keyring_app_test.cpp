// The whole application in this process on the offscreen platform, started against a keyring
// that would ask the user something before it gives or keeps a password: the main window shows
// without any question, and nothing the keyring holds is lost.
#include <gtest/gtest.h>
#include <QTimer>

#include <string>

#include "core/application.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/system_actions.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "sharing/sharing_passwords.h"
#include "tests/app/whole_application.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

constexpr char kAlicePassword[] = "alice-keyring-pw-8086";

struct AskingKeyring {
    const char* name;
    test::SecretService::Keyring keyring;
    // The keyring holds alice's password and is locked when the application starts.
    bool lockedWithAlice;
};

class KeyringAtStart : public ::testing::TestWithParam<AskingKeyring> {};

Value AliceEntry() {
    return Value::MakeDictionary({{"access", Value::MakeArray({Value::Int64(22)})},
                                  {"dlAccess", Value::MakeArray()},
                                  {"quota", Value::Int64(-1)},
                                  {"canUpload", Value::Boolean(false)}});
}

TEST_P(KeyringAtStart, TheMainWindowShowsWithoutAnyQuestion) {
    const AskingKeyring& c = GetParam();
    test::SecretService keyring(c.keyring);
    ASSERT_TRUE(keyring.Ok());
    Preferences().Set("Share Folders", Value::Boolean(false));
    if (c.lockedWithAlice) {
        ASSERT_EQ(AddGenericPassword(kSharingUserPasswordService, "alice", kAlicePassword), noErr);
        Preferences().Set("Users", Value::MakeDictionary({{"alice", AliceEntry()}}));
        keyring.StopProvider();
        ASSERT_TRUE(keyring.StartProvider(false));
    }
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    ASSERT_TRUE(keyring.StartPrompter());

    bool shown = false;
    QTimer observer;
    QObject::connect(&observer, &QTimer::timeout, [&] {
        shown = shown || Service<QueueWindow>().IsQueueWindowVisible();
        // Quitting inside the start-up's own run of the loop would end only that run.
        if (shown && gStartupDone) {
            observer.stop();
            SendQuitToSelf();
        }
    });
    test::RunWholeApplication([&] { observer.start(100); });

    EXPECT_TRUE(shown);
    EXPECT_EQ(keyring.PrompterCalls(), "");
    // The guest's empty password is no secret: the file keeps it, so no keyring is needed.
    const Value users = Preferences().Copy("Users");
    const Dictionary* guest =
        users.AsDictionary() ? FindDictionary(*users.AsDictionary(), "Guest") : nullptr;
    ASSERT_TRUE(guest);
    ASSERT_TRUE(FindData(*guest, "auth"));
    EXPECT_TRUE(FindData(*guest, "auth")->empty());
    if (c.lockedWithAlice) {
        keyring.StopProvider();
        ASSERT_TRUE(keyring.StartProvider(true));
        std::string kept;
        EXPECT_EQ(FindGenericPassword(kSharingUserPasswordService, "alice", &kept), noErr);
        EXPECT_EQ(kept, kAlicePassword);
        EXPECT_FALSE(FindDictionary(*users.AsDictionary(), "alice")->contains("auth"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keyrings, KeyringAtStart,
    ::testing::Values(AskingKeyring{"WithoutADefaultCollection",
                                    test::SecretService::Keyring::kNone, false},
                      AskingKeyring{"Locked", test::SecretService::Keyring::kUnlockedLogin, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zl
