// The application's commands, the Dock menu and the Services request, on recording seams.
#include "core/application_commands.h"
#include "core/command_ids.h"

#include <gtest/gtest.h>

#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/containers.h"
#include "core/event_hub.h"
#include "core/preferences.h"
#include "core/row_ids.h"
#include "core/services.h"
#include "core/speed_history.h"
#include "core/system_actions.h"
#include "platform/desktop/desktop_actions.h"
#include "platform/runtime/main_thread.h"
#include "tests/support/files.h"
#include "tests/support/null_services.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using Journal = std::vector<std::string>;

// Checks commands by the calls they cause. Recorders stand in for the queue, the windows and the
// sharing service and write each call of interest as a line into one Journal, so a test can
// compare the calls and their order across services. The fixture installs them over the null
// services and keeps hold of the queue and the windows, whose public fields are the answers a test
// sets beforehand. Settings, the current container and the speed history are globals, which SetUp
// or the test itself has to reset.
class RecordingQueue : public NullQueue {
  public:
    explicit RecordingQueue(Journal& journal) : journal_(journal) {}
    // Can record although it is const, because the journal is held by reference. The mask is
    // written in decimal, so a test also pins which kinds of item a command asks for.
    std::vector<std::uint32_t> SelectedElementUIDs(std::uint32_t mask) const override {
        journal_.push_back("selection " + std::to_string(mask));
        return selection;
    }
    // Throws for an item whose URLs the test did not set, so a request for the wrong item does not
    // pass unnoticed.
    std::string CopyItemURLs(std::uint32_t uid) const override { return urls.at(uid); }
    void AddURLText(std::string_view text) override {
        journal_.push_back("add " + std::string(text));
    }
    void MarkQueueDirty() override { journal_.push_back("dirty"); }
    void ClearCancelledItems(bool ask) override {
        journal_.push_back(ask ? "clear cancelled, asking" : "clear cancelled");
    }
    // Just one container counts as shown at a time, the one in the field below.
    bool IsContainerShown(std::uint32_t container) const override { return container == shown; }
    std::vector<RunningDownload> RunningDownloads() const override { return running; }

    std::vector<std::uint32_t> selection;
    std::map<std::uint32_t, std::string> urls;
    std::uint32_t shown = kMyDownloadsContainer;
    std::vector<RunningDownload> running;

  private:
    Journal& journal_;
};

class RecordingWindows : public NullWindows {
  public:
    explicit RecordingWindows(Journal& journal) : journal_(journal) {}
    void PutTextOnClipboard(std::string_view text) override {
        journal_.push_back("clipboard " + std::string(text));
    }
    // Every command but 'ODFo' gets the received files title, which is enough for the two folder
    // items of the Dock menu.
    std::string MenuBarItemTitle(FourCharCode command) const override {
        return command == FourCC("ODFo") ? "Open Download Folder" : "Open Received Files Folder";
    }
    void RemoveSidebarRow(std::uint32_t container) override {
        journal_.push_back("remove row " + std::to_string(container));
    }
    void ShowEditDownloadDialog(std::uint32_t uid) override {
        journal_.push_back("edit " + std::to_string(uid));
    }
    // Kept in a map and not in the journal, so updating a command's state leaves the journal
    // empty. The parameter hides the member, hence this->.
    void EnableCommand(FourCharCode command, bool enabled) override {
        this->enabled[command] = enabled;
    }
    bool IsDocumentWindowInFront() const override { return documentInFront; }
    std::vector<std::uintptr_t> SelectedMainListRows() const override { return selectedRows; }

    std::map<FourCharCode, bool> enabled;
    bool documentInFront = false;
    std::vector<std::uintptr_t> selectedRows;

  private:
    Journal& journal_;
};

class RecordingCocoaWindows : public NullCocoaWindows {
  public:
    explicit RecordingCocoaWindows(Journal& journal) : journal_(journal) {}
    void ShowErrorLogWindow() override { journal_.push_back("error log"); }
    void ShowAboutWindow() override { journal_.push_back("about"); }
    // Compares addresses: the window must be given the global history itself, not another one.
    void ShowBandwidthWindow(SpeedHistory& history) override {
        journal_.push_back(&history == gSpeedHistory.get() ? "bandwidth" : "bandwidth elsewhere");
    }
    void ShowDownloadInspector(std::uint32_t uid) override {
        journal_.push_back("inspect " + std::to_string(uid));
    }
    void ShowEditUploadWindow(const RowKey& row) override {
        journal_.push_back("edit upload " + std::to_string(row.id));
    }

  private:
    Journal& journal_;
};

