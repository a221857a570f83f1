// The first-run set-up and update sheets with the real pieces in a sandbox home, and the update
// check against nginx on loopback.
#include "cocoa/setup_windows.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/browser_components.h"
#include "core/cocoa_bridge.h"
#include "core/log.h"
#include "core/services.h"
#include "platform/files/standard_folders.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/internetconfig/map_entries.h"
#include "platform/internetconfig/mapping_store.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/plugin_types.h"
#include "platform/resources/resource_file.h"
#include "tests/cocoa/windows/window_driving.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/nginx.h"
#include "tests/support/null_services.h"
#include "tests/support/ports.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// Keeps the text of each standard alert in order, so a test can check the wording and also that no
// alert was shown.
struct AlertRecorder : NullWindows {
    std::vector<std::string> shown;
    void ShowStandardAlert(std::string_view text) override { shown.emplace_back(text); }
};

// The open windows of a nib's window class, by the object name of their root.
std::vector<QWidget*> OpenWindows(const char* name) {
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Hidden windows are left out, so a sheet that was answered counts as gone even if its
        // widget has not been destroyed yet.
        if (widget->objectName() == name && widget->isVisible()) {
            found.push_back(widget);
        }
    }
    return found;
}

// The buttons have the same numbers on the set-up and update sheets, so one pair serves both.
constexpr std::int32_t kSheetNo = 3;
constexpr std::int32_t kSheetOK = 4;

class SetupWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The recorder and the real set-up service replace their null entries; calls to the other
        // services do nothing.
        ServiceSet services = NullServices();
        services.Install(alerts_);
        services.Install(service_);
        InstallServices(services);
        // The application's copies: the resources' own, and a shared object of the test's.
        BundledComponents bundled = DefaultBundledComponents();
        bundled.pluginObject = Home() / "build/npzephlow.so";
        bundled.executable = Home() / "build/zephlow3";
        fs::create_directories(bundled.pluginObject.parent_path());
        std::ofstream(bundled.pluginObject) << "ELF";
        SetBundledComponents(bundled);
        cocoasetup::registerDefaultPluginTypes();
    }
    void TearDown() override {
        // Releases each window found, then runs the events this leaves behind before the bundled
        // paths and services are reset.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (gui::Window* window = gui::Window::Of(widget)) {
                window->Release();
            }
        }
        test::ProcessEvents();
        SetBundledComponents(DefaultBundledComponents());
        InstallServices(NullServices());
    }
    static fs::path Home() { return StandardFolder(StandardFolderKind::Home); }
    static fs::path Plugins() { return StandardFolder(StandardFolderKind::UserInternetPlugIns); }
    static std::optional<std::int64_t> SetupType() {
        // Reads the stored answer from the application's preference domain and not from the
        // service, so the tests see what was really recorded. They expect 1 after an install and 2
        // after a refusal.
        return PreferenceDomain(kApplicationDomain, PreferenceScope::CurrentUserAnyHost)
            .Copy("setup type")
            .AsInteger();
    }
    // The one set-up sheet on screen, answered.
    static void Answer(std::int32_t button) {
        // Events are run before the search so that the sheet is on screen, and again after the
        // click so that its effects are complete when the caller checks them. A failed count
        // leaves this helper only, not the test.
        test::ProcessEvents();
        const auto sheets = OpenWindows("setup");
        ASSERT_EQ(sheets.size(), 1u);
        test::Click(sheets.front(), button);
        test::ProcessEvents();
    }
    // The claims on the mappings: entries whose extended data holds a block.
    static std::size_t ClaimedEntries() {
        Bytes mapping;
        EXPECT_EQ(ic::ReadMapping(mapping), noErr);
        std::size_t claimed = 0;
        for (const auto& entry : ic::ListMapEntries(mapping)) {
            // The block lies at the entry's offset plus its extended offset. With an entry at 100,
            // an extended offset of 60 and a total length of 80, the block starts at 160 and the
            // number compared with 2 is read at 170. If the total length were 60 there would be no
            // block, and the first test stops the read from running into the next entry. The
            // comparison adds 1 or 0 to the count.
            const std::size_t block = entry.offset + entry.extendedOffset;
            claimed +=
                entry.totalLength > entry.extendedOffset && ic::ReadU16(mapping, block + 10) == 2;
        }
        return claimed;
    }

    std::shared_ptr<AlertRecorder> alerts_ = std::make_shared<AlertRecorder>();
    std::shared_ptr<SetupWindowsService> service_ = std::make_shared<SetupWindowsService>();
};

