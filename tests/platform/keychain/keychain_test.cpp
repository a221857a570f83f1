#include "platform/keychain/keychain.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {
namespace fs = std::filesystem;

// True when some file under the sandbox holds `text`.
bool SandboxContains(const std::string& text) {
    for (const auto& entry : fs::recursive_directory_iterator(
             test::SandboxRoot(), fs::directory_options::skip_permission_denied)) {
        if (entry.is_regular_file() &&
            test::ReadWholeFile(entry.path()).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class KeychainTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service_.Ok()); }
    test::SecretService service_;
};

TEST_F(KeychainTest, InternetPasswordIsFoundByServerAndProtocolAndReplacedInPlace) {
    const InternetPasswordAttributes proxy{"proxy.example", kSecProtocolTypeHTTPProxy, "alice"};
    ASSERT_EQ(AddInternetPassword(proxy, "first-secret"), noErr);
    ASSERT_EQ(AddInternetPassword(proxy, "second-secret"), noErr);

    InternetPasswordAttributes found;
    std::string password;
    ASSERT_EQ(FindInternetPassword({"proxy.example", kSecProtocolTypeHTTPProxy}, &found, &password),
              noErr);
    EXPECT_EQ(found.account, "alice");
    EXPECT_EQ(found.protocol, kSecProtocolTypeHTTPProxy);
    EXPECT_EQ(password, "second-secret");

    EXPECT_EQ(FindInternetPassword({"proxy.example", kSecProtocolTypeFTPProxy}, nullptr, &password),
              errSecItemNotFound);
    EXPECT_EQ(
        FindInternetPassword({"other.example", kSecProtocolTypeHTTPProxy}, nullptr, &password),
        errSecItemNotFound);
    ASSERT_EQ(DeleteInternetPassword(proxy), noErr);
    EXPECT_EQ(FindInternetPassword(proxy, nullptr, &password), errSecItemNotFound);
    EXPECT_EQ(DeleteInternetPassword(proxy), errSecItemNotFound);
}

TEST_F(KeychainTest, SchemeAndAccountKeepSavedSitePasswordsApart) {
    ASSERT_EQ(AddInternetPassword({"site.example", 0, "bob", 0, "", "http"}, "pw-http"), noErr);
    ASSERT_EQ(AddInternetPassword({"site.example", 0, "bob", 0, "", "ftp"}, "pw-ftp"), noErr);
    ASSERT_EQ(AddInternetPassword({"site.example", 0, "carol", 0, "", "ftp"}, "pw-carol"), noErr);
    std::string password;
    ASSERT_EQ(FindInternetPassword({"site.example", 0, "bob", 0, "", "ftp"}, nullptr, &password),
              noErr);
    EXPECT_EQ(password, "pw-ftp");
    ASSERT_EQ(FindInternetPassword({"site.example", 0, "carol"}, nullptr, &password), noErr);
    EXPECT_EQ(password, "pw-carol");
}

TEST_F(KeychainTest, GenericPasswordsRoundTripAndNeverReachAFileInClear) {
    const std::string secret = "generic-secret-4711 \xc3\xa9";
    ASSERT_EQ(AddGenericPassword("Zephlow upload", "host.local/guest", secret), noErr);
    std::string password;
    ASSERT_EQ(FindGenericPassword("Zephlow upload", "host.local/guest", &password), noErr);
    EXPECT_EQ(password, secret);
    EXPECT_EQ(FindGenericPassword("Zephlow upload", "someone else", &password), errSecItemNotFound);
    EXPECT_FALSE(SandboxContains("generic-secret-4711"));
    ASSERT_EQ(DeleteGenericPassword("Zephlow upload", "host.local/guest"), noErr);
}

TEST(KeychainUnavailable, WithoutASecretServiceStoringFailsAndWritesNothing) {
    // No bus at all: the sandbox removed DBUS_SESSION_BUS_ADDRESS and DISPLAY.
    EXPECT_EQ(AddInternetPassword({"proxy.example", kSecProtocolTypeHTTPProxy, "alice"},
                                  "unreachable-secret"),
              errSecNotAvailable);
    EXPECT_EQ(AddGenericPassword("svc", "acct", "unreachable-secret"), errSecNotAvailable);
    std::string password;
    EXPECT_EQ(FindGenericPassword("svc", "acct", &password), errSecNotAvailable);
    EXPECT_FALSE(SandboxContains("unreachable-secret"));
}

}  // namespace
}  // namespace zl
