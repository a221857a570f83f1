// The preferences window's model without widgets: what it opens with, each pane's revert, and
// the commit into the preferences file, the core's settings and the running pieces.
#include "cocoa/prefs_window_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cocoa/prefs_commit.h"
#include "cocoa/value_transformers.h"
#include "core/cocoa_bridge.h"
#include "core/factory_defaults.h"
#include "core/preference_services.h"
#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/desktop/distributed_notifications.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/run_loop.h"
#include "platform/values/property_list.h"
#include "queue/filters.h"
#include "tests/support/files.h"
#include "tests/support/session_bus.h"

namespace zl {
namespace {

using namespace std::chrono_literals;
using Journal = std::vector<std::string>;

// The sharing network as the commit drives it, with its state.
class RecordingNetwork : public NullSharing {
  public:
    // Keeps a reference only, so the journal must outlive the recorder. Both recorders write into
    // the same list, which keeps the order of calls across them.
    explicit RecordingNetwork(Journal& journal) : journal_(journal) {}
    // The assignment is an argument of Note, so the flag has already changed when the call enters
    // the journal.
    void StartSharingListener() override { Note("start listener", listening = true); }
    void StopSharingListener() override { Note("stop listener", listening = false); }
    void StartTransferServices() override { Note("start transfers", transferring = true); }
    void StopTransferServices() override { Note("stop transfers", transferring = false); }
    void RegisterUploadService() override { Note("register uploads", uploadService = true); }
    void UnregisterUploadService() override { Note("unregister uploads", uploadService = false); }
    // This pair and the limits have no flag behind them: a test can see them in the journal alone.
    void RegisterSharingService() override { journal_.push_back("register sharing"); }
    void UnregisterSharingService() override { journal_.push_back("unregister sharing"); }
    void UpdateTransferServerLimits() override { journal_.push_back("limits"); }
    // The three queries answer from the flags, so code that starts or stops a piece sees the
    // effect at its next question. A test may also set the flags directly to pretend that a piece
    // is already running.
    bool IsSharingListenerRunning() const override { return listening; }
    bool AreTransferServicesRunning() const override { return transferring; }
    bool IsUploadServiceRegistered() const override { return uploadService; }

    bool listening = false;
    bool transferring = false;
    bool uploadService = false;

  private:
    // The unnamed bool only gives the assignment in the call a place to happen; its value is
    // dropped.
    void Note(const char* what, bool) { journal_.push_back(what); }
    Journal& journal_;
};

// Journals the calls that make the main window follow a commit; the rest of the window interface
// stays with the null base.
class RecordingWindows : public NullWindows {
  public:
    explicit RecordingWindows(Journal& journal) : journal_(journal) {}
    void UpdateDockTile() override { journal_.push_back("dock"); }
    void ShowFixedRowsAsSettingsSay() override { journal_.push_back("fixed rows"); }
    // The bool prints as 1 or 0, so an enabled slider at half way reads "slider 1 50".
    void SetBandwidthSlider(bool enabled, std::int32_t value) override {
        journal_.push_back("slider " + std::to_string(enabled) + " " + std::to_string(value));
    }

  private:
    Journal& journal_;
};

// Runs each test with null services except for the window setup, the preference services and the
// two recorders, so a commit drives the real preference code while its outside effects land in
// journal_.
class PrefsWindowControllerTest : public ::testing::Test {
  protected:
    // The set is complete before it is installed, and startup and loading come after that, so what
    // they ask of the network or the windows goes to the recorders. Such calls may leave entries,
    // so a test that compares the whole journal clears it first.
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(std::make_shared<CocoaWindowSetupService>());
        services.Install(std::make_shared<PreferenceCoreServices>());
        services.Install(network_);
        services.Install(windows_);
        InstallServices(services);
        CocoaStartup();
        LoadPreferences(false);
    }
    // Puts null services in place of the recorders, whose reference to journal_ ends with the
    // fixture.
    void TearDown() override { InstallServices(NullServices()); }