TEST_F(SetupWindowsTest, InstallPutsEveryPieceInPlaceAndDeclineTakesThemAway) {
    // Installs first, because the second half can only prove removal if the pieces were really
    // there.
    service_->ShowSetupSheet();
    Answer(kSheetOK);
    EXPECT_EQ(SetupType(), 1);
    EXPECT_TRUE(fs::exists(Plugins() / "npzephlow.so"));
    EXPECT_FALSE(IsBrowserPluginOutdated());
    ResourceFile types;
    ASSERT_EQ(ResourceFile::Read(Plugins() / kBrowserPluginName / kPluginTypeFileInPlugin, types),
              noErr);
    EXPECT_FALSE(GetPluginMimeTypes(types).empty());
    EXPECT_GT(ClaimedEntries(), 0u);
    EXPECT_FALSE(IsInputManagerOutdated());
    EXPECT_FALSE(IsContextualMenuPluginMissing());
    EXPECT_TRUE(fs::exists(DesktopEntryFile()));
    EXPECT_TRUE(fs::exists(ApplicationIconFile()));
    EXPECT_FALSE(IsUpdateSheetNeeded());

    // A plug-in under the older name is added by hand. Refusing must remove it too, or the check
    // for an empty plug-in folder fails.
    std::ofstream(Plugins() / kOlderBrowserPluginName) << "an older plug-in";
    service_->ShowSetupSheet();
    Answer(kSheetNo);
    EXPECT_EQ(SetupType(), 2);
    EXPECT_TRUE(fs::is_empty(Plugins()));
    EXPECT_EQ(ClaimedEntries(), 0u);  // every claim given back
    EXPECT_FALSE(fs::exists(InputManagersFolder() / kInputManagerName));
    EXPECT_TRUE(IsContextualMenuPluginMissing());
    // The desktop entry belongs to the application and not to the optional pieces, so it outlives
    // the refusal.
    EXPECT_TRUE(fs::exists(DesktopEntryFile()));
}

TEST_F(SetupWindowsTest, TheUpdateSheetIsWantedOnlyAfterAnInstallWithAPieceBehind) {
    struct Case {
        const char* what;
        std::optional<std::int32_t> setupType;
        // Run on a complete, current installation, so the piece it spoils is the one reason an
        // update could be wanted.
        std::function<void()> change;
        bool wanted;
    };
    // Overwrites the information file in the installed bundle and leaves the rest alone, so the
    // piece is present but reports build 16, which counts as behind.
    const auto olderEnhancer = [] {
        std::ofstream(InputManagersFolder() / kInputManagerName / kEnhancerBundleName /
                      "Contents/Info.plist")
            << "<plist version=\"1.0\"><dict><key>BuildID</key><integer>16</integer></dict>"
               "</plist>";
    };
    const auto olderPlugin = [] {
        std::ofstream(Plugins() / kBrowserPluginName / "Contents/Info.plist")
            << "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>3.0.10</string>"
               "</dict></plist>";
    };
    const auto noAction = [] { RemoveContextualMenuPlugin(); };
    // Needs both conditions: the stored answer is 1 and a piece is behind. The last three rows
    // keep the outdated plug-in and vary the answer, so a refusal, no answer and an unknown value
    // of 3 each have to suppress the sheet.
    const Case cases[] = {
        {"all current", 1, [] {}, false},
        {"input manager build 16", 1, olderEnhancer, true},
        {"older plug-in", 1, olderPlugin, true},
        {"file-manager action missing", 1, noAction, true},
        {"declined", 2, olderPlugin, false},
        {"never answered", std::nullopt, olderPlugin, false},
        {"another answer", 3, olderPlugin, false},
    };
    for (const Case& c : cases) {
        // Repairs what the previous case spoiled. The stored answer is set after this, since
        // accepting the set-up records an answer of its own; in the other order the case's value
        // would be lost.
        AnswerSetup(true);
        c.change();
        Preferences().Set("setup type", c.setupType ? Value::Int32(*c.setupType) : Value());
        EXPECT_EQ(IsUpdateSheetNeeded(), c.wanted) << c.what;
    }
}

TEST_F(SetupWindowsTest, TheUpdateSheetComesOncePerLaunchAndUpdatesWhatIsBehind) {
    AnswerSetup(true);
    RemoveContextualMenuPlugin();
    RemoveInputManager();
    service_->ShowUpdateSheetIfNeeded();
    // The second call is the point of the test: both pieces are still missing, yet one sheet must
    // be found below and not two.
    service_->ShowUpdateSheetIfNeeded();
    test::ProcessEvents();
    const auto sheets = OpenWindows("update");
    ASSERT_EQ(sheets.size(), 1u);
    test::Click(sheets.front(), kSheetOK);
    test::ProcessEvents();
    // Accepting must restore both pieces, as either one alone would still make the sheet needed.
    EXPECT_FALSE(IsUpdateSheetNeeded());
    EXPECT_TRUE(OpenWindows("update").empty());
}

TEST_F(SetupWindowsTest, ACommitFollowsTheSetupType) {
    AnswerSetup(true);
    RemoveContextualMenuPlugin();
    RemoveInputManager();
    // Applies the stored answer without showing a sheet, so the same preference drives both the
    // repair here and the removal below.
    ApplySetupType();  // 1: what is missing comes back
    EXPECT_FALSE(IsContextualMenuPluginMissing());
    EXPECT_FALSE(IsInputManagerOutdated());
    Preferences().Set("setup type", Value::Int32(2));
    ApplySetupType();  // 2: every piece goes
    EXPECT_TRUE(fs::is_empty(Plugins()));
    EXPECT_TRUE(IsContextualMenuPluginMissing());
    EXPECT_FALSE(fs::exists(InputManagersFolder() / kInputManagerName));
    EXPECT_EQ(ClaimedEntries(), 0u);
}

