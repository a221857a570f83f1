/*
 * Drives the keychain calls for internet and generic passwords against a Secret Service run by the
 * test, and checks the OSStatus and password that come back. KeychainTest holds a running service
 * for the length of one test, while KeychainThatWouldAsk builds its own with the keyring state its
 * parameter names, and the last test runs with no service at all. The secrets are distinctive
 * strings, so that after a store the sandbox's files can be searched for them. In the asking tests
 * the order matters: calls are first refused without a question, and only then does a
 * KeychainInteraction come into scope.
 */
#include "platform/keychain/keychain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

class KeychainTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so a service that did not start
    // gives one clear failure and not a string of wrong statuses.
    void SetUp() override { ASSERT_TRUE(service_.Ok()); }
    test::SecretService service_;
};

TEST_F(KeychainTest, InternetPasswordIsFoundByServerAndProtocolAndReplacedInPlace) {
    const InternetPasswordAttributes proxy{"proxy.example", kSecProtocolTypeHTTPProxy, "alice"};
    ASSERT_EQ(AddInternetPassword(proxy, "first-secret"), noErr);
    // Adding again with the same attributes must succeed and replace the secret; no duplicate
    // error is expected.
    ASSERT_EQ(AddInternetPassword(proxy, "second-secret"), noErr);

    InternetPasswordAttributes found;
    std::string password;
    // The look-up names no account: server and protocol are enough, and the account comes back in
    // `found`.
    ASSERT_EQ(FindInternetPassword({"proxy.example", kSecProtocolTypeHTTPProxy}, &found, &password),
              noErr);
    EXPECT_EQ(found.account, "alice");
    EXPECT_EQ(found.protocol, kSecProtocolTypeHTTPProxy);
    EXPECT_EQ(password, "second-secret");

    // Both parts have to match: the right server with another protocol is a miss, and so is the
    // right protocol with another server. A null `found` is for callers who want only the
    // password.
    EXPECT_EQ(FindInternetPassword({"proxy.example", kSecProtocolTypeFTPProxy}, nullptr, &password),
              errSecItemNotFound);
    EXPECT_EQ(
        FindInternetPassword({"other.example", kSecProtocolTypeHTTPProxy}, nullptr, &password),
        errSecItemNotFound);
    ASSERT_EQ(DeleteInternetPassword(proxy), noErr);
    // One delete must be enough after two adds; a leftover "first-secret" item would still be
    // found here.
    EXPECT_EQ(FindInternetPassword(proxy, nullptr, &password), errSecItemNotFound);
    EXPECT_EQ(DeleteInternetPassword(proxy), errSecItemNotFound);
}

TEST_F(KeychainTest, SchemeAndAccountKeepSavedSitePasswordsApart) {
    // Bob's two items differ only in the scheme, and the two ftp items only in the account. If
    // either were left out of an item's identity, a later add would overwrite an earlier one.
    ASSERT_EQ(AddInternetPassword({"site.example", 0, "bob", 0, "", "http"}, "pw-http"), noErr);
    ASSERT_EQ(AddInternetPassword({"site.example", 0, "bob", 0, "", "ftp"}, "pw-ftp"), noErr);
    ASSERT_EQ(AddInternetPassword({"site.example", 0, "carol", 0, "", "ftp"}, "pw-carol"), noErr);
    std::string password;
    ASSERT_EQ(FindInternetPassword({"site.example", 0, "bob", 0, "", "ftp"}, nullptr, &password),
              noErr);
    EXPECT_EQ(password, "pw-ftp");
    // With no scheme given, the account alone has to pick "pw-carol" out of the three.
    ASSERT_EQ(FindInternetPassword({"site.example", 0, "carol"}, nullptr, &password), noErr);
    EXPECT_EQ(password, "pw-carol");
}

TEST_F(KeychainTest, GenericPasswordsRoundTripAndNeverReachAFileInClear) {
    // The last two bytes are one UTF-8 character, so the round trip covers more than ASCII. The
    // search of the files below uses only the ASCII part.
    const std::string secret = "generic-secret-4711 \xc3\xa9";
    ASSERT_EQ(AddGenericPassword("Zephlow upload", "host.local/guest", secret), noErr);
    std::string password;
    ASSERT_EQ(FindGenericPassword("Zephlow upload", "host.local/guest", &password), noErr);
    EXPECT_EQ(password, secret);
    EXPECT_EQ(FindGenericPassword("Zephlow upload", "someone else", &password), errSecItemNotFound);
    // Searched while the item is still stored; after the delete a leaked copy might be gone as
    // well.
    EXPECT_FALSE(test::SandboxFilesContain("generic-secret-4711"));
    ASSERT_EQ(DeleteGenericPassword("Zephlow upload", "host.local/guest"), noErr);
}