    // Reads the preferences file from disk rather than the values in memory, so it shows only what
    // was really written. A missing key, or a file that holds no dictionary, gives an empty Value;
    // a failed read also fails the test but does not stop it.
    Value Stored(const char* key) {
        Value file;
        EXPECT_EQ(ReadPropertyListFile(Preferences().File(), file), noErr);
        const Dictionary* dict = file.AsDictionary();
        // Without a dictionary the iterator is only a placeholder: the next line tests dict first
        // and never compares it.
        const auto found = dict ? dict->find(key) : Dictionary::const_iterator();
        return dict && found != dict->end() ? found->second : Value();
    }

    // Must stay above the two recorders: members are built in the order of declaration, and both
    // take a reference to it.
    Journal journal_;
    std::shared_ptr<RecordingNetwork> network_ = std::make_shared<RecordingNetwork>(journal_);
    std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>(journal_);
};

// The ident is not the position: "4" is the first pane and "11" the last of the sixteen.
TEST(PreferencePanes, SixteenPanesFoundByTheirExactIdent) {
    EXPECT_EQ(PreferencePanes().size(), 16u);
    EXPECT_EQ(FindPaneWithIdent("4"), 0u);
    EXPECT_EQ(FindPaneWithIdent("11"), 15u);
    // "04" and " 4" would pass if the ident were read as a number, so these hold the lookup to
    // comparing text. "General" shows that a pane's title is no ident.
    for (const char* none : {"2", "9", "04", " 4", "", "General"}) {
        EXPECT_FALSE(FindPaneWithIdent(none)) << none;
    }
}

// Spaces go, a comma becomes a semicolon and one semicolon at the end is dropped: " .zip, .sit;"
// gives ".zip;.sit". Only one is dropped, so ".zip;;" keeps its other one, and a tab is left where
// it is. No text at all gives the empty string.
TEST(PreferencePanes, PostProcessTypesAreNormalisedAsTheCommitStoresThem) {
    const struct {
        std::optional<std::string> typed;
        const char* stored;
    } cases[] = {{" .zip, .sit;", ".zip;.sit"},
                 {".zip;;", ".zip;"},
                 {std::nullopt, ""},
                 {"", ""},
                 {".a\t.b", ".a\t.b"}};
    for (const auto& c : cases) {
        EXPECT_EQ(NormalisedPostProcessTypes(c.typed), c.stored) << c.typed.value_or("(none)");
    }
}

// The position is the limit as a percentage of the total, 4096 of 8192 giving 50, and never under
// 1 here: 10 of 8192 is about 0.1 % and still shows 1. A total of 0 also gives 1 instead of a
// division by zero.
TEST(PreferencePanes, TheSliderFollowsTheShareOfTheLimit) {
    const struct {
        std::int32_t limit, total, position;
    } cases[] = {{0, 8192, 1}, {10, 8192, 1}, {8192, 8192, 100}, {4096, 8192, 50}, {7000, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(BandwidthSliderPosition(c.limit, c.total), c.position) << c.limit;
    }
}

TEST(PreferencePanes, TheSoundListStartsWithNoneAndSortsIgnoringCase) {
    const auto folder = std::filesystem::temp_directory_path() / "sounds";
    std::filesystem::create_directories(folder / "theme");
    // Real sound files start with their format's signature.
    for (const char* name : {"b.wav", "A.wav", "c.wav"}) {
        // The length 16 is needed because the literal contains zero bytes; without it the string
        // would end at the first one, after five bytes.
        test::WriteWholeFile(folder / name,
                             std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(32, '\0'));
    }
    // A file that is no sound must not show up in the list, and neither must the subfolder; the
    // missing folder passed below is skipped without an error.
    test::WriteWholeFile(folder / "index.theme", "[Sound Theme]\n");
    const std::vector<Sound> sounds = findSounds({folder, folder / "missing"});
    // "None", the separator "-" and the three sounds, which are named without their extension.
    ASSERT_EQ(sounds.size(), 5u);
    EXPECT_EQ(sounds[0].name, "None");
    EXPECT_EQ(sounds[1].name, "-");
    EXPECT_EQ(sounds[2].name, "A");
    EXPECT_EQ(sounds[4].name, "c");
    // The index counts the two leading entries as well, so b.wav is 3 and not 1. A path outside
    // the list gives no index.
    EXPECT_EQ(soundMatchingPath((folder / "b.wav").string(), sounds), 3u);
    EXPECT_FALSE(soundMatchingPath("/nowhere.wav", sounds));
}

// The window's values come from two places, gSettings and the preferences, and both are filled
// before LoadFromCore reads them.
TEST_F(PrefsWindowControllerTest, OpensWithTheStoredValues) {
    gSettings.postProcessTypes = ".zip";
    gSettings.queueSound = "/not/in/the/list.wav";
    gSettings.mainWindow.windowAlpha = 0.5f;
    gSettings.floater.global = true;
    // Settings hold 16 bits per channel and the alpha apart; the controller joins them into one
    // colour from 0 to 1, so 65535 is expected as 1 below.
    gSettings.dockForeground = {65535, 0, 0};
    gSettings.dockForegroundAlpha = 0.5f;
    Preferences().Set("Bandwidth settings", Value::MakeDictionary({{"status", Value::Boolean(true)},
                                                                   {"limit", Value::Int32(5000)},
                                                                   {"total", Value::Int32(8192)}}));
    Preferences().Set("Queue Length", Value::Int32(3));
    Preferences().Set("last pref pane", Value::String("8"));

    PrefsWindowController controller;
    // With -1 no pane is asked for, so AwakeFromNib falls back to the stored "last pref pane",
    // here "8".
    controller.LoadFromCore(-1);
    EXPECT_EQ(controller.AwakeFromNib(), FindPaneWithIdent("8"));
    const struct {
        const char* key;
        Value value;
    } cases[] = {
        {"typesToPostProcess", Value::String(".zip")},
        {"selectedQueueSound", Value::Int32(0)},  // not in the list: "None"
        {"mainAlpha", Value::Real(0.5)},
        {"floatAboveAll", Value::Boolean(true)},
        {"bandwidthSettings.limit", Value::Int32(5000)},
        {"outBandwidthSettings.status", Value::Boolean(false)},  // none stored: the factory's
        {"outBandwidthSettings.limit", Value::Int32(16384)},
        {"inBandwidthSettings.total", Value::Int32(131072)},
    };
    // A dotted key reaches into one of the three bandwidth dictionaries. Only the plain one was
    // stored above, so the out and in values show the factory's numbers.
    for (const auto& c : cases) {
        EXPECT_EQ(controller.ValueForKey(c.key), c.value) << c.key;
    }
    // Keys that are plain preferences are read through the defaults controller, the window's own
    // values through the controller itself.
    EXPECT_EQ(controller.defaultsController().ValueForKey("Queue Length"), Value::Int32(3));
    EXPECT_EQ(controller.fgColour(), (Colour{1, 0, 0, 0.5}));
    EXPECT_EQ(controller.lists().filters.Content().size(), gFilters.size());

    // A pane asked for wins over the last one.
    PrefsWindowController asked;
    // "last pref pane" still holds "8" here, so the expected "7" can only come from the number
    // passed in.
    asked.LoadFromCore(kFiltersPane);
    EXPECT_EQ(asked.AwakeFromNib(), FindPaneWithIdent("7"));
}

// Takes the expected values from the same factory tables that the core offers, so a changed
// default needs no change here. A new pane with a revert needs a row of its own.
TEST_F(PrefsWindowControllerTest, EachPaneRevertsToItsFactoryTable) {
    const struct {
        std::int32_t pane;
        Dictionary (*table)();
    } panes[] = {{kDownloadsPane, zldefaults::defaultsForDownloadsPane},
                 {kQueuePane, zldefaults::defaultsForQueuePane},
                 {kConnectionPane, zldefaults::defaultsForConnectionPane},
                 {kGeneralPane, zldefaults::defaultsForGeneralPane},
                 {kPluginPane, zldefaults::defaultsForPluginPane},
                 {kPasswordsPane, zldefaults::defaultsForPasswordPane},
                 {kFiltersPane, zldefaults::defaultsForFiltersPane},
                 {kSharingPane, zldefaults::defaultsForSharingPane},
                 {kSensitivePane, zldefaults::defaultsForSensitivePane},
                 {kAdvancedPane, zldefaults::defaultsForAdvancedPane},
                 {kDockPane, zldefaults::defaultsForDockPane},
                 {kInterfacePane, zldefaults::defaultsForInterfacePane},
                 {kBrowserPane, zldefaults::defaultsForBrowserPane},
                 {kiTunesPane, zldefaults::defaultsForiTunesPane},
                 {kUploadsPane, zldefaults::defaultsForUploadsPane}};
    for (const auto& pane : panes) {
        // A fresh controller for each pane keeps the edits made to one pane out of the next
        // round's window.
        PrefsWindowController controller;
        controller.LoadFromCore(pane.pane);
        controller.AwakeFromNib();
        gui::UserDefaultsController& values = controller.defaultsController();
        // Each key of the pane gets a text in place of its value, so a key that the revert forgets
        // shows up as a mismatch by name.
        for (const auto& [key, value] : pane.table()) {
            values.SetValueForKey(key, Value::String("edited"));
        }
        // A key of another pane keeps its edit.
        const char* other = pane.pane == kQueuePane ? "Share port" : "Queue Length";
        values.SetValueForKey(other, Value::Int32(77));
        controller.revertPane(pane.pane);
        for (const auto& [key, value] : pane.table()) {
            EXPECT_EQ(values.ValueForKey(key), value) << pane.pane << " " << key;
        }
        EXPECT_EQ(values.ValueForKey(other), Value::Int32(77)) << pane.pane;
    }
}

// Covers what the table test cannot: values that the controller and its lists hold outside the
// defaults controller. Each is moved away from its factory value first, so that the revert has
// something to undo.
TEST_F(PrefsWindowControllerTest, RevertsSetTheWindowsOwnValues) {
    PrefsWindowController controller;
    controller.LoadFromCore(-1);
    controller.AwakeFromNib();
    controller.SetValueForKey("bandwidthSettings.limit", Value::Int32(1));
    controller.SetValueForKey("floaterAlpha", Value::Real(0.3));
    controller.SetValueForKey("typesToPostProcess", Value::String(".x"));
    // An empty list makes the five filters expected later the work of the revert, not a remainder
    // of the load.
    controller.lists().filters.SetContent({});

    // The floater's revert touches no preference key.
    controller.defaultsController().SetValueForKey("Queue Length", Value::Int32(9));
    controller.revertPane(kFloaterPane);
    EXPECT_EQ(controller.floaterAlpha(), 1.0);
    EXPECT_FALSE(controller.floatAboveAll());
    EXPECT_EQ(controller.defaultsController().ValueForKey("Queue Length"), Value::Int32(9));

    // Puts back the limit of 1 set above, together with the total and the connection type. The
    // pair 1 and 8192 agrees with what bwSelectionChanged sets for tag 1.
    controller.revertPane(kConnectionPane);
    EXPECT_EQ(controller.ValueForKey("bandwidthSettings.limit"), Value::Int32(7000));
    EXPECT_EQ(controller.ValueForKey("bandwidthSettings.total"), Value::Int32(8192));
    EXPECT_EQ(controller.ValueForKey("bandwidthSettings.connection type"), Value::Int32(1));
    controller.revertPane(kGeneralPane);
    EXPECT_EQ(controller.typesToPostProcess(), ".sit;.sitx;.bin;.hqx;.zip;.dmg");
    EXPECT_EQ(controller.defaultsController().ValueForKey("setup type"), Value::Int32(1));
    controller.revertPane(kFiltersPane);
    ASSERT_EQ(controller.lists().filters.Content().size(), 5u);
    EXPECT_EQ(controller.lists().filters.Content()[3]->folderName(), "Music");
    controller.revertPane(kDockPane);
    EXPECT_EQ(controller.fgColour(), (Colour{1, 0, 0, 0.4}));
    // The expected number is rounded to four places, hence the tolerance.
    EXPECT_NEAR(controller.bgColour().red, 0.7656, 1e-4);
    controller.revertPane(kSharingPane);
    ASSERT_EQ(controller.lists().users.Content().size(), 1u);
    EXPECT_EQ(controller.lists().users.Content()[0]->name(), "Guest");
    EXPECT_EQ(controller.ValueForKey("outBandwidthSettings.limit"), Value::Int32(16384));
    // Panes 2 and 9 have no revert.
    controller.revertPane(2);
    controller.revertPane(9);
}

// The tag picks the total, so tag 4 gives 65536. Tags 0 and 9 lie outside the known ones and end
// at 737280, the same total as tag 8.
TEST_F(PrefsWindowControllerTest, TheConnectionTypeSetsTheTotalByItsTag) {
    PrefsWindowController controller;
    controller.LoadFromCore(-1);
    const struct {
        std::int32_t tag, total;
    } cases[] = {{1, 8192}, {4, 65536}, {8, 737280}, {0, 737280}, {9, 737280}};
    for (const auto& c : cases) {
        controller.bwSelectionChanged(c.tag);
        EXPECT_EQ(controller.ValueForKey("bandwidthSettings.total"), Value::Int32(c.total))
            << c.tag;
    }
}

// Edits values of every kind before a single commit: plain preferences, the window's own fields, a
// colour and a picked folder. Then it looks for them in gSettings, in the file and in the journal.
TEST_F(PrefsWindowControllerTest, ACommitReachesTheSettingsAndTheFileInOneGo) {
    PrefsWindowController controller;
    controller.LoadFromCore(-1);
    controller.AwakeFromNib();
    gui::UserDefaultsController& values = controller.defaultsController();
    values.SetValueForKey("Queue Length", Value::Int32(3));
    values.SetValueForKey("Share Folders", Value::Boolean(false));
    values.SetValueForKey("show history", Value::Boolean(false));
    // Left untidy on purpose: the commit has to normalise the text, and both the setting and the
    // file are expected to hold ".zip;.sit".
    controller.SetValueForKey("typesToPostProcess", Value::String(" .zip, .sit;"));
    controller.SetValueForKey("bandwidthSettings.status", Value::Boolean(true));
    controller.SetValueForKey("bandwidthSettings.limit", Value::Int32(4096));
    controller.SetValueForKey("bandwidthSettings.total", Value::Int32(8192));
    controller.setFgColour({0.5, 1.0, 0.0, 0.25});
    const auto folder = std::filesystem::temp_directory_path() / "chosen";
    std::filesystem::create_directories(folder);
    controller.downloadFolderPicked(folder);

    bool closed = false;
    // The callback has run by the time the commit returns, since the flag is checked straight
    // after. It may be left out, as in the second commit below.
    CommitPreferences(controller, [&] { closed = true; });
    EXPECT_TRUE(closed);
    EXPECT_EQ(gSettings.queueLength, 3);
    EXPECT_FALSE(gSettings.shareFolders);
    EXPECT_FALSE(gSettings.showHistory);
    EXPECT_EQ(gSettings.postProcessTypes, ".zip;.sit");
    EXPECT_EQ(gSettings.bandwidth.limit, 4096);
    // Channels are scaled by 65535 and cut, not rounded: 0.5 gives 32767.5 and is stored as 32767.
    // The alpha of 0.25 has no place in this type.
    EXPECT_EQ(gSettings.dockForeground, (RGBColor{32767, 65535, 0}));

    // The file on disk holds the commit, bound values and the window's own alike.
    EXPECT_EQ(Stored("Queue Length"), Value::Int32(3));
    EXPECT_EQ(Stored("postprocesstypes"), Value::String(".zip;.sit"));
    EXPECT_EQ(Stored("last default path"), Value::String(folder.string()));
    EXPECT_FALSE(Stored("Default folder alias").IsNone());
    EXPECT_EQ(Stored("pluginTypes base version"), Value::Int32(4));
    EXPECT_TRUE(Stored("Filters").AsArray());

    // A second commit without a new pick writes no folder keys.
    Preferences().Set("last default path", Value());
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    CommitPreferences(controller);
    EXPECT_TRUE(Stored("last default path").IsNone());

    // The main window follows: the fixed rows, the slider (limit 50 %) and the Dock tile.
    EXPECT_NE(std::find(journal_.begin(), journal_.end(), "fixed rows"), journal_.end());
    // The 1 is the status switched on above, and 50 is 4096 of 8192.
    EXPECT_NE(std::find(journal_.begin(), journal_.end(), "slider 1 50"), journal_.end());
    EXPECT_NE(std::find(journal_.begin(), journal_.end(), "dock"), journal_.end());
}

TEST_F(PrefsWindowControllerTest, FiltersThatChangedAreFiledAgainAndEmptyRowsDropped) {
    PrefsWindowController controller;
    controller.LoadFromCore(-1);
    controller.AwakeFromNib();
    // A filter with extensions but no name still counts as filled in; the second row has neither
    // and is the one to go.
    auto unnamed = std::make_shared<FilterItem>();
    unnamed->setExtensions(".iso");
    controller.lists().filters.SetContent({unnamed, std::make_shared<FilterItem>()});
    CommitPreferences(controller);
    ASSERT_EQ(gFilters.size(), 1u);
    EXPECT_EQ(gFilters[0]->name, "");
    // The row holds its extensions as one text, the core's filter as a list.
    EXPECT_EQ(gFilters[0]->extensions, std::vector<std::string>{".iso"});
    // The file must agree with gFilters, so the empty row may not be written either.
    const Value stored = Stored("Filters");
    ASSERT_TRUE(stored.AsArray());
    EXPECT_EQ(stored.AsArray()->size(), 1u);
}

// Each case gives the state of the running pieces and the new settings, then the exact calls in
// order. A new port restarts listener and transfers; sharing off stops both and withdraws uploads;
// 0 uploads withdraws the upload service alone. With nothing to change the journal stays empty.
TEST_F(PrefsWindowControllerTest, TheSharingSideFollowsTheCommit) {
    const struct {
        const char* name;
        bool listening, transferring, uploadService;
        std::int32_t port;
        bool share;
        std::int32_t maxUploads;
        Journal expected;
    } cases[] = {
        {"port changed",
         true,
         true,
         true,
         2551,
         true,
         4,
         {"stop listener", "start listener", "stop transfers", "start transfers"}},
        {"sharing off",
         true,
         true,
         true,
         2550,
         false,
         4,
         {"stop listener", "stop transfers", "stop transfers", "unregister uploads"}},
        {"nothing changed", true, true, true, 2550, true, 4, {}},
        {"uploads off", true, true, true, 2550, true, 0, {"unregister uploads"}},
        {"sharing back on",
         false,
         false,
         false,
         2550,
         true,
         4,
         {"stop listener", "start listener", "stop transfers", "start transfers",
          "register uploads"}},
    };
    for (const auto& c : cases) {
        network_->listening = c.listening;
        network_->transferring = c.transferring;
        network_->uploadService = c.uploadService;
        gSettings.sharePort = static_cast<std::int16_t>(c.port);
        gSettings.shareFolders = c.share;
        gSettings.maxUploads = c.maxUploads;
        // Drops the entries of the case before, and for the first case those of the setup, because
        // the whole journal is compared.
        journal_.clear();
        // The argument is the port before the commit, while gSettings already holds the new one.
        // With 2551 there the two differ and the pieces restart; with 2550 the port gives no
        // reason to.
        ApplySharingChanges(2550);
        EXPECT_EQ(journal_, c.expected) << c.name;
    }
}

TEST_F(PrefsWindowControllerTest, ACommitThatChangesNothingStillTellsEveryone) {
    // The notification travels over a session bus, so the test brings its own and starts it before
    // the observer connects.
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    RunLoop loop;
    // Declared before the observer, whose callback refers to it and must not outlive it.
    int told = 0;
    DistributedNotificationObserver extension(loop, kBrowserConfigurationChanging, [&] { ++told; });
    ASSERT_EQ(extension.Start(), noErr);

    // Everything already runs, so a "start listener" in the journal would mean a restart that
    // nobody needed.
    network_->listening = network_->transferring = network_->uploadService = true;
    PrefsWindowController controller;
    controller.LoadFromCore(-1);
    controller.AwakeFromNib();
    CommitPreferences(controller);
    // The notification reaches the observer only while the loop runs. The wait ends at the first
    // one and fails after ten seconds.
    EXPECT_TRUE(loop.RunUntil([&] { return told == 1; }, 10s));
    for (const char* step : {"dock", "limits", "register sharing"}) {
        EXPECT_NE(std::find(journal_.begin(), journal_.end(), step), journal_.end()) << step;
    }
    EXPECT_EQ(std::find(journal_.begin(), journal_.end(), "start listener"), journal_.end());

    // Without the advertisement the sharing service is withdrawn.
    controller.defaultsController().SetValueForKey("advertise rendezvous", Value::Boolean(false));
    // Without this the entries of the first commit would remain, and the search below could not
    // tell the two commits apart.
    journal_.clear();
    CommitPreferences(controller);
    EXPECT_NE(std::find(journal_.begin(), journal_.end(), "unregister sharing"), journal_.end());
}

}  // namespace
}  // namespace zl
