#include "core/keychain_notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/saved_passwords.h"
#include "core/services.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/null_services.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

class KeyringNoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(windows_);
        InstallServices(services);
        SetLogFile(test::SandboxRoot() / "log.txt");
    }
    void TearDown() override { InstallServices(NullServices()); }

    std::string Log() {
        FlushLog();
        return test::ReadWholeFile(test::SandboxRoot() / "log.txt");
    }
    std::shared_ptr<AlertRecorder> windows_ = std::make_shared<AlertRecorder>();
};

// A desktop whose keyring never ran asks for a password for its first keyring, and the user
// takes their time: the program goes on meanwhile, a look-up made then logs nothing, and the
// outcome is shown once it is known. Once the user said no, the other stores do not ask again.
TEST_F(KeyringNoticeTest, StoringWhileTheKeyringAsksLeavesTheMainLoopAnswering) {
    test::SecretService keyring(test::SecretService::Keyring::kNone);
    ASSERT_TRUE(keyring.Ok());
    ASSERT_TRUE(keyring.StartPrompter(test::SecretService::Prompts::kHeld));
    std::string password;
    {
        const PasswordsStoredByUser storing;
        EXPECT_EQ(AddInternetPassword({"site.example:80", kSecProtocolTypeHTTP, "ann"}, "held-1"),
                  errSecInteractionRequired);
        EXPECT_EQ(AddGenericPassword("svc", "ben", "held-2"), errSecInteractionRequired);
        EXPECT_EQ(FindGenericPassword("svc", "ben", &password), errSecInteractionRequired);
    }
    const OSStatus lookUp = FindGenericPassword("svc", "ben", &password);  // a download, say
    EXPECT_EQ(lookUp, errSecInteractionRequired);
    NoteKeychainStatus(lookUp);
    ASSERT_TRUE(test::RunMainLoopThroughPosted());
    const std::string asked = keyring.PrompterCalls();
    EXPECT_NE(asked, "");
    EXPECT_TRUE(windows_->alerts.empty());  // nothing failed yet
    EXPECT_EQ(test::Occurrences(Log(), "The keyring is not available"), 0u);

    keyring.AnswerPrompts();  // the user says no
    ASSERT_TRUE(test::RunMainLoopUntil(
        [&] { return FindGenericPassword("svc", "ben", &password) == errSecItemNotFound; }));
    ASSERT_TRUE(test::RunMainLoopThroughPosted());
    ASSERT_EQ(windows_->alerts.size(), 1u);
    EXPECT_NE(windows_->alerts[0].find("The keyring could not keep the password"),
              std::string::npos);
    EXPECT_EQ(test::Occurrences(Log(), "The keyring is not available"), 1u);
    EXPECT_EQ(keyring.PrompterCalls(), asked);  // asked once
    EXPECT_FALSE(test::SandboxFilesContain("held-1"));
}

// The user removes a saved password while the keyring is locked and declines to unlock it: the
// password stays in the keyring, and the user is told so as a refused store is told, one alert
// and one log line however often it happens.
TEST_F(KeyringNoticeTest, ARemovalTheLockedKeyringRefusedIsSaidOnceAndThePasswordStays) {
    test::SecretService keyring;
    ASSERT_TRUE(keyring.Ok());
    StoreSavedPassword("a.example", "ann", "kept-pw-3113", "http");
    StoreSavedPassword("b.example", "ben", "kept-pw-3114", "http");
    keyring.StopProvider();
    ASSERT_TRUE(keyring.StartProvider(false));
    ASSERT_TRUE(keyring.StartPrompter());
    SavedPasswordTable left = gSavedPasswords.With([](const SavedPasswordTable& t) { return t; });
    while (!left.entries.empty()) {  // one removal, then the other
        left.entries.pop_back();
        const PasswordsStoredByUser removing;
        const OSStatus saved = SaveSavedPasswords(left);
        EXPECT_TRUE(IsKeychainUnusable(saved) || saved == errSecInteractionRequired) << saved;
    }
    ASSERT_TRUE(test::RunMainLoopUntil([&] { return !windows_->alerts.empty(); }));
    ASSERT_TRUE(test::RunMainLoopThroughPosted());
    // The passwords left in the table could not be kept either, which is said as ever.
    EXPECT_EQ(std::count_if(windows_->alerts.begin(), windows_->alerts.end(),
                            [](const std::string& alert) {
                                return alert.find("The keyring could not remove the password") !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_EQ(test::Occurrences(Log(), "The keyring could not remove a password"), 1u);
    EXPECT_NE(keyring.PrompterCalls(), "");  // the user was asked

    keyring.StopProvider();
    ASSERT_TRUE(keyring.StartProvider(true));
    std::string password;
    ASSERT_EQ(
        FindInternetPassword({"a.example:80", kSecProtocolTypeHTTP, "ann"}, nullptr, &password),
        noErr);
    EXPECT_EQ(password, "kept-pw-3113");
}

TEST_F(KeyringNoticeTest, AKeyringThatIsNotAvailableIsLoggedOncePerRun) {
    std::vector<std::thread> downloads;
    for (const OSStatus status : {errSecNotAvailable, errSecInteractionNotAllowed,
                                  errSecNoDefaultKeychain, errSecNotAvailable}) {
        downloads.emplace_back([status] {
            NoteKeychainStatus(errSecItemNotFound);
            NoteKeychainStatus(status);
            NoteKeychainStatus(status);
        });
    }
    for (std::thread& download : downloads) {
        download.join();
    }
    {
        const PasswordsStoredByUser storing;
        AddGenericPassword("svc", "acct", "no-bus-secret");  // no bus in the sandbox
    }
    NoteKeychainStatus(errSecNotAvailable);
    EXPECT_EQ(test::Occurrences(Log(), "The keyring is not available"), 1u);
    EXPECT_EQ(windows_->alerts.size(), 1u);
}

}  // namespace
}  // namespace zl
