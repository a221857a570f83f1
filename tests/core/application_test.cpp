/*
 * Runs the application's start-up and quit against recording services and checks which calls are
 * made and in what order. Each recorder derives from a null service and appends a name to one
 * shared journal, so calls from different subsystems line up in a single list. The fixture
 * installs the recorders before a test body runs and puts plain null services back afterwards. The
 * recorder for the last start-up step ends the main loop, which lets RunApplication go on to the
 * quit and return. Tests therefore set the recorders' fields first, run the application, and read
 * the journal, the poll count or the log last.
 */
#include "core/application.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

#include "core/apple_event_suite.h"
#include "core/log.h"
#include "core/services.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "platform/strings/localized_strings.h"
#include "tests/core/fast_application.h"
#include "tests/support/files.h"
#include "tests/support/null_services.h"

namespace zl {
namespace {

// One journal for every service, so the test sees the order across subsystems.
struct Journal {
    std::vector<std::string> calls;
    void Add(std::string name) { calls.push_back(std::move(name)); }
};

// The one argument serves both as the method's name and, through #name, as the text put in the
// journal, so the two cannot drift apart. It fits only void methods without parameters, in a class
// that has a member called journal. The override makes the build fail if the base has no such
// method.
#define RECORD(name)        \
    void name() override {  \
        journal.Add(#name); \
    }

struct RecordingSharing : NullSharing {
    explicit RecordingSharing(Journal& j) : journal(j) {}
    Journal& journal;
    RECORD(LoadUploadsArchive)
    RECORD(StartSharingListener)
    RECORD(StartTransferServices)
    RECORD(StopTransferServices)
    RECORD(CancelAllReceivingFiles)
    RECORD(SaveConnectedHosts)
    RECORD(StartBrowsingSharingServices)
    RECORD(CancelAllRendezvousResolves)
    RECORD(StopBrowsingSharingServices)
    RECORD(StopBrowsingUploadServices)
    RECORD(UnregisterSharingService)
    RECORD(UnregisterUploadService)
    RECORD(InstallSharingClientHandler)
    RECORD(InstallUploadEventHandler)
    RECORD(StartUploadQueue)
    RECORD(WaitForUploadsArchive)
    bool uploadsChanged = false;
    // A question, so it leaves no entry in the journal. While the flag is false the ordinary
    // quit's expected list holds no SaveUploadsArchive; the test with sounds at quit sets it to
    // true and expects that save.
    bool UploadsChanged() const override { return uploadsChanged; }
    void SaveUploadsArchive() override {
        journal.Add("SaveUploadsArchive");
        // Once saved, the archive no longer counts as changed, so a later UploadsChanged answers
        // false.
        uploadsChanged = false;
    }
    void StartBrowsingUploadServices() override {
        journal.Add("StartBrowsingUploadServices");
        QuitApplicationEventLoop();  // the last step of start-up: let the main loop end at once
    }
    // The argument picks the recorded name, so the expected list can tell that the quit turns
    // transfers away and does not let them in.
    void SetTransferServerAccepting(bool on) override {
        journal.Add(on ? "AcceptTransfers" : "RefuseTransfers");
    }
    void StopUploadQueue(bool) override { journal.Add("StopUploadQueue"); }
};

struct RecordingWindows : NullWindows {
    explicit RecordingWindows(Journal& j) : journal(j) {}
    Journal& journal;
    RECORD(CreateQueueWindow)
    RECORD(ShowFloaterWindow)
    RECORD(StartSpeedMonitor)
    RECORD(UpdateDockTile)
    RECORD(RestoreDockTile)
    RECORD(ReleaseServerActivityWindow)
    RECORD(SaveWindowState)
    RECORD(SaveSearchFieldBounds)
    RECORD(RegisterIcons)
};

struct RecordingCocoa : NullCocoaWindows {
    explicit RecordingCocoa(Journal& j) : journal(j) {}
    Journal& journal;
    RECORD(CreateErrorLogWindow)
};

struct RecordingQueue : NullQueue {
    explicit RecordingQueue(Journal& j) : journal(j) {}
    Journal& journal;
    int tasks = 0;
    // Mutable because DownloadTaskCount is const and yet has to count its own calls.
    mutable int polls = 0;
    RECORD(CreateShownContainerSet)
    RECORD(LoadQueueFile)
    RECORD(SaveQueueFile)
    RECORD(WaitForQueueFile)
    RECORD(MarkQueueDirty)
    RECORD(UpdateScheduleTimes)
    RECORD(BuildHistory)
    RECORD(UpdateSharedFolderMarks)
    RECORD(StartQueue)
    RECORD(InstallDownloadEventHandler)
    RECORD(ClearInactiveItems)
    void StartDownloadLimiter(const std::shared_ptr<MessageQueue>&) override {
        journal.Add("StartDownloadLimiter");
    }
    void StopQueue(bool) override { journal.Add("StopQueue"); }
    // With the queue always dirty, the quit has something to write, and the tests can expect
    // SaveQueueFile.
    bool QueueDirty() const override { return true; }
    // The returned number is how many downloads were told to stop. With tasks at 0 the quit is
    // expected not to look at DownloadTaskCount at all.
    int CancelActiveDownloads() override {
        journal.Add("CancelActiveDownloads");
        return tasks;
    }
    // Each look at the count is one step of the quit wait; a task ends per step.
    int DownloadTaskCount() const override {
        // The count goes up before it is used, so with tasks at 2 the three calls give 2-1+1=2,
        // 2-2+1=1 and 2-3+1=0. Further calls stay at 0 and never go negative.
        ++polls;
        return tasks - polls + 1 > 0 ? tasks - polls + 1 : 0;
    }
};

struct RecordingCore : NullApplicationServices {
    explicit RecordingCore(Journal& j) : journal(j) {}
    Journal& journal;
    // ReadStartupSettings hands these out during start-up, so a test has to change them before
    // RunApplication.
    StartupSettings settings;
    RECORD(CocoaStartup)
    RECORD(StartCocoaMultithreading)
    RECORD(ObserveBrowserConfigChanges)
    RECORD(StartProxyWatcher)
    RECORD(StopProxyWatcher)
    RECORD(SavePreferences)
    RECORD(LoadSavedPasswords)
    RECORD(SaveStatistics)
    RECORD(SaveBandwidthSettings)
    RECORD(SaveFloaterSettings)
    RECORD(SynchronizePreferences)
    RECORD(RepairFoundationMIMEString)
    RECORD(ShowSetupSheet)
    RECORD(ShowUpdateSheetIfNeeded)
    // Sounds still play at quit; the display goes while the quit waits for them.
    bool soundsAtQuit = false;
    // The answer depends on the flag alone and does not fall by itself; the quit gets past its
    // wait only through the block posted by QuitWhenSoundsFinish.
    int CountPlayingSounds() const override { return soundsAtQuit ? 1 : 0; }
    void QuitWhenSoundsFinish() override {
        journal.Add("QuitWhenSoundsFinish");
        // Posted instead of run on the spot, so this call returns to the quit first. The block
        // then arrives as the display's loss would, in the middle of the wait, and ends the loop
        // afterwards.
        PostToMainThread([] {
            QuitWithoutLeavingTheLoop();
            QuitApplicationEventLoop();
        });
    }
    // The methods from here on take an argument or return a value, which RECORD cannot produce.
    // The arguments are left out of the journal, so the tests check only that the call came and
    // when.
    void StoreLastLocation(const std::string&) override { journal.Add("StoreLastLocation"); }
    void LoadPreferences(bool) override { journal.Add("LoadPreferences"); }
    StartupSettings ReadStartupSettings() const override { return settings; }
    void SaveLastFolder(std::uint32_t) override { journal.Add("SaveLastFolder"); }
    void CheckForUpdate(bool) override { journal.Add("CheckForUpdate"); }
};

#undef RECORD

class ApplicationTest : public ::testing::Test {
  protected:
    ApplicationTest() {
        test::UseFastApplicationTimings();
        // The set starts out as NullServices(), and each Install puts a recorder in its place.
        // Services without a recorder stay null and leave no trace in the journal.
        services.Install(sharing);
        services.Install(windows);
        services.Install(cocoa);
        services.Install(queue);
        services.Install(core);
        InstallServices(services);
    }
    // The recorders refer to this fixture's journal, so they must not stay installed once the
    // fixture is gone.
    ~ApplicationTest() override { InstallServices(NullServices()); }

    // Declared before the recorders because each takes a reference to it while being built;
    // members are also destroyed in reverse order, so the journal outlives the fixture's own
    // pointers to them.
    Journal journal;
    std::shared_ptr<RecordingSharing> sharing = std::make_shared<RecordingSharing>(journal);
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>(journal);
    std::shared_ptr<RecordingCocoa> cocoa = std::make_shared<RecordingCocoa>(journal);
    std::shared_ptr<RecordingQueue> queue = std::make_shared<RecordingQueue>(journal);
    std::shared_ptr<RecordingCore> core = std::make_shared<RecordingCore>(journal);
    ServiceSet services = NullServices();
};

TEST_F(ApplicationTest, StartsAndQuitsInOrder) {
    // With setupType 1 the run is expected to reach ShowUpdateSheetIfNeeded; the first-run test
    // leaves the field alone and gets ShowSetupSheet.
    core->settings.setupType = 1;
    core->settings.startIfConnected = false;
    core->settings.startUploadsIfConnected = false;
    core->settings.clearInactive = true;
    // Emptied first, so the text found after the run can only come from a table loaded during it.
    ClearStringTable();
    RunApplication("/usr/bin/zephlow3");
    // Start-up loaded the string table: a key that is not its own text shows its English text.
    EXPECT_EQ(LocalizedString("Queued (%dst)2"), "Queued (%dst)");

    // The whole journal is compared, so a missing, extra or moved call fails the test. A new
    // recorded step in start-up or quit has to be entered here at its exact place.
    const std::vector<std::string> expected = {
        // start-up
        "CreateShownContainerSet", "StartProxyWatcher", "RegisterIcons", "StartDownloadLimiter",
        "CocoaStartup", "ObserveBrowserConfigChanges", "StoreLastLocation", "LoadPreferences",
        "SavePreferences", "LoadQueueFile", "LoadUploadsArchive", "UpdateScheduleTimes",
        "LoadSavedPasswords", "BuildHistory", "UpdateSharedFolderMarks", "StartCocoaMultithreading",
        "CreateQueueWindow", "CreateErrorLogWindow", "InstallSharingClientHandler",
        "InstallDownloadEventHandler", "InstallUploadEventHandler", "StartSharingListener",
        "StartTransferServices", "RepairFoundationMIMEString", "ShowUpdateSheetIfNeeded",
        "StartQueue", "StartUploadQueue", "ShowFloaterWindow", "CheckForUpdate",
        "StartSpeedMonitor", "UpdateDockTile", "StartBrowsingSharingServices",
        "StartBrowsingUploadServices",
        // quit
        "RefuseTransfers", "CancelActiveDownloads", "CancelAllReceivingFiles",
        "StopTransferServices", "StopProxyWatcher", "SaveWindowState", "SaveFloaterSettings",
        "SaveConnectedHosts", "MarkQueueDirty", "SaveStatistics", "SaveLastFolder",
        "ClearInactiveItems", "SaveBandwidthSettings", "SaveQueueFile", "WaitForUploadsArchive",
        "CancelAllRendezvousResolves", "StopBrowsingSharingServices", "StopBrowsingUploadServices",
        "UnregisterSharingService", "UnregisterUploadService", "ReleaseServerActivityWindow",
        "SaveSearchFieldBounds", "SynchronizePreferences", "RestoreDockTile"};
    EXPECT_EQ(journal.calls, expected);

    // These handlers must still be installed after the quit. The numbers agree with the sizes
    // checked below: 40 keys in the suite less 33 removed leaves these seven. The blank in "DDL "
    // is needed to make four characters.
    const std::vector<AppleEventKey> kept = {
        {FourCC("aevt"), FourCC("quit")}, {FourCC("aevt"), FourCC("rapp")},
        {FourCC("ZeES"), FourCC("Info")}, {FourCC("ZeES"), FourCC("LQue")},
        {FourCC("ZeES"), FourCC("AClr")}, {FourCC("ZeES"), FourCC("ARem")},
        {FourCC("ZeES"), FourCC("DDL ")}};
    EXPECT_EQ(AppleEventHandlerTable::Application().InstalledKeys(), kept);
    EXPECT_EQ(ScriptingSuiteKeys().size(), 40u);
    EXPECT_EQ(HandlersRemovedAtQuit().size(), 33u);

    const std::string log = test::ReadWholeFile(LogFile());
    const auto started = log.find("\rApplication startup successful\r\r\r");
    const auto version = log.find("\rZephlow v3011\r\r\r");
    const auto quitting = log.find("\rApplication Quitting\r\r\r");
    // Only this position needs a check against npos. npos is the largest value, so a missing
    // start-up line fails the first comparison and a missing version line fails the second.
    ASSERT_NE(quitting, std::string::npos) << log;
    EXPECT_LT(started, version);
    EXPECT_LT(version, quitting);
}

TEST_F(ApplicationTest, FirstRunShowsSetupAndSharingOffStartsNoServer) {
    // No folders are shared, so neither the listener nor the transfer services may start. With
    // both launch settings off, the run must call the two Stop methods for the queues.
    core->settings.shareFolders = false;
    core->settings.startOnLaunch = false;
    core->settings.startUploadsOnLaunch = false;
    RunApplication("/usr/bin/zephlow3");
    const auto has = [&](const std::string& call) {
        return std::find(journal.calls.begin(), journal.calls.end(), call) != journal.calls.end();
    };
    EXPECT_TRUE(has("ShowSetupSheet"));
    EXPECT_FALSE(has("ShowUpdateSheetIfNeeded"));
    EXPECT_FALSE(has("StartSharingListener"));
    EXPECT_FALSE(has("StartTransferServices"));
    EXPECT_TRUE(has("StopQueue"));
    EXPECT_TRUE(has("StopUploadQueue"));
}

TEST_F(ApplicationTest, QueueStartAskedForDuringStartupRunIsReplayed) {
    core->settings.startOnLaunch = false;
    // Stands for a launching 'AUrl' with 'Stqu', queued before the loop first runs and handled
    // during the start-up run.
    const EventTypeSpec launchEvent{FourCC("test"), 1};
    EventHandlerRef handler;
    InstallEventHandler(
        MainEventTarget(), {launchEvent},
        [](HandlerCall&, Event&) {
            // The request is noted only inside the start-up run. Were the event handled before or
            // after it, the flag would stay unset and the checks below would fail.
            if (gStartupRunActive && !gStartupDone) {
                gQueueStartPending = true;
            }
            return noErr;
        },
        handler);
    MainEventQueue()->Post(Event(launchEvent.eventClass, launchEvent.kind));
    RunApplication("/usr/bin/zephlow3");
    // The first-run test has startOnLaunch off as well and ends in StopQueue; here the pending
    // request must turn that into StartQueue.
    EXPECT_NE(std::find(journal.calls.begin(), journal.calls.end(), "StartQueue"),
              journal.calls.end());
    EXPECT_EQ(std::find(journal.calls.begin(), journal.calls.end(), "StopQueue"),
              journal.calls.end());
}

TEST_F(ApplicationTest, QuitWaitsOnlyWhileTransfersRun) {
    RunApplication("/usr/bin/zephlow3");
    EXPECT_EQ(queue->polls, 0) << "nothing ran, so nothing is waited for";

    // The journal and the counters still hold the first run's results, so they are reset before
    // the quit is called a second time, now directly.
    journal.calls.clear();
    queue->tasks = 2;
    queue->polls = 0;
    ApplicationQuit();
    EXPECT_EQ(queue->polls, 3) << "two tasks end one per step, then the count reads 0";
}

// The quit has not reached its saves, and the timers that would write the changes made before
// it fire no more: the quit for a lost display writes them, then waits for every write under
// way before the process ends.
TEST_F(ApplicationTest, TheDisplayLostWhileTheQuitWaitsForSoundsWaitsForTheWritesUnderWay) {
    core->soundsAtQuit = true;
    sharing->uploadsChanged = true;
    RunApplication("/usr/bin/zephlow3");
    const auto lost = std::find(journal.calls.begin(), journal.calls.end(), "QuitWhenSoundsFinish");
    ASSERT_NE(lost, journal.calls.end());
    // Makes sure lost + 5 is still within the journal: the entry itself and the four after it.
    ASSERT_GE(journal.calls.end() - lost, 5);
    // The four entries right after the sound wait must be the two saves followed by the two waits.
    // The extra parentheses around the expected vector keep the macro from splitting it at its
    // commas.
    EXPECT_EQ(std::vector<std::string>(lost + 1, lost + 5),
              (std::vector<std::string>{"SaveQueueFile", "SaveUploadsArchive", "WaitForQueueFile",
                                        "WaitForUploadsArchive"}));
}

TEST(OpenFileLimit, RaisedToAtLeast1200) {
    EXPECT_GE(RaiseOpenFileLimit(kMinimumOpenFiles), kMinimumOpenFiles);
}

}  // namespace
}  // namespace zl
