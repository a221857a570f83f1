// The main thread's handling of a download task's events, fed with events as a task posts them.
#include "queue/download_events.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/cocoa_bridge.h"
#include "core/event_loop.h"
#include "core/host_tables.h"
#include "core/system_actions.h"
#include "platform/files/file_names.h"
#include "platform/prefs/user_defaults.h"
#include "platform/runtime/main_thread.h"
#include "queue/block_map.h"
#include "queue/container_view.h"
#include "queue/download_task.h"
#include "queue/queue_model_services.h"
#include "queue/queue_operations.h"
#include "queue/start_download.h"
#include "queue_fixture.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t Packed(net::ErrorDomain domain, std::int32_t code) {
    return (static_cast<std::int64_t>(domain) << 32) | static_cast<std::uint32_t>(code);
}

class DownloadEventsTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        ASSERT_EQ(InstallDownloadEventHandler(), noErr);
    }

    // An element as a started task leaves it: downloading, counted as active.
    DownloadQueueElement& Running(const std::string& url) {
        DownloadQueueElement& element = Add(url);
        RemoveFromQueueOrder(element);
        element.status = ElementStatus::kDownloading;
        gActiveDownloads.push_back(element.uid);
        ++gActiveDownloadCount;
        return element;
    }

    static Event Finished(std::uint32_t uid, std::int32_t reason) {
        Event event(kEventClassDownload, kDownloadEventFinished);
        event.SetParameter(kDownloadParamUID, kTypeUInt32, uid);
        event.SetParameter(kDownloadParamReason, kTypeSInt32, reason);
        return event;
    }

    static OSStatus Deliver(Event event) {
        return SendEventToEventTarget(event, MainEventTarget());
    }
};