// Every upload row is known; its log is recorded.
class RecordingSharing : public NullSharing {
  public:
    explicit RecordingSharing(Journal& journal) : journal_(journal) {}
    // Rows of other kinds give nullopt, which is how a caller can tell an upload from an element
    // in a mixed selection.
    std::optional<UploadState> UploadRowState(const RowKey& row) const override {
        return row.kind == RowKind::kUpload ? std::optional(UploadState::kQueued) : std::nullopt;
    }
    void ShowUploadLog(const RowKey& row) override {
        journal_.push_back("upload log " + std::to_string(row.id));
    }

  private:
    Journal& journal_;
};

class ApplicationCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Commands change these globals, so each test starts from the defaults. gSpeedHistory is
        // not among them: a test that makes one drops it itself.
        gSettings = PreferenceSettings{};
        gCurrentContainer = kMyDownloadsContainer;
        queue = std::make_shared<RecordingQueue>(journal);
        ServiceSet services = NullServices();
        services.Install(queue);
        services.Install(windows);
        services.Install(std::make_shared<RecordingCocoaWindows>(journal));
        services.Install(std::make_shared<RecordingSharing>(journal));
        // The recorders are in place before the hub is installed, and TearDown takes the two away
        // in the opposite order.
        InstallServices(std::move(services));
        InstallApplicationEventHub(hub);
    }
    void TearDown() override {
        hub.Remove();
        // Lets go of the recorders, which refer to the fixture's journal and must not be called
        // once it is gone.
        InstallServices(NullServices());
    }

    std::vector<std::string> MenuTitles(const CommandMenu& menu) {
        std::vector<std::string> titles;
        for (const auto& item : menu.items) {
            titles.push_back(item.separator ? "-" : item.title);
        }
        return titles;
    }

    // Declared before the recorders because windows binds to it in its initializer, and members
    // are built in the order of their declaration.
    Journal journal;
    std::shared_ptr<RecordingQueue> queue;
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>(journal);
    EventHandlerRef hub;
};

// With a total of 102400 each of the 20 steps is 5120, so 51200 is step 10. The nearest step wins:
// 7681 lies just above 7680, the middle between steps 1 and 2, and gives 2. A limit of 0, or one
// above the total, falls back to step 1.
TEST_F(ApplicationCommandsTest, TheBandwidthStepThatHoldsTheLimitIsChecked) {
    const struct {
        std::int32_t limit;
        std::int32_t total;
        int step;
    } cases[] = {{51200, 102400, 10}, {0, 102400, 1},    {102400, 102400, 20},
                 {5120, 102400, 1},   {7681, 102400, 2}, {200000, 102400, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CheckedBandwidthStep(c.limit, c.total), c.step) << c.limit << "/" << c.total;
    }
}

TEST_F(ApplicationCommandsTest, TheDockMenuShowsRunningDownloadsAndTheBandwidthSteps) {
    // With nothing running and the limiter off, both the downloads section and the bandwidth item
    // are left out, along with their separators.
    EXPECT_EQ(MenuTitles(BuildDockMenu()),
              (std::vector<std::string>{"Open Download Folder", "Open Received Files Folder", "-",
                                        "Switch Appearance to brushed metal"}));

    // One download for each wording: 512 of 1024 bytes is 50.00% and 2048 bytes a second is 2.0
    // k/s; a size of 0 gives no percentage; and the third, with another status, is only starting.
    queue->running = {{"a.zip", 4, 512, 1024, 2048}, {"b.iso", 4, 10, 0, 1024}, {"c", 8}};
    // Active, with a limit of 51200 out of 102400, which is step 10 of 20.
    gSettings.bandwidth = {true, 51200, 102400};
    const CommandMenu menu = BuildDockMenu();
    EXPECT_EQ(MenuTitles(menu),
              (std::vector<std::string>{
                  "Downloads", "a.zip: 50.00% at 2.0 k/s", "b.iso: Downloading at  1.0 k/s",
                  "c: Starting", "-", "Open Download Folder", "Open Received Files Folder", "-",
                  "Bandwidth limiter active", "-", "Switch Appearance to brushed metal"}));
    EXPECT_EQ(menu.items[1].indent, 1);
    EXPECT_FALSE(menu.items[1].enabled);
    const auto& steps = menu.items[8].submenu;
    // Asserted rather than expected, since the lines below index into the list.
    ASSERT_EQ(steps.size(), 20u);
    // Index 9 holds step 10, as steps count from 1: half of 102400 is 51200 bytes, or 50 kbytes.
    // The command adds the step, not the index, to the base.
    EXPECT_EQ(steps[9].title, "50 % (50 kbytes/s)");
    EXPECT_TRUE(steps[9].checked);
    EXPECT_EQ(steps[9].command, kDockBandwidthStepBase + 10);

    // Step 20 is the full total, so the limit becomes 102400.
    EXPECT_EQ(ProcessApplicationCommand(kDockBandwidthStepBase + 20), noErr);
    EXPECT_EQ(gSettings.bandwidth.limit, 102400);
}

