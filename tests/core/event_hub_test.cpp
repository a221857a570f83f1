// The event hub's handling of the events worker tasks post, through the main queue.
#include "core/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "events/application_events.h"
#include "events/link_spider_events.h"
#include "events/server_transfer_events.h"
#include "platform/prefs/user_defaults.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "tests/support/main_list_changes_recorder.h"

namespace zl {
namespace {

using Journal = std::vector<std::string>;

// Writes each window call into the test's journal, which all the recorders share by reference, so
// the order of calls across different services shows up as one list. Opening the activity window
// sets `open`, and the query reports it, so the hub sees the effect of its own call within the
// same event.
class RecordingWindows : public NullWindows {
  public:
    explicit RecordingWindows(Journal& journal) : journal_(journal) {}
    void ShowServerActivityWindow() override {
        open = true;
        journal_.push_back("open activity");
    }
    bool IsServerActivityWindowOpen() const override { return open; }
    void AddServerActivityRow(std::uint32_t id) override {
        journal_.push_back("add row " + std::to_string(id));
    }
    void RemoveServerActivityRow(std::uint32_t id) override {
        journal_.push_back("remove row " + std::to_string(id));
    }
    void SetServerActivitySpeedText(std::string_view text) override {
        journal_.push_back("speed " + std::string(text));
    }
    void SelectSourceListRow(std::uint32_t container) override {
        journal_.push_back("select " + std::to_string(container));
    }
    void RevealMainListRow(std::uintptr_t row) override {
        journal_.push_back("reveal " + std::to_string(row));
    }
    // Public so that a test can set it to true beforehand; the hub then finds the window open and
    // no "open activity" entry appears.
    bool open = false;

  private:
    Journal& journal_;
    // Turns list change notices into journal entries, but only for added rows; other kinds of
    // change are dropped. One notice gives one entry with its row count, so two rows added
    // together read "add 2 list rows" and not two entries of one.
    test::MainListChangesRecorder changes_{[this](const MainListChange& change) {
        if (change.what == MainListChange::What::kRowsAdded) {
            journal_.push_back("add " + std::to_string(change.rows.size()) + " list rows");
        }
    }};
};

// The overrides leave their `shared_ptr<void>` argument unused, so these entries prove which call
// was made and with what text, not which window or job it was for.
class RecordingCocoa : public NullCocoaWindows {
  public:
    explicit RecordingCocoa(Journal& journal) : journal_(journal) {}
    void AppendAddFilesStatus(const std::shared_ptr<void>&, std::string_view text) override {
        journal_.push_back("status " + std::string(text));
    }
    void ShowAddFilesAlert(const std::shared_ptr<void>&, std::string_view text) override {
        journal_.push_back("alert " + std::string(text));
    }
    void CloseAddFilesWindow(const std::shared_ptr<void>&) override { journal_.push_back("close"); }
    void CleanUpAddFilesJob(const std::shared_ptr<void>&) override {
        journal_.push_back("clean up");
    }

  private:
    Journal& journal_;
};

// Joins the arguments with spaces in a fixed order, so a user and host swapped by the hub would
// make the expected entry differ.
class RecordingSharing : public NullSharing {
  public:
    explicit RecordingSharing(Journal& journal) : journal_(journal) {}
    void BeginReceivedFile(const ReceivedFileStart& start) override {
        journal_.push_back("begin " + start.file + " " + start.uuid + " " +
                           std::to_string(start.totalSize));
    }
    void CompleteReceivedFile(const std::string& file, const std::string& user,
                              const std::string& host, const std::string& uuid) override {
        journal_.push_back("complete " + file + " " + user + " " + host + " " + uuid);
    }
    void ClearReceivedFileCancelSource(const std::string& uuid) override {
        journal_.push_back("no cancel " + uuid);
    }

  private:
    Journal& journal_;
};

class RecordingQueue : public NullQueue {
  public:
    explicit RecordingQueue(Journal& journal) : journal_(journal) {}
    void ClearRevealPending() override { journal_.push_back("reveal taken"); }
    // Uid 77 is the one download with a row. Any other uid gives nothing, which is how a test
    // plays a download that has gone from the list.
    std::optional<std::uintptr_t> RowOfDownload(std::uint32_t uid) const override {
        return uid == 77 ? std::optional<std::uintptr_t>(0x7700) : std::nullopt;
    }
    // Keeps the whole link for later checks and returns the new count as its row, so rows run 1, 2
    // and so on and none is zero.
    std::optional<std::uintptr_t> AddFoundLink(const FoundLink& link) override {
        links.push_back(link);
        return links.size();
    }
    bool IsContainerShown(std::uint32_t container) const override { return container == 1; }
    std::vector<FoundLink> links;