// Every call runs on the one keyring thread, in the order made: a look-up sees the store made
// just before it, and each caller gets its own answer.
TEST_F(KeychainTest, CallsFromManyThreadsEachSeeTheirOwnLastStore) {
    std::vector<std::thread> threads;
    // The threads only count, and the main thread checks the sum after joining them.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            // One account per thread, so each round replaces the thread's own last secret: in
            // round 3 thread 2 must read "thread-2-pw-3", and "thread-2-pw-2" would count as a
            // mismatch.
            const std::string account = "thread-" + std::to_string(t);
            for (int round = 0; round < 4; ++round) {
                const std::string secret = account + "-pw-" + std::to_string(round);
                std::string password;
                if (AddGenericPassword("svc", account, secret) != noErr ||
                    FindGenericPassword("svc", account, &password) != noErr || password != secret) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, 0);
}

// A keyring that would have to ask the user: none of the calls asks unless the user is storing
// in a window, and then the keyring's own question comes.
struct AskingKeyringCase {
    // Becomes part of the test's name, where googletest takes only letters, digits and
    // underscores.
    const char* name;
    test::SecretService::Keyring keyring;
    bool lockedAfterRestart;
    // What both adds return as long as no KeychainInteraction exists.
    OSStatus refusal;
};

class KeychainThatWouldAsk : public ::testing::TestWithParam<AskingKeyringCase> {};

TEST_P(KeychainThatWouldAsk, NoCallAsksUnlessTheUserStores) {
    const AskingKeyringCase& c = GetParam();
    test::SecretService service(c.keyring);
    ASSERT_TRUE(service.Ok());
    if (c.lockedAfterRestart) {
        // Has to be stored before the restart, while the keyring still accepts it. The look-up of
        // "kept" is then refused for a locked keyring, whereas without a default collection there
        // is no such item and it is simply not found.
        ASSERT_EQ(AddGenericPassword("svc", "kept", "kept-secret-17"), noErr);
        service.StopProvider();
        ASSERT_TRUE(service.StartProvider(false));
    }
    // The prompter must be running before the calls below, or an empty record of its calls would
    // prove nothing.
    ASSERT_TRUE(service.StartPrompter());

    EXPECT_EQ(AddGenericPassword("svc", "acct", "asking-secret-23"), c.refusal);
    EXPECT_EQ(AddInternetPassword({"proxy.example", kSecProtocolTypeHTTPProxy, "alice"}, "pw"),
              c.refusal);
    std::string password;
    const OSStatus found = FindGenericPassword("svc", "kept", &password);
    EXPECT_EQ(found, c.lockedAfterRestart ? errSecInteractionNotAllowed : errSecItemNotFound);
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(DeleteGenericPassword("svc", "kept"), found);
    EXPECT_EQ(service.PrompterCalls(), "");

    // In scope until the end of the test, so the add and the look-ups after it run with
    // interaction allowed.
    KeychainInteraction storing;
    const OSStatus stored = AddGenericPassword("svc", "acct", "asking-secret-23");
    // The stand-in refuses every question at once; a loaded machine may still take longer than
    // the caller waits, and then the answer comes later.
    if (stored != errSecInteractionRequired) {
        EXPECT_TRUE(IsKeychainUnusable(storing.Failure()));
    }
    // The look-up serves as a probe: errSecInteractionRequired means the question is still open,
    // and any other status ends the wait.
    ASSERT_TRUE(test::WaitUntil([&] {
        return FindGenericPassword("svc", "acct", &password) != errSecInteractionRequired;
    }));
    EXPECT_NE(service.PrompterCalls(), "");
    // A refused store must not fall back to writing the secret to a file.
    EXPECT_FALSE(test::SandboxFilesContain("asking-secret-23"));
}

INSTANTIATE_TEST_SUITE_P(
    Keyrings, KeychainThatWouldAsk,
    ::testing::Values(AskingKeyringCase{"NoDefaultCollection", test::SecretService::Keyring::kNone,
                                        false, errSecNoDefaultKeychain},
                      AskingKeyringCase{"Locked", test::SecretService::Keyring::kUnlockedLogin,
                                        true, errSecInteractionNotAllowed}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST without the fixture, so no SecretService object exists here.
TEST(KeychainUnavailable, WithoutASecretServiceStoringFailsAndWritesNothing) {
    // No bus at all: the sandbox removed DBUS_SESSION_BUS_ADDRESS and DISPLAY.
    EXPECT_EQ(AddInternetPassword({"proxy.example", kSecProtocolTypeHTTPProxy, "alice"},
                                  "unreachable-secret"),
              errSecNotAvailable);
    EXPECT_EQ(AddGenericPassword("svc", "acct", "unreachable-secret"), errSecNotAvailable);
    std::string password;
    // Not errSecItemNotFound: a caller can tell an unreachable store from a missing password.
    EXPECT_EQ(FindGenericPassword("svc", "acct", &password), errSecNotAvailable);
    EXPECT_FALSE(test::SandboxFilesContain("unreachable-secret"));
}

}  // namespace
}  // namespace zl