TEST_F(ApplicationCommandsTest, CopyPutsTheSelectedURLsOnTheClipboard) {
    // Nothing is selected yet: the queue is asked, but the clipboard keeps what it had.
    CopySelectedURLs();
    queue->selection = {7};
    queue->urls[7] = "http://a/x\rhttp://b/x";
    CopySelectedURLs();
    // 4294967295 is a mask with all 32 bits set, so items of any kind are copied. The CR between
    // an item's URLs reaches the clipboard unchanged.
    EXPECT_EQ(journal, (Journal{"selection 4294967295", "selection 4294967295",
                                "clipboard http://a/x\rhttp://b/x"}));
}

TEST_F(ApplicationCommandsTest, SelectionCommandsFollowTheShownContainer) {
    queue->shown = kReceivedFilesContainer;
    // Does nothing while the received files are shown, so the journal begins with the second call,
    // which asks first.
    ClearCancelledRows();
    queue->shown = kMyDownloadsContainer;
    ClearCancelledRows();
    queue->selection = {3};
    EditSelectedRows();
    // 496 is 16 + 32 + 64 + 128 + 256, a narrower mask than the one Copy uses.
    EXPECT_EQ(journal, (Journal{"clear cancelled, asking", "selection 496", "edit 3"}));
}

TEST_F(ApplicationCommandsTest, EditAndDetailsOpenTheSelectedUploadsWhileMyUploadsIsShown) {
    gCurrentContainer = kMyUploadsContainer;
    queue->selection = {3};
    // A mixed selection: only the upload row is acted on. The queue's own selection is set as a
    // decoy, and the journal shows that it is not even asked for.
    windows->selectedRows = {RowIDOfKey({RowKind::kUpload, 7}), RowIDOfKey({RowKind::kElement, 3})};
    EditSelectedRows();
    ViewSelectedRowsDetails();
    EXPECT_EQ(journal, (Journal{"edit upload 7", "upload log 7"}));
}

TEST_F(ApplicationCommandsTest, TheInformationWindowsOpenOnTheirCommands) {
    queue->selection = {3, 9};
    for (const FourCharCode command : {FourCC("View"), FourCC("Abou")}) {
        EXPECT_EQ(ProcessApplicationCommand(command), noErr) << FourCCToString(command);
    }
    ShowSelectedInspectors();
    // The bandwidth graph needs the speed monitor's history: without it the command is disabled
    // and does nothing.
    EXPECT_EQ(ProcessApplicationCommand(FourCC("Band")), noErr);
    // From here the same command has a history to show, so the journal gets a single "bandwidth",
    // at its end.
    gSpeedHistory = std::make_unique<SpeedHistory>();
    EXPECT_EQ(ProcessApplicationCommand(FourCC("Band")), noErr);
    // The history is global and would leave the command enabled for later tests.
    gSpeedHistory.reset();
    EXPECT_EQ(journal, (Journal{"error log", "about", "selection 4294967295", "inspect 3",
                                "inspect 9", "bandwidth"}));
}

TEST_F(ApplicationCommandsTest, HidingASectionClearsItsPreferenceAndOnlySomeHaveRows) {
    SetPreferenceValue("show received files", Value::Boolean(true));  // as registered at start
    // 'HiRe' and 'HiRE' differ only in the case of the last letter and are two separate commands.
    for (const FourCharCode command :
         {FourCC("HiFS"), FourCC("HiRe"), FourCC("HiRE"), FourCC("HiUp"), FourCC("HiRf")}) {
        EXPECT_EQ(ProcessApplicationCommand(command), noErr) << FourCCToString(command);
    }
    EXPECT_FALSE(gSettings.showFileSharing);
    EXPECT_FALSE(gSettings.showRendezvous);
    EXPECT_FALSE(gSettings.showUploads);
    // Five sections were hidden but only two rows removed; the others change their preference
    // alone.
    EXPECT_EQ(journal, (Journal{"remove row 20", "remove row 22"}));

    // The same item shows a hidden section again.
    journal.clear();
    EXPECT_EQ(ProcessApplicationCommand(FourCC("HiUp")), noErr);
    EXPECT_TRUE(gSettings.showUploads);
    // The change must reach the stored preference as well as the settings in memory.
    EXPECT_TRUE(GetDefaultsBool("show uploads"));
}