  private:
    Journal& journal_;
};

// Puts recorders in place of four services, installs the hub, and lets each test post events and
// compare the journal. The journal keeps growing within a test, so a test with several steps
// clears it between them.
class EventHubTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Starts from the null services so that services without a recorder are still present when
        // the hub handles an event.
        ServiceSet services = NullServices();
        services.Install(windows_);
        services.Install(std::make_shared<RecordingCocoa>(journal_));
        services.Install(std::make_shared<RecordingSharing>(journal_));
        services.Install(queue_);
        InstallServices(services);
        // This map is global and outlives a test. An entry left by an earlier one would upset the
        // checks that count an id or expect an empty map.
        gServerTransfers.clear();
        // A fatal failure here makes the framework skip the test body, so no test runs without the
        // hub.
        ASSERT_EQ(InstallApplicationEventHub(hub_), noErr);
    }
    // The recorders refer to `journal_`, which dies with the fixture, so the global service set
    // must let go of them first.
    void TearDown() override { InstallServices(NullServices()); }

    // Posts from a worker thread, as the tasks do, and handles what the main queue holds.
    OSStatus PostAndHandle(Event event) {
        // The lambda moves from `event` by reference, so the thread has to be joined before this
        // function goes on. The join also means the event has been posted by the time Receive is
        // called.
        std::thread worker([&] {
            event.SetPostTarget(MainEventTarget());
            MainEventQueue()->Post(std::move(event));
        });
        worker.join();
        Event received;
        // No event loop runs in these tests, so the event is taken from the queue by hand. The
        // five seconds only bound the wait if nothing arrives.
        EXPECT_EQ(MainEventQueue()->Receive(std::chrono::seconds(5), received), noErr);
        // Hands back the status of the dispatch, so a test can tell a handled event from
        // eventNotHandledErr.
        return SendEventToEventTarget(received, EventDispatcherTarget());
    }

    // Builds the parameters that the send events and the start of a receive have in common; the
    // receive test adds its own to them. The end of a receive names the user and address under
    // other codes, "Name" and "IP  ", so that test builds it separately.
    static Event Transfer(std::uint32_t kind, std::uint32_t id) {
        Event event(kEventClassServerTransfer, kind);
        event.SetParameter(FourCC("ID__"), kTypeUInt32, id);
        event.SetParameter(FourCC("Fnam"), kTypeCFString, std::string("movie.mov"));
        event.SetParameter(FourCC("Unam"), kTypeCFString, std::string("bea"));
        event.SetParameter(FourCC("IP__"), kTypeCFString, std::string("10.0.0.2"));
        return event;
    }

    // Must stay above the recorders: members are initialised in order of declaration and destroyed
    // in reverse, so the journal exists for as long as the recorders the fixture holds.
    Journal journal_;
    std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>(journal_);
    std::shared_ptr<RecordingQueue> queue_ = std::make_shared<RecordingQueue>(journal_);
    EventHandlerRef hub_;
};

TEST_F(EventHubTest, ALogTextIsLoggedLiterally) {
    Event event(kEventClassZeph, kEventZephLogText);
    // Every percent sequence here would be read as a conversion if the text were used as a format
    // string. The trailing carriage return checks that the end is not trimmed either.
    event.SetParameter(kEventParamDirectObject, kTypeCFString, std::string("100%s done %n %@\r"));
    EXPECT_EQ(PostAndHandle(std::move(event)), noErr);
    const auto entries = CopyLogEntries();
    ASSERT_FALSE(entries.empty());
    // Only the last entry is looked at, since the log may hold earlier ones.
    EXPECT_EQ(entries.back().message, "100%s done %n %@\r");
    EXPECT_FALSE(entries.back().isError);
}