TEST_F(SetupWindowsTest, TheSetUpSheetLooksAsDrawn) {
    service_->ShowSetupSheet();
    test::ProcessEvents();
    const auto sheets = OpenWindows("setup");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(
        test::MatchesReference(test::Grab(sheets.front()), test::CocoaReference("setup_sheet")));
}

class UpdateCheckTest : public SetupWindowsTest {
  protected:
    // Starts the server before asking for its port, then puts the version file where the check
    // looks for it and points the host preference at loopback. The check must be called after
    // this, as it would otherwise use another host.
    void Serve(const std::string& versionFile) {
        ASSERT_TRUE(nginx_.Start());
        test::WriteWholeFile(nginx_.WebRoot() / "files/zl2latest.txt", versionFile);
        Preferences().Set("update host",
                          Value::String("127.0.0.1:" + std::to_string(nginx_.Port())));
    }
    test::Nginx nginx_;
};

TEST_F(UpdateCheckTest, ANewerBuildOnTheServerOpensTheNotice) {
    Serve("<TextVersion>3.0.12</TextVersion>\n<NumVersion>3012</NumVersion>\n<url>x</url>\n");
    service_->CheckForUpdate(true);
    // The reply comes over a real connection, so the main loop has to run until the window
    // appears; a single pass over the events could be too early.
    ASSERT_TRUE(test::RunMainLoopUntil([] { return !OpenWindows("new").empty(); }));
    QWidget* notice = OpenWindows("new").front();
    EXPECT_EQ(gui::GetControlText(gui::Window::Of(notice)->GetControl(4)),
              "Zephlow 3.0.12 is available. Do you want to download it now?");
    EXPECT_TRUE(test::MatchesReference(test::Grab(notice), test::CocoaReference("update_notice")));
    // Turns the offer down. The notice must close without an alert.
    test::Click(notice, 3);
    test::ProcessEvents();
    EXPECT_TRUE(OpenWindows("new").empty());
    EXPECT_TRUE(alerts_->shown.empty());
}

TEST_F(UpdateCheckTest, TheSameBuildAskedForSaysItIsTheLatest) {
    // The number is what is compared, and 3011 is not newer than the running build. The check is
    // made as if the user had asked, which is why the result is told in an alert.
    Serve("<TextVersion>3.0.11</TextVersion><NumVersion>3011</NumVersion>");
    service_->CheckForUpdate(false);
    ASSERT_TRUE(test::RunMainLoopUntil([&] { return !alerts_->shown.empty(); }));
    EXPECT_EQ(alerts_->shown,
              std::vector<std::string>{"You are using the latest version of Zephlow"});
}

TEST_F(UpdateCheckTest, ACorruptFileIsReportedEvenAtStartUp) {
    // The closing tag of the number is missing. Although 3012 could be read and would be newer,
    // the file counts as corrupt and no notice opens.
    Serve("<TextVersion>3.0.12</TextVersion><NumVersion>3012");
    service_->CheckForUpdate(true);
    ASSERT_TRUE(test::RunMainLoopUntil([&] { return !alerts_->shown.empty(); }));
    EXPECT_EQ(alerts_->shown,
              std::vector<std::string>{"Could not retrieve version Data. Corrupt data"});
    EXPECT_TRUE(OpenWindows("new").empty());
}

// The server's port closed: the check the user asked for says so with the reason, the start-up
// check only logs it.
TEST_F(UpdateCheckTest, AnUnreachableServerIsToldWhenAskedAndLoggedAtStartUp) {
    // Nothing listens on this port, so the connection is refused at once and the reason in both
    // messages is predictable.
    const std::string server = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    Preferences().Set("update host", Value::String(server));
    // The log entry ends in a carriage return, which the comparison includes; the alert's text has
    // none.
    const std::string logged =
        "The update check could not reach " + server + ": Connection refused\r";
    for (const bool automatic : {false, true}) {
        alerts_->shown.clear();
        service_->CheckForUpdate(automatic);
        // The log is not emptied between the rounds, so the same entry must be there once after
        // the first round and twice after the second. Waiting for the exact count shows that the
        // check has failed and finished.
        ASSERT_TRUE(test::RunMainLoopUntil([&] {
            const auto entries = CopyLogEntries();
            return std::count_if(entries.begin(), entries.end(), [&](const LogEntry& entry) {
                       return entry.isError && entry.message == logged;
                   }) == (automatic ? 2 : 1);
        })) << automatic;
        // Gives an alert the chance to appear after the log entry, without which the start-up
        // round could find the list empty too soon.
        test::ProcessEvents();
        EXPECT_EQ(alerts_->shown,
                  automatic ? std::vector<std::string>{}
                            : std::vector<std::string>{"The update server " + server +
                                                       " could not be reached: Connection refused"})
            << automatic;
    }
}

}  // namespace
}  // namespace zl