TEST_F(ApplicationCommandsTest, TheScriptsFolderIsMadeOnFirstUseAndOpened) {
    const std::filesystem::path opened = test::SandboxRoot() / "opened";
    // Replaces the desktop's opener by a script that writes its arguments to a file, so no real
    // file manager starts and the path can be read back.
    SetOpenCommand(test::MakeArgumentWriter(test::SandboxRoot() / "bin/opener", opened).string());
    // Removed first, so the folder found afterwards was made by the command.
    std::filesystem::remove_all(ScriptsFolder());
    EXPECT_EQ(ProcessApplicationCommand(FourCC("OScF")), noErr);
    EXPECT_TRUE(std::filesystem::is_directory(ScriptsFolder()));
    // The opener is a process of its own and may still be at work when the command returns.
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(opened); }));
    EXPECT_EQ(test::ReadWholeFile(opened), ScriptsFolder().string() + "\n");
    // The opener is a setting of the whole process, so the usual one is put back.
    SetOpenCommand("xdg-open");
}

// Each row answers its state from what it needs, and a disabled one does nothing when it comes.
TEST_F(ApplicationCommandsTest, TheStateOfEachRowFollowsWhatItNeeds) {
    const struct {
        FourCharCode command;
        // A plain function pointer, so the lambdas cannot capture the fixture and get the windows
        // as an argument.
        void (*arrange)(RecordingWindows& windows, bool on);
    } cases[] = {
        {FourCC("Band"),
         [](RecordingWindows&, bool on) {
             gSpeedHistory = on ? std::make_unique<SpeedHistory>() : nullptr;
         }},
        {kBandwidthSliderCommand,
         [](RecordingWindows&, bool on) { gSettings.bandwidth.status = on; }},
        {FourCC("clos"), [](RecordingWindows& w, bool on) { w.documentInFront = on; }},
    };
    for (const auto& c : cases) {
        // Off comes before on, so each command is seen to change from disabled to enabled.
        for (const bool on : {false, true}) {
            c.arrange(*windows, on);
            EXPECT_EQ(UpdateApplicationCommandStatus(c.command), noErr);
            // Throws if the update did not set the command at all, so a row that was skipped
            // cannot pass as disabled.
            EXPECT_EQ(windows->enabled.at(c.command), on) << FourCCToString(c.command) << on;
        }
    }
    // The table's last 'Band' case left a history behind. Without it the command at the end of
    // this test is disabled again: it still answers noErr but opens nothing.
    gSpeedHistory.reset();
    EXPECT_EQ(UpdateApplicationCommandStatus(FourCC("Abou")), noErr);
    EXPECT_TRUE(windows->enabled.at(FourCC("Abou")));
    EXPECT_EQ(UpdateApplicationCommandStatus(FourCC("StaD")), eventNotHandledErr);
    EXPECT_EQ(ProcessApplicationCommand(FourCC("Band")), noErr);
    EXPECT_TRUE(journal.empty());
}

TEST_F(ApplicationCommandsTest, UnknownAndPassedOnCommandsAreNotHandled) {
    // 'clos' has a state here, as the test above shows, yet carrying it out is left to another
    // handler.
    EXPECT_EQ(ProcessApplicationCommand(FourCC("clos")), eventNotHandledErr);
    EXPECT_EQ(ProcessApplicationCommand(FourCC("Zzzz")), eventNotHandledErr);
    // Steps run from 1 to 20, so 21 is the first number past the range.
    EXPECT_EQ(ProcessApplicationCommand(kDockBandwidthStepBase + 21), eventNotHandledErr);
}

TEST_F(ApplicationCommandsTest, AServicesTextAddsEachLineUnstartedThroughTheScriptingSocketEvent) {
    AppleEvent event(kServicesEventKey.eventClass, kServicesEventKey.eventID);
    // The message name chooses the service, and the direct object carries the text it works on.
    event.PutParam(kEventParamServiceMessageName, Descriptor::Text("addurl"));
    event.PutParam(keyDirectObject, Descriptor::Text("http://a/1\rhttp://a/2\rhttp://a/3"));
    AppleEvent reply;
    EXPECT_EQ(HandleServicesEvent(event, reply, 0), noErr);
    // The text is split at each CR into three separate adds, and the queue is marked dirty once,
    // after the last.
    EXPECT_EQ(journal, (Journal{"add http://a/1", "add http://a/2", "add http://a/3", "dirty"}));
    // A service of another name is refused, and its text is not taken for a URL.
    EXPECT_EQ(PerformService("other", "http://a/4"), eventNotHandledErr);
}

}  // namespace
}  // namespace zl