TEST_F(EventHubTest, SendsListTheirTransfersInTheActivityWindow) {
    // The window starts closed in this test, and this preference is what goes with the "open
    // activity" entry expected below.
    UserDefaults::Standard().Set("show activity on start", Value::Boolean(true));
    EXPECT_EQ(PostAndHandle(Transfer(kServerSendStarted, 5)), noErr);
    // The window opens before the row is added, so the row is listed.
    EXPECT_EQ(journal_, (Journal{"open activity", "add row 5"}));
    ASSERT_EQ(gServerTransfers.count(5), 1u);
    EXPECT_EQ(gServerTransfers.at(5).user, "bea");

    journal_.clear();
    // Id 6 was never started. The event still counts as handled, but no row is removed and the
    // entry for id 5 stays.
    EXPECT_EQ(PostAndHandle(Transfer(kServerSendFinished, 6)), noErr);  // no entry: nothing
    EXPECT_TRUE(journal_.empty());
    EXPECT_EQ(PostAndHandle(Transfer(kServerSendFinished, 5)), noErr);
    EXPECT_EQ(journal_, (Journal{"remove row 5"}));
    EXPECT_TRUE(gServerTransfers.empty());
}

TEST_F(EventHubTest, AReceiveIsListedAndCompletedWithoutANotice) {
    // With the window already open, the start of the receive adds its row without an opening step.
    windows_->open = true;
    Event start = Transfer(kServerReceiveStarted, 9);
    start.SetParameter(FourCC("File"), kTypeUTF8Text, std::string("/in/bea/movie.mov"));
    start.SetParameter(FourCC("UID "), kTypeCFString, std::string("U-1"));
    start.SetParameter(FourCC("Size"), kTypeSInt64, std::int64_t{4096});
    EXPECT_EQ(PostAndHandle(std::move(start)), noErr);
    // The received file is begun with its path, identifier and size before its row is added.
    EXPECT_EQ(journal_, (Journal{"begin /in/bea/movie.mov U-1 4096", "add row 9"}));

    journal_.clear();
    Event end(kEventClassServerTransfer, kServerReceiveFinished);
    end.SetParameter(FourCC("ID__"), kTypeUInt32, std::uint32_t{9});
    end.SetParameter(FourCC("UID "), kTypeCFString, std::string("U-1"));
    end.SetParameter(FourCC("File"), kTypeUTF8Text, std::string("/in/bea/movie.mov"));
    end.SetParameter(FourCC("Name"), kTypeCFString, std::string("bea"));
    end.SetParameter(FourCC("IP  "), kTypeCFString, std::string("10.0.0.2"));
    EXPECT_EQ(PostAndHandle(std::move(end)), noErr);
    // At the end the cancel source is cleared first, then the file is completed, and the row goes
    // last.
    EXPECT_EQ(journal_, (Journal{"no cancel U-1", "complete /in/bea/movie.mov bea 10.0.0.2 U-1",
                                 "remove row 9"}));
}

TEST_F(EventHubTest, TheSendSpeedIsSmoothed) {
    // The arguments are the new value and the previous speed. Both results fit three quarters of
    // the new plus one quarter of the old: 750 + 0, and 1500 + 187.5, cut to 1687.
    EXPECT_EQ(SmoothServerSendSpeed(1000, 0), 750);
    EXPECT_EQ(SmoothServerSendSpeed(2000, 750), 1687);
    windows_->open = true;
    // The second text depends on the first event: 2000 gives 1687 only if the hub kept 750 in
    // between.
    for (std::int32_t bytes : {1000, 2000}) {
        Event event(kEventClassServerSpeed, 1);
        event.SetParameter(kEventParamDirectObject, kTypeSInt32, bytes);
        EXPECT_EQ(PostAndHandle(std::move(event)), noErr);
    }
    // 1687 appears as 1.6, so the text is not the value in thousands rounded to one decimal, which
    // would be 1.7.
    EXPECT_EQ(journal_, (Journal{"speed 0.7 k/s", "speed 1.6 k/s"}));
}

