/*
 * Installs, checks and removes the pieces that tie the application to browsers and the desktop,
 * all inside a sandbox. The fixture builds a small set of bundled pieces under the sandbox's home
 * folder and registers it as the source that the install functions copy from. Each test then puts
 * something in the target folders, by hand or by installing, and asks whether it counts as
 * outdated or missing. The last test needs no files and checks how a path is quoted for a desktop
 * entry.
 */
#include "core/browser_components.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/files/standard_folders.h"
#include "platform/resources/installed_pieces.h"
#include "platform/resources/plugin_types.h"
#include "tests/support/files.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// Creates the bundle's folders as needed and overwrites an earlier Info.plist, so a test can call
// it repeatedly on the same bundle. The entries go into the dictionary as raw XML and must already
// be well formed.
void WriteInfo(const fs::path& bundle, const std::string& entries) {
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
        << "</dict></plist>\n";
}

std::string Version(const std::string& version) {
    return "<key>CFBundleVersion</key><string>" + version + "</string>";
}

// The application's own copies, made in the sandbox.
class BrowserComponentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path app = StandardFolder(StandardFolderKind::Home) / "app";
        // The values are matched to fields by position. The blank in "bin dir" makes the desktop
        // files quote the path, and the quotation marks in the host's name make the JSON manifests
        // escape it.
        BundledComponents bundled{app / kBrowserPluginName,      app / "npzephlow.so",
                                  app / kInputManagerName,       app / "zlicon.png",
                                  app / "bin dir/zephlow3",      app / "WebExtension",
                                  app / "bin dir/browser \"host\""};
        test::WriteWholeFile(bundled.webExtension / "manifest.json", "{}");
        // Besides setting the reference version 3.0.11, this creates the app folder. An ofstream
        // makes no folders, so the stream below would not open without it.
        WriteInfo(bundled.pluginBundle, Version("3.0.11"));
        std::ofstream(bundled.pluginObject) << "ELF";
        WriteInfo(bundled.inputManager / kEnhancerBundleName,
                  "<key>BuildID</key><integer>17</integer>");
        std::ofstream(bundled.applicationIcon) << "PNG";
        SetBundledComponents(bundled);
        plugins_ = StandardFolder(StandardFolderKind::UserInternetPlugIns);
    }
    // The registered pieces outlast the fixture, so the defaults are put back for whatever test
    // runs next.
    void TearDown() override { SetBundledComponents(DefaultBundledComponents()); }

    fs::path plugins_;
};