TEST_F(DownloadEventsTest, TheEndOfADownloadGivesItsStatus) {
    struct Case {
        const char* what;
        std::int32_t reason;
        bool stoppedByQueue;
        ElementStatus status;
    };
    const Case cases[] = {
        {"stopped by the user", kDownloadStopped, false, ElementStatus::kCancelled},
        {"stopped by the queue", kDownloadStopped, true, ElementStatus::kQueued},
        {"failed", kDownloadFailed, false, ElementStatus::kFailed},
        {"ended without a result", kDownloadEndedWithoutResult, false, ElementStatus::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Add("http://a.example/waiting.zip");
        DownloadQueueElement& element = Running("http://a.example/running.zip");
        element.stoppedByQueue = c.stoppedByQueue;
        element.threadController = std::make_shared<RunningDownload>();
        element.cancelSource = RunLoopSource::Create([] {});
        EXPECT_EQ(Deliver(Finished(element.uid, c.reason)), noErr);
        EXPECT_EQ(element.status, c.status);
        EXPECT_FALSE(element.threadController);
        EXPECT_FALSE(element.cancelSource);
        EXPECT_FALSE(element.stoppedByQueue);
        EXPECT_EQ(gActiveDownloadCount, 0);
        EXPECT_TRUE(gActiveDownloads.empty());
        if (c.status == ElementStatus::kQueued) {
            EXPECT_EQ(gQueueOrder.front(), element.uid);
            EXPECT_EQ(element.queuePosition, 1);
            EXPECT_EQ(FindElement(gQueueOrder.back())->queuePosition, 2);
        }
        ResetQueueTables();
    }
}

TEST_F(DownloadEventsTest, FailureAlertsByDomainAndCode) {
    using net::ErrorDomain;
    const std::string urls = "http://a.example/f.zip";
    struct Case {
        ErrorDomain domain;
        std::int32_t code;
        const char* message;
        std::string alert;
    };
    const Case cases[] = {
        {ErrorDomain::kHTTP, 404, "",
         "The download of \r" + urls +
             "\rfailed because an error of type 404 occured: the file could not be found."},
        {ErrorDomain::kHTTP, 403, "",
         "The download of \r" + urls +
             "\rfailed because an error of type 403 occured: access forbidden."},
        {ErrorDomain::kHTTP, 401, "",
         "The download of \r" + urls +
             "\rfailed because an error of type 401 occured: a password is need to access this "
             "URL."},
        {ErrorDomain::kHTTP, 407, "",
         "The download of \r" + urls +
             "\rfailed because an error of type 407 occured: Proxy Authentication Required."},
        {ErrorDomain::kHTTP, 503, "",
         "The download of \r" + urls +
             "\rfailed because an error of type 503 occured: service unavailable."},
        {ErrorDomain::kFTP, 550, "",
         "The download of \r" + urls +
             "\rfailed because an error of type 550 occured: the file could not be found."},
        {ErrorDomain::kFTP, 530, "",
         "The download of \r" + urls +
             "\rfailed because an error of type 530 occured: authentication failed"},
        {ErrorDomain::kNetDB, -2, "",
         "The download of \r" + urls + "\rfailed because the server could not be found."},
        {ErrorDomain::kFTP, 421, "421 Too many users %s %n",
         "The download of \r" + urls +
             "\rfailed because no urls were valid. Last error:421\nThe last message from the "
             "server was: 421 Too many users %s %n."},
        {ErrorDomain::kHTTP, 500, "",
         "The download of \r" + urls + "\r failed because no urls were valid. Last error:500."},
        {ErrorDomain::kPOSIX, 111, "",
         "The download of \r" + urls + "\r failed because no urls were valid. Last error:111."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(DownloadFailureAlertText({c.domain, c.code}, urls, c.message), c.alert);
        EXPECT_EQ(UnpackStreamError(Packed(c.domain, c.code)),
                  (net::StreamError{c.domain, c.code}));
    }
}

TEST_F(DownloadEventsTest, AFailureShowsItsAlertWithTheURLsWithoutCredentials) {
    DownloadQueueElement& element = Running("http://anna:secret@a.example/f.zip");
    Event event = Finished(element.uid, kDownloadFailed);
    event.SetParameter(kDownloadParamErrorCode, kTypeSInt64, Packed(net::ErrorDomain::kHTTP, 403));
    Deliver(std::move(event));
    ASSERT_EQ(windows_->alerts.size(), 1u);
    EXPECT_EQ(windows_->alerts[0],
              "The download of \rhttp://a.example/f.zip\rfailed because an error of type 403 "
              "occured: access forbidden.");
    EXPECT_EQ(FailureNoticeDescription(element, 403), "http://a.example/f.zip, error code 403");

    // A task that could not open its files reports no stream error: no alert.
    DownloadQueueElement& other = Running("http://a.example/g.zip");
    Deliver(Finished(other.uid, kDownloadFailed));
    EXPECT_EQ(other.status, ElementStatus::kFailed);
    EXPECT_EQ(windows_->alerts.size(), 1u);
}

TEST_F(DownloadEventsTest, TheFinishedEventCarriesTheLastFiguresWhateverArrivesLater) {
    DownloadQueueElement& element = Running("ftp://a.example/folder/");
    element.duration = 2;
    Event progress(kEventClassDownload, kDownloadEventProgress);
    progress.SetParameter(kDownloadParamUID, kTypeUInt32, element.uid);
    progress.SetParameter(kDownloadParamTotal, kTypeSInt64, std::int64_t{500});
    progress.SetParameter(kDownloadParamTime, kTypeFloat64, 3.0);
    progress.SetParameter(kDownloadParamSpeed, kTypeFloat64, 12.5);
    progress.SetParameter(kDownloadParamOpenStreams, kTypeSInt32, std::int32_t{3});
    Deliver(progress);
    EXPECT_EQ(element.progress, 500);
    EXPECT_FLOAT_EQ(element.rate, 12.5f);
    EXPECT_EQ(element.activeStreams, 3);

    // The last progress (1,048,576 bytes after 6 s) is still queued behind the finished event.
    Event finished = Finished(element.uid, kDownloadComplete);
    finished.SetParameter(kDownloadParamTotal, kTypeSInt64, std::int64_t{1048576});
    finished.SetParameter(kDownloadParamTime, kTypeFloat64, 6.0);
    Deliver(finished);
    EXPECT_EQ(element.progress, 1048576);
    EXPECT_DOUBLE_EQ(element.duration, 8.0);
    EXPECT_EQ(element.status, ElementStatus::kFinished);
    // An FTP folder is not filed.
    EXPECT_FALSE(element.completeFile);
    EXPECT_EQ(CompletionNoticeDescription(element), element.name + ", average speed 128.0k/s");
}

TEST_F(DownloadEventsTest, TheAverageSpeedNeverDividesByZero) {
    DownloadQueueElement& element = Add("http://a.example/f.zip");
    element.progress = 4096;
    element.fileSize = -1;
    element.duration = 0;
    EXPECT_EQ(AverageDownloadSpeed(element), 0.0);
    EXPECT_EQ(CompletionNoticeDescription(element), "f.zip, average speed 0.0k/s");
    element.duration = 2;  // without a size, the bytes done count
    EXPECT_DOUBLE_EQ(AverageDownloadSpeed(element), 2.0);
}

TEST_F(DownloadEventsTest, StartedLogAndFileNewsReachTheElement) {
    DownloadQueueElement& element = Running("http://a.example/download.php");
    element.status = ElementStatus::kStarting;
    element.log = std::string();
    Event started(kEventClassDownload, kDownloadEventStarted);
    started.SetParameter(kDownloadParamUID, kTypeUInt32, element.uid);
    started.SetParameter(kDownloadParamQueue, kTypeVoidPtr,
                         std::shared_ptr<void>(CurrentEventQueue()));
    Deliver(started);
    EXPECT_EQ(element.status, ElementStatus::kDownloading);
    EXPECT_EQ(element.taskQueue, CurrentEventQueue());

    Event news(kEventClassDownload, kDownloadEventValidated);
    news.SetParameter(kDownloadParamUID, kTypeUInt32, element.uid);
    news.SetParameter(kDownloadParamSize, kTypeSInt64, std::int64_t{1234});
    news.SetParameter(kDownloadParamName, kTypeCFString, std::string("../setup.dmg"));
    gQueueDirty = false;
    Deliver(news);
    EXPECT_EQ(element.fileSize, 1234);
    EXPECT_EQ(element.name, SanitizeFileName("../setup.dmg"));
    EXPECT_TRUE(gQueueDirty);

    PostTransferLogMessage("HTTP/1.1 200 OK\r\nServer: test\n", element.uid);
    Event line;
    ASSERT_EQ(MainEventQueue()->Receive(std::chrono::seconds(1), line), noErr);
    EXPECT_EQ(SendEventToEventTarget(line, EventDispatcherTarget()), noErr);
    EXPECT_EQ(element.log, "HTTP/1.1 200 OK\rServer: test\r");
    EXPECT_TRUE(element.logDirty);

    // Events of elements that are gone are taken and dropped.
    news.SetParameter(kDownloadParamUID, kTypeUInt32, element.uid + 1);
    EXPECT_EQ(Deliver(news), noErr);
    EXPECT_EQ(Deliver(Event(kEventClassDownload, 9)), eventNotHandledErr);
}

TEST_F(DownloadEventsTest, TheTransferLogKeepsItsNewestLinesAndCountsWhatWent) {
    DownloadQueueElement& element = Running("http://a.example/busy.zip");
    ClearTransferLog(element);
    SetTransferLogLimit(400);
    // A server answering 503 with a large head, again and again.
    std::size_t appended = 0;
    for (int answer = 0; answer < 50; ++answer) {
        const std::string head = "HTTP/1.1 503 Busy\nX-Pad: " + std::string(90, 'p') +
                                 "\nX-Answer: " + std::to_string(answer) + "\n";
        AppendTransferLog(element.uid, head);
        appended += head.size();
    }
    const std::string& log = *element.log;
    EXPECT_LE(log.size(), 400u);
    EXPECT_TRUE(log.ends_with("X-Answer: 49\r")) << log;
    const std::size_t lineEnd = log.find('\r');
    ASSERT_TRUE(log.starts_with("(")) << log;
    const std::int64_t dropped = std::stoll(log.substr(1));
    EXPECT_EQ(log.substr(0, lineEnd + 1),
              "(" + std::to_string(dropped) + " bytes of older lines dropped)\r");
    // Whole lines went, the oldest first: what is left starts a line of some answer.
    EXPECT_TRUE(log.substr(lineEnd + 1).starts_with("HTTP/1.1 503") ||
                log.substr(lineEnd + 1).starts_with("X-"))
        << log;
    EXPECT_EQ(static_cast<std::size_t>(dropped) + log.size() - (lineEnd + 1), appended);
    SetTransferLogLimit(kTransferLogLimit);
}

// The main list reads every changed row as the change arrives, as the real one does.
class ReadingWindows : public test::RecordingWindows {
  public:
    bool IsQueueWindowVisible() const override { return true; }
    std::vector<std::uint32_t> redrawn;
    test::MainListChangesRecorder reader{[this](const MainListChange& change) {
        if (change.what != MainListChange::What::kRowsChanged) {
            return;
        }
        for (const std::uintptr_t row : change.rows) {
            const DownloadQueueElement* element = ElementFromRow(row);
            redrawn.push_back(element ? element->uid : 0);
        }
    }};
};

TEST_F(DownloadEventsTest, RowsOfElementsThatAreGoneAreNeverRedrawn) {
    auto windows = std::make_shared<ReadingWindows>();
    ServiceSet services = NullServices();
    services.Install(windows);
    services.Install(std::make_shared<QueueModelServices>());
    InstallServices(services);
    gSettings.removeCompleted = true;
    gSettings.historyLimit = 0;
    gShownContainers = {kMyDownloadsContainer};

    DownloadQueueElement& other = Running("http://a.example/other.zip");
    DownloadQueueElement& done = Running("http://a.example/done.zip");
    AddItemToFolder(done, kMyDownloadsContainer);
    const std::uint32_t doneUID = done.uid;
    const fs::path partial = test::SandboxRoot() / "done.zip.partial";
    fs::create_directories(partial);
    std::ofstream(partial / "done.zip") << "data";
    std::ofstream(partial / std::string(kBlockStateFileName)) << "";
    Event progress(kEventClassDownload, kDownloadEventProgress);
    progress.SetParameter(kDownloadParamUID, kTypeUInt32, doneUID);
    progress.SetParameter(kDownloadParamTotal, kTypeSInt64, std::int64_t{4});
    Deliver(progress);

    // Neither kept by My Downloads nor by a history of no entries, the element goes as it ends.
    Event finished = Finished(doneUID, kDownloadComplete);
    finished.SetParameter(kDownloadParamFile, kTypeCFString, (partial / "done.zip").string());
    Deliver(finished);
    ASSERT_EQ(FindElement(doneUID), nullptr);
    EXPECT_TRUE(windows->redrawn.empty());

    progress.SetParameter(kDownloadParamUID, kTypeUInt32, other.uid);
    Deliver(progress);
    auto timer = RunLoop::Main().AddTimer(std::chrono::hours(1), {}, [](RunLoopTimer&) {});
    ListRefreshTimer(*timer);
    timer->Invalidate();
    EXPECT_EQ(windows->redrawn, std::vector<std::uint32_t>{other.uid});
    gShownContainers.clear();
}

TEST_F(DownloadEventsTest, AFinishedEventOfAGoneElementStillCountsAndArmsTheIdleTimer) {
    ++gActiveDownloadCount;
    EXPECT_EQ(Deliver(Finished(12345, kDownloadStopped)), noErr);
    EXPECT_EQ(gActiveDownloadCount, 0);
    // A stopped download arms no new idle timer...
    EXPECT_FALSE(IsIdleActionTimerArmed());
    ++gActiveDownloadCount;
    Deliver(Finished(12345, kDownloadFailed));
    // ...any other end does.
    EXPECT_TRUE(IsIdleActionTimerArmed());
}

}  // namespace
}  // namespace zl