TEST_F(EventHubTest, FoundLinksAreQueuedWithoutTheirCredentials) {
    Event event(kEventClassLinkSpider, kLinkSpiderEventLinksFound);
    // The list travels as `shared_ptr<void>`, which loses its type, so poster and hub must agree
    // on exactly this vector type. The second string is no URL and should yield no link.
    event.SetParameter(
        kEventParamDirectObject, FourCC("cfty"),
        std::shared_ptr<void>(std::make_shared<std::vector<std::string>>(std::vector<std::string>{
            "ftp://anna:pw@files.example/a.iso", "not a url", "http://files.example/b.iso"})));
    // Sizes are looked up by the full URL, and only the second valid link has one.
    event.SetParameter(
        FourCC("Siz@"), FourCC("cfty"),
        std::shared_ptr<void>(std::make_shared<std::map<std::string, std::int64_t>>(
            std::map<std::string, std::int64_t>{{"http://files.example/b.iso", 123}})));
    event.SetParameter(FourCC("URL*"), FourCC("cfty"), std::string("http://files.example/"));
    event.SetParameter(FourCC("Conn"), kTypeSInt32, std::int32_t{3});
    EXPECT_EQ(PostAndHandle(std::move(event)), noErr);

    // Three strings went in and two links come out, in their original order.
    ASSERT_EQ(queue_->links.size(), 2u);
    const auto& ftp = queue_->links[0];
    // The user and password have moved out of the URL into their own fields. The page address
    // became the referer.
    EXPECT_EQ(ftp.url, "ftp://files.example/a.iso");
    EXPECT_EQ(ftp.user, "anna");
    EXPECT_EQ(ftp.password, "pw");
    EXPECT_EQ(ftp.referer, "http://files.example/");
    EXPECT_EQ(ftp.connections, 3);
    EXPECT_EQ(queue_->links[1].size, 123);
    EXPECT_FALSE(queue_->links[1].user);
    // The status counts the list as posted, 3, while the rows count what was queued, 2. Both links
    // arrive in one list change, after the status.
    EXPECT_EQ(journal_,
              (Journal{"status URL: http://files.example/ 3 links found\n", "add 2 list rows"}));
}

TEST_F(EventHubTest, AFinishedLinkJobClosesOrAlerts) {
    struct Case {
        std::int32_t result;
        Journal expected;
    };
    // Results 200 and 0 close the window, and 1 leaves it open with a note. The other codes here
    // leave it open with both a status line and an alert; only the status ends in a newline. 500
    // shows the general text for a code without a reason of its own. Cleaning up comes first in
    // every case.
    const Case cases[] = {
        {200, {"clean up", "close"}},
        {0, {"clean up", "close"}},
        {1, {"clean up", "status No links were found.\n"}},
        // The status log keeps what the alert said.
        {404,
         {"clean up", "status An error of type 404 occured: the file could not be found.\n",
          "alert An error of type 404 occured: the file could not be found."}},
        {403,
         {"clean up", "status An error of type 403 occured: access forbidden.\n",
          "alert An error of type 403 occured: access forbidden."}},
        {530,
         {"clean up", "status An error of type 530 occured: authentication failed.\n",
          "alert An error of type 530 occured: authentication failed."}},
        {500,
         {"clean up", "status An error of type 500 occured.\n",
          "alert An error of type 500 occured."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The fixture is shared by the whole loop, so the entries of the case before must go.
        journal_.clear();
        Event event(kEventClassLinkSpider, kLinkSpiderEventFinished);
        event.SetParameter(FourCC("Resu"), kTypeSInt32, c.result);
        EXPECT_EQ(PostAndHandle(std::move(event)), noErr);
        EXPECT_EQ(journal_, c.expected);
    }
}

TEST_F(EventHubTest, ARevealRequestSelectsMyDownloadsAndShowsTheRow) {
    Event event(kEventClassZeph, 0x406);
    event.SetParameter(FourCC("QUid"), kTypeUInt32, std::uint32_t{77});
    EXPECT_EQ(PostAndHandle(std::move(event)), noErr);
    // The journal writes rows in decimal, hence the conversion of 0x7700. The list is selected
    // before the row is revealed in it.
    EXPECT_EQ(journal_, (Journal{"reveal taken", "select 1", "reveal " + std::to_string(0x7700)}));

    journal_.clear();
    // Uid 78 has no row. The request is still taken and the list still selected, but nothing is
    // revealed.
    Event gone(kEventClassZeph, 0x406);
    gone.SetParameter(FourCC("QUid"), kTypeUInt32, std::uint32_t{78});
    EXPECT_EQ(PostAndHandle(std::move(gone)), noErr);
    EXPECT_EQ(journal_, (Journal{"reveal taken", "select 1"}));

    // Kinds that nothing posts are passed on.
    EXPECT_EQ(PostAndHandle(Event(kEventClassZeph, 0x400)), eventNotHandledErr);
}

}  // namespace
}  // namespace zl