TEST_F(BrowserComponentsTest, APluginIsOutdatedWhenMissingOrOlder) {
    struct Case {
        const char* what;
        std::optional<std::string> installedVersion;  // none: no bundle
        bool withObject;
        bool outdated;
    };
    // A plug-in is current only if the bundle and the shared object are both there and the version
    // is at least the bundled 3.0.11. So 3.1 passes, 3.0.10 does not, and either half alone counts
    // as outdated.
    const Case cases[] = {
        {"nothing installed", std::nullopt, false, true},
        {"same version", "3.0.11", true, false},
        {"newer version", "3.1", true, false},
        {"older version", "3.0.10", true, true},
        {"bundle without the shared object", "3.0.11", false, true},
        {"shared object without the bundle", std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder. Otherwise the shared object left by the "older
        // version" case would still be there for the case that needs it absent.
        fs::remove_all(plugins_);
        fs::create_directories(plugins_);
        if (c.installedVersion) {
            WriteInfo(plugins_ / kBrowserPluginName, Version(*c.installedVersion));
        }
        if (c.withObject) {
            std::ofstream(plugins_ / "npzephlow.so") << "ELF";
        }
        EXPECT_EQ(IsBrowserPluginOutdated(), c.outdated) << c.what;
    }
}

TEST_F(BrowserComponentsTest, AFreshPluginReplacesTheOldOneAndRemovalTakesEveryName) {
    // The bundled copy has no such entry, so its disappearance shows that the old bundle is
    // replaced and not merged with the new one.
    fs::create_directories(plugins_ / kBrowserPluginName / "stale");
    ASSERT_EQ(InstallFreshBrowserPlugin(plugins_), noErr);
    EXPECT_FALSE(fs::exists(plugins_ / kBrowserPluginName / "stale"));
    EXPECT_FALSE(IsBrowserPluginOutdatedIn(plugins_));
    // Adds a file under the older name beside the fresh install. The folder can end up empty only
    // if the bundle, the shared object and this file are all removed.
    std::ofstream(plugins_ / kOlderBrowserPluginName) << "old";
    RemoveBrowserPlugins();
    EXPECT_TRUE(fs::is_empty(plugins_));
}

TEST_F(BrowserComponentsTest, TheInputManagerIsCurrentFromBuild17) {
    const fs::path bundle = InputManagersFolder() / kInputManagerName / kEnhancerBundleName;
    // Build 17 is the lowest that counts as current, whether the plist stores it as an integer or
    // as a string. Without a BuildID the bundle is outdated, even if another key holds 20.
    const std::pair<std::string, bool> cases[] = {
        {"<key>BuildID</key><integer>16</integer>", true},
        {"<key>BuildID</key><integer>17</integer>", false},
        {"<key>BuildID</key><string>18</string>", false},
        {"<key>Other</key><integer>20</integer>", true},
    };
    EXPECT_TRUE(IsInputManagerOutdated());  // none installed
    for (const auto& [entries, outdated] : cases) {
        WriteInfo(bundle, entries);
        EXPECT_EQ(IsInputManagerOutdated(), outdated) << entries;
    }
    // The last case left an outdated bundle in place, so this also checks that installing over one
    // makes it current.
    InstallInputManager();
    EXPECT_FALSE(IsInputManagerOutdated());
    RemoveInputManager();
    EXPECT_FALSE(fs::exists(InputManagersFolder() / kInputManagerName));
}

TEST_F(BrowserComponentsTest, TheInputManagerCarriesTheBrowserExtensionAndItsHostsManifests) {
    InstallInputManager();
    EXPECT_EQ(test::ReadWholeFile(BrowserExtensionFolder() / "manifest.json"), "{}");
    // The list is kept because the same paths are checked again after the removal.
    const std::vector<fs::path> manifests = BrowserHostManifestFiles();
    ASSERT_EQ(manifests.size(), 3u);
    const std::string host = GetBundledComponents().browserHost.string();
    for (const fs::path& manifest : manifests) {
        // The false turns exceptions off: malformed JSON then gives a value that is no object, and
        // the assertion below names the manifest.
        const nlohmann::json read = nlohmann::json::parse(test::ReadWholeFile(manifest), nullptr,
                                                          false);
        ASSERT_TRUE(read.is_object()) << manifest;
        EXPECT_EQ(read["name"], "com.quarnel.zephlow");
        // The host's path contains quotation marks, so it reads back unchanged only if the
        // manifest escaped them.
        EXPECT_EQ(read["path"], host);
        EXPECT_EQ(read["type"], "stdio");
        const bool firefox = manifest.string().find(".mozilla") != std::string::npos;
        // Firefox manifests name the extension by its bare ID under allowed_extensions. The others
        // list an origin under allowed_origins, with the scheme in front and a closing slash.
        EXPECT_EQ(read[firefox ? "allowed_extensions" : "allowed_origins"],
                  nlohmann::json::array({firefox ? std::string(kFirefoxExtensionID)
                                                 : "chrome-extension://" +
                                                       std::string(kChromiumExtensionID) + "/"}))
            << manifest;
    }
    RemoveInputManager();
    EXPECT_FALSE(fs::exists(BrowserExtensionFolder()));
    for (const fs::path& manifest : manifests) {
        EXPECT_FALSE(fs::exists(manifest)) << manifest;
    }
}

TEST_F(BrowserComponentsTest, TheFileManagerActionStartsThisExecutable) {
    EXPECT_TRUE(IsContextualMenuPluginMissing());
    InstallContextualMenuPlugin();
    EXPECT_FALSE(IsContextualMenuPluginMissing());
    const std::string action =
        test::ReadWholeFile(UserContextualMenuFolder() / kContextualMenuPluginName);
    const fs::path exe = GetBundledComponents().executable;
    // The quotes enclose the path alone, since it has a blank in it. %U stands outside them so
    // that the desktop still replaces it with the addresses.
    EXPECT_NE(action.find("Exec=\"" + exe.string() + "\" %U\n"), std::string::npos) << action;
    EXPECT_NE(action.find("Schemes=ftp;http;https;"), std::string::npos);
    RemoveContextualMenuPlugin();
    EXPECT_TRUE(IsContextualMenuPluginMissing());
}

TEST_F(BrowserComponentsTest, TheDesktopEntryAndIconAreInstalled) {
    InstallDesktopEntry();
    const std::string entry = test::ReadWholeFile(DesktopEntryFile());
    EXPECT_NE(entry.find("Exec=\"" + GetBundledComponents().executable.string() + "\" %U\n"),
              std::string::npos);
    EXPECT_EQ(test::ReadWholeFile(ApplicationIconFile()), "PNG");
}

TEST(DesktopExecArgument, QuotesWhatTheSpecificationReserves) {
    EXPECT_EQ(DesktopExecArgument("/usr/bin/zephlow3"), "/usr/bin/zephlow3");
    EXPECT_EQ(DesktopExecArgument("/opt/my apps/z"), "\"/opt/my apps/z\"");
    // Inside the quotes each of $, " and ` gets two backslashes, because a desktop entry is
    // unescaped twice: once as a string value and once as a quoted argument. For the same reason a
    // single backslash becomes four in the next check.
    EXPECT_EQ(DesktopExecArgument("/a$b\"c`d"), "\"/a\\\\$b\\\\\"c\\\\`d\"");
    EXPECT_EQ(DesktopExecArgument("/a\\b"), "\"/a\\\\\\\\b\"");
    // A percent sign would start a field code, so it is doubled.
    EXPECT_EQ(DesktopExecArgument("/100%"), "\"/100%%\"");
}

}  // namespace
}  // namespace zl
