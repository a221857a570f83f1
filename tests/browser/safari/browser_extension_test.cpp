// The extension and the application meeting over a private session bus and the shared
// preferences file.
#include "browser/safari/browser_extension.h"

#include <gtest/gtest.h>

#include "core/setup_and_updates.h"
#include "platform/files/standard_folders.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/plugin_types.h"
#include "platform/runtime/run_loop.h"
#include "tests/browser/browser_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/session_bus.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::WritePluginTypes;

// Fills the constructor's need for a cookie source in tests that are about settings and not about
// cookies.
class NoCookies : public BrowserCookies {
  public:
    std::vector<std::pair<std::string, std::string>> CookiesFor(const std::string&) override {
        return {};
    }
};

// Written as another process would: the process-wide domain keeps what it read before.
void WriteAsAnotherProcess(const std::string& key, Value value) {
    PreferenceDomain other(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
    other.Set(key, std::move(value));
    // A failed assertion here leaves only this helper; the calling test carries on with the
    // setting unwritten.
    ASSERT_EQ(other.Synchronize(), noErr);
}

// The settings are read once on construction, so the first ones are written before it. "zip,zipx"
// is split at the comma into two extensions.
TEST(BrowserExtension, TakesThePluginTypesAndFollowsTheApplicationsAnnouncements) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    WritePluginTypes({{"application/zip", "zip,zipx", "Zip"}, {"application/pdf", "pdf", "PDF"}});
    WriteAsAnotherProcess("special cased domains", Value::MakeArray({Value::String(".b.c")}));
    RunLoop loop;
    NoCookies cookies;
    BrowserExtension extension(loop, cookies);
    EXPECT_EQ(extension.Settings().pluginTypes,
              (std::map<std::string, std::vector<std::string>>{
                  {"application/pdf", {"pdf"}}, {"application/zip", {"zip", "zipx"}}}));
    EXPECT_EQ(extension.Settings().specialCasedDomains, std::vector<std::string>{".b.c"});
    EXPECT_FALSE(extension.Settings().pluginDeactivated);

    // Both changes are on disk before the announcement goes out, because the extension reads its
    // settings again when that arrives. An empty Value removes the key, which must empty the list
    // and not leave ".b.c" behind.
    WriteAsAnotherProcess("plugin deactivated", Value::Boolean(true));
    WriteAsAnotherProcess("special cased domains", Value());
    ASSERT_EQ(PostDistributedNotification(kBrowserConfigurationChanging), noErr);
    EXPECT_TRUE(loop.RunUntil([&] { return extension.Settings().pluginDeactivated; }, 10s));
    // Needs no waiting of its own: this setting is taken in together with the switch awaited
    // above.
    EXPECT_EQ(extension.Settings().specialCasedDomains, std::vector<std::string>{});
}

// With no types listed, even a POST with a body, which would be handed over for a listed type, is
// left to the browser.
TEST(BrowserExtension, WithoutATypeFileOnlyTheSpecialCaseIsCaught) {
    RunLoop loop;
    NoCookies cookies;
    BrowserExtension extension(loop, cookies);
    EXPECT_TRUE(extension.Settings().pluginTypes.empty());
    EXPECT_EQ(
        extension.DecidePolicy({"application/zip", "http://a.example/x.zip", "POST", "b", {}}),
        BrowserExtension::Answer::kDefault);
}

TEST(BrowserExtension, TheSwitchReachesTheApplicationsNextRead) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    SetupAndUpdatesService application;
    application.ObserveBrowserConfigChanges();
    // The application has read the setting before the switch is used.
    ASSERT_TRUE(Preferences().Copy("plugin deactivated").IsNone());

    // The switch is used in another process, so the change can reach this one only through the
    // preferences file and the announcement.
    test::ChildProcess browser;
    ASSERT_TRUE(browser.Start({ZL_EXTENSION_TOGGLE}, test::SandboxRoot() / "toggle.log"));
    int status = -1;
    ASSERT_TRUE(browser.WaitForExit(30s, &status));
    EXPECT_EQ(status, 0);
    // The loop has to run for the announcement to be delivered. Until the application reacts, its
    // process-wide preferences keep the value read before, so asking again would not be enough by
    // itself.
    EXPECT_TRUE(RunLoop::Main().RunUntil(
        [] { return Preferences().Copy("plugin deactivated") == Value::Boolean(true); }, 10s));
}

}  // namespace
}  // namespace zl
