/*
 * Runs the real preference services inside an application whose other services are null ones. The
 * first test goes through a whole start and quit and then reads the stored file; the second calls
 * the start-up steps itself and inspects the resulting settings. The fixture installs the services
 * before each test and puts the null set back afterwards, because the installed set outlives the
 * fixture.
 */
#include "core/preference_services.h"

#include <gtest/gtest.h>

#include "core/application.h"
#include "core/preferences.h"
#include "core/seams/application_services.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "platform/values/property_list.h"
#include "tests/core/fast_application.h"

namespace zl {
namespace {

// Ends the main loop as soon as start-up is done.
struct QuitAfterStartup : NullSharing {
    // Without this call RunApplication would stay in its event loop and the first test would not
    // reach its checks.
    void StartBrowsingUploadServices() override { QuitApplicationEventLoop(); }
};

class PreferenceServicesTest : public ::testing::Test {
  protected:
    PreferenceServicesTest() {
        test::UseFastApplicationTimings();
        ServiceSet services = NullServices();
        services.Install(std::make_shared<PreferenceCoreServices>());
        services.Install(std::make_shared<QuitAfterStartup>());
        InstallServices(services);
    }
    ~PreferenceServicesTest() override { InstallServices(NullServices()); }
};

TEST_F(PreferenceServicesTest, TheApplicationStoresItsPreferencesAtStartupAndQuit) {
    // What the browser piece wrote while the application was not running is kept.
    PreferenceDomain browser(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
    browser.Set("plugin deactivated", Value::Boolean(true));
    // Synchronizing puts the key on disk before the application starts, so its own saving has to
    // preserve a value it did not write.
    ASSERT_EQ(browser.Synchronize(), noErr);

    RunApplication("/opt/zephlow/zephlow3");

    Value root;
    ASSERT_EQ(ReadPropertyListFile(Preferences().File(), root), noErr);
    const Dictionary& file = *root.AsDictionary();
    EXPECT_EQ(*FindString(file, "last location"), "/opt/zephlow/zephlow3");
    EXPECT_EQ(FindInteger(file, "Queue Length"), 6);
    EXPECT_EQ(FindInteger(file, "Files transfered"), 0);
    EXPECT_EQ(FindInteger(file, "lastfolder"), 1);
    EXPECT_EQ(FindInteger(*FindDictionary(file, "Bandwidth settings"), "limit"), 65536);
    EXPECT_EQ(FindBoolean(file, "plugin deactivated"), true);
    EXPECT_FALSE(file.contains("playlist name"));  // factory defaults are never stored
}

TEST_F(PreferenceServicesTest, StartupSettingsComeFromTheStoreAndTheFactoryDefaults) {
    Preferences().SetMultiple({{"setup type", Value::Int32(2)},
                               {"safari fix removed", Value::Boolean(true)},
                               {"Start On Launch", Value::Boolean(false)},
                               {"Max uploads", Value::Int32(0)}});
    // The order matters: CocoaStartup registers the factory defaults, LoadPreferences fills the
    // settings, and only then are the start-up settings read.
    Service<CocoaRuntime>().CocoaStartup();
    Service<PreferenceStore>().LoadPreferences(false);
    const StartupSettings settings = Service<PreferenceStore>().ReadStartupSettings();
    EXPECT_EQ(settings.setupType, 2);
    EXPECT_TRUE(settings.safariFixRemoved);
    EXPECT_FALSE(settings.startOnLaunch);
    // No key for this was stored directly; it follows from "Max uploads" being 0.
    EXPECT_FALSE(settings.allowUploads);
    EXPECT_TRUE(settings.startUploadsOnLaunch);  // factory default
    EXPECT_FALSE(settings.clearFinishedUploads);
    EXPECT_FALSE(settings.lastFolder.has_value());
}

}  // namespace
}  // namespace zl
