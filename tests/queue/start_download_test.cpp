// Starting queue items and completing them: real download tasks against nginx on loopback,
// their events handled by the application's event loop in this process.
#include "queue/start_download.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/application.h"
#include "core/base64.h"
#include "core/cocoa_bridge.h"
#include "core/file_helpers.h"
#include "core/growl_notices.h"
#include "core/log.h"
#include "core/saved_passwords.h"
#include "platform/files/item_comments.h"
#include "platform/files/standard_folders.h"
#include "platform/prefs/user_defaults.h"
#include "platform/runtime/main_thread.h"
#include "queue/block_map.h"
#include "queue/download_events.h"
#include "queue/filters.h"
#include "queue/queue_file.h"
#include "queue/scheduler.h"
#include "queue_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_server.h"
#include "tests/support/secret_service.h"
#include "tests/support/session_bus.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::RunMainLoopUntil;

// Looks at the direct children of `folder` only, so a partial folder deeper down is not reported.
// The folder must exist, or the iterator throws.
std::vector<fs::path> PartialFolders(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".partial")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Matches any part of a message and works on a copy of the log entries.
bool LogHas(std::string_view text) {
    for (const LogEntry& entry : CopyLogEntries()) {
        if (entry.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Runs whole downloads: StartQueueItem launches a task, its events come back through the main
// loop, and the tests turn that loop until the element has ended. Nothing moves on while a test is
// not turning it.
class StartDownloadTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        ASSERT_EQ(InstallDownloadEventHandler(), noErr);
        InstallStartQueueItem();
        DownloadStartSettings settings;
        // Short intervals keep the tests quick: progress is reported every 50 ms and each kind of
        // retry waits 100 ms.
        settings.timings.progressInterval = 50ms;
        settings.timings.retry = 100ms;
        settings.timings.quickRetry = 100ms;
        settings.timings.longRetry = 100ms;
        // Fixed to true so that loopback downloads do not depend on the network state of the
        // machine.
        settings.isNetworkReachable = [] { return true; };
        SetDownloadStartSettings(settings);
        ASSERT_TRUE(GetDefaultDownloadFolder(downloads_));
    }
    void TearDown() override {
        // Every task has ended and been joined before the tables go.
        EXPECT_TRUE(RunMainLoopUntil([] { return gActiveDownloadCount == 0; }));
        // Taken out once the tasks are done and before the base fixture clears up, so nothing can
        // start an element during the teardown.
        SetStartQueueItem(nullptr);
        QueueTest::TearDown();
    }

    DownloadQueueElement& Queue(const std::string& url, std::int32_t connections = 4) {
        AddURLOptions options;
        options.connections = connections;
        return Add(url, options);
    }
    // Both halves are needed: the status may be final while the thread controller is still set,
    // and a test that starts the element again needs the old task gone. A held element that was
    // never started also counts as ended, so call StartQueueItem before waiting on this.
    static bool Ended(const DownloadQueueElement& element) {
        return !(kActiveStatuses | ElementStatus::kQueued).HasAny(element.status) &&
               !element.threadController;
    }

    fs::path downloads_;
};

TEST_F(StartDownloadTest, FinishedFilesAreFiledCommentedRecordedAndAnnounced) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    const auto notices = test::SandboxRoot() / "notifications.jsonl";
    test::ChildProcess server;
    // The fake server must be listening before RegisterWithGrowl below, and it writes the calls it
    // gets to `notices`.
    ASSERT_TRUE(bus.StartFakeNotifyServer(server, notices));
    RegisterWithGrowl();
    UserDefaults::Standard().Set("use filters", Value::Boolean(true));
    // Loading an empty value is expected to give a usable set of filters, since the PDF below has
    // to land in "Documents".
    LoadFilters(Value());

    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string plain = test::RandomBytes(700000, 1);
    const std::string report = test::RandomBytes(3000, 2);
    test::WriteWholeFile(nginx.WebRoot() / "plain.dat", plain);
    test::WriteWholeFile(nginx.WebRoot() / "report.pdf", report);
    const std::string plainURL = nginx.Url("/plain.dat");
    DownloadQueueElement& first =
        Queue("http://anna:secret@" + plainURL.substr(std::string("http://").size()));
    DownloadQueueElement& second = Queue(nginx.Url("/report.pdf"));

    EXPECT_EQ(StartQueueItem(first), noErr);
    EXPECT_EQ(first.status, ElementStatus::kStarting);
    EXPECT_EQ(gActiveDownloadCount, 1);
    // Starting takes the element out of the order at once, before any byte arrives, so the second
    // one moves from position 2 to 1.
    EXPECT_EQ(gQueueOrder, std::vector<std::uint32_t>{second.uid});
    EXPECT_EQ(second.queuePosition, 1);
    EXPECT_EQ(StartQueueItem(second), noErr);
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(first) && Ended(second); }));

    EXPECT_EQ(first.status, ElementStatus::kFinished);
    EXPECT_EQ(second.status, ElementStatus::kFinished);
    EXPECT_TRUE(test::ReadWholeFile(downloads_ / "plain.dat") == plain);
    // The filter for documents files the PDF in its folder.
    EXPECT_TRUE(test::ReadWholeFile(downloads_ / "Documents" / "report.pdf") == report);
    EXPECT_EQ(first.completeURL, downloads_ / "plain.dat");
    // A finished element names its file through completeURL; the reference to the partial data
    // file is dropped.
    EXPECT_FALSE(first.fileAlias);
    EXPECT_EQ(first.downloadCount, 1);
    EXPECT_TRUE(PartialFolders(downloads_).empty());

    std::string comment;
    ASSERT_EQ(CopyItemComment(downloads_ / "plain.dat", comment), noErr);
    EXPECT_EQ(comment, plainURL);
    EXPECT_TRUE(LogHas("Download of " + plainURL + " starting\r"));
    EXPECT_TRUE(LogHas("Download of " + plainURL + " complete\r"));
    for (const LogEntry& entry : CopyLogEntries()) {
        // The log-in given in the URL must not reach any log entry, not just the two looked up
        // above.
        EXPECT_EQ(entry.message.find("secret"), std::string::npos) << entry.message;
    }

    // The two downloads run side by side and can end in either order, so below only the sum of
    // their history positions, 1 + 2, is checked.
    EXPECT_EQ(HistoryEntryCount(), 2u);
    // The later completion heads the history.
    EXPECT_EQ(first.historyPosition + second.historyPosition, 3);
    EXPECT_EQ(gSettings.filesTransfered, 2);
    // 700000 bytes of plain.dat and 3000 of report.pdf.
    EXPECT_EQ(gSettings.bytesTransfered, 703000);
    EXPECT_EQ(first.progress, 700000);
    EXPECT_GT(first.duration, 0);

    // The notices are written by another process, so the file is polled. The measured speed
    // differs from run to run, and the search stops just before it.
    EXPECT_TRUE(test::WaitUntil([&] {
        const std::string calls = test::ReadWholeFile(notices);
        return calls.find(R"("summary": "Download Complete", "body": "plain.dat, average speed)") !=
                   std::string::npos &&
               calls.find(R"("body": "report.pdf, average speed)") != std::string::npos;
    })) << test::ReadWholeFile(notices);

    // The queue file keeps the finished elements.
    gQueueFileLocation = test::SandboxRoot() / "queue.plist";
    EXPECT_TRUE(gQueueDirty);
    SaveQueueFile();
    // Resetting the tables destroys the elements, so `first` must not be used after that; the uid
    // finds the one read back from the file.
    const std::uint32_t uid = first.uid;
    ResetQueueTables();
    LoadQueueFile();
    ASSERT_NE(FindElement(uid), nullptr);
    EXPECT_EQ(FindElement(uid)->status, ElementStatus::kFinished);
    EXPECT_EQ(FindElement(uid)->completeURL, downloads_ / "plain.dat");
}

TEST_F(StartDownloadTest, AMissingFileFailsWithTheAlertAndLeavesTheQueueAlone) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    DownloadQueueElement& waiting = Queue(nginx.Url("/other.bin"));
    DownloadQueueElement& held = Queue(nginx.Url("/absent.bin"));
    // Takes the element out of the order before holding it, so the start is tested on an element
    // that has no queue position.
    RemoveFromQueueOrder(held);
    held.status = ElementStatus::kHeld;

    EXPECT_EQ(StartQueueItem(held), noErr);
    EXPECT_EQ(gQueueOrder, std::vector<std::uint32_t>{waiting.uid});
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(held); }));
    EXPECT_EQ(held.status, ElementStatus::kFailed);
    ASSERT_EQ(windows_->alerts.size(), 1u);
    EXPECT_EQ(windows_->alerts[0], "The download of \r" + nginx.Url("/absent.bin") +
                                       "\rfailed because an error of type 404 occured: the file "
                                       "could not be found.");
    // The failure frees a slot, yet the waiting element is neither started nor moved.
    EXPECT_EQ(gQueueOrder, std::vector<std::uint32_t>{waiting.uid});
    EXPECT_TRUE(gActiveDownloads.empty());
}

TEST_F(StartDownloadTest, ACancelledDownloadResumesWithoutFetchingWhatItHas) {
    test::Nginx nginx;
    test::Nginx::Options throttled;
    // The limit holds for each request. Four connections at 256 KiB per second make about 1 MiB
    // per second, so the 1.5 MiB file takes more than a second and the cancel below comes in time.
    throttled.serverDirectives = "    limit_rate 256k;\n";
    ASSERT_TRUE(nginx.Start(throttled));
    const std::size_t size = 1536 * 1024;
    const std::string bytes = test::RandomBytes(size, 3);
    test::WriteWholeFile(nginx.WebRoot() / "big.bin", bytes);
    DownloadQueueElement& element = Queue(nginx.Url("/big.bin"));

    ASSERT_EQ(StartQueueItem(element), noErr);
    // Waits for 256 KiB so that the first run has something to keep when it is cancelled.
    ASSERT_TRUE(RunMainLoopUntil([&] { return element.progress >= 256 * 1024; }));
    element.cancelSource->Signal();
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(element); }));
    EXPECT_EQ(element.status, ElementStatus::kCancelled);
    ASSERT_TRUE(element.fileAlias);
    const fs::path partial = element.fileAlias->Path().parent_path();
    EXPECT_EQ(partial, downloads_ / "big.bin.partial");
    const BlockMap kept = ReadBlockStateFile(partial / std::string(kBlockStateFileName),
                                             static_cast<std::int64_t>(size));
    // Both bounds matter: with nothing kept the range check at the end would pass without testing
    // anything, and with everything kept there would be nothing to fetch.
    ASSERT_GT(SumRangeLengths(kept), 0);
    ASSERT_LT(SumRangeLengths(kept), static_cast<std::int64_t>(size));
    // nginx logs a request once it is done with it: the cancelled ones are all logged.
    const fs::path rangesLog = nginx.Folder() / "ranges.log";
    std::size_t before = 0;
    // Settled means two polls in a row see the same count above zero: counts of 0, 3, 4, 4 end at
    // the fourth poll. `before` is then the number of requests of the first run, which the loop at
    // the end skips.
    ASSERT_TRUE(test::WaitUntil([&] {
        const std::string log = test::ReadWholeFile(rangesLog);
        const auto lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
        const bool settled = lines == before && lines > 0;
        before = lines;
        return settled;
    }));

    ASSERT_EQ(StartQueueItem(element), noErr);
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(element); }));
    EXPECT_EQ(element.status, ElementStatus::kFinished);
    EXPECT_TRUE(test::ReadWholeFile(downloads_ / "big.bin") == bytes);
    EXPECT_FALSE(fs::exists(partial));

    std::istringstream log(test::ReadWholeFile(rangesLog));
    std::string line;
    for (std::size_t i = 0; std::getline(log, line); ++i) {
        if (i < before) {
            continue;
        }
        // Each request of the second run must ask for a range. "bytes=" has six characters and
        // stoll stops at the dash, so "bytes=524288-1048575" gives 524288.
        ASSERT_TRUE(line.rfind("bytes=", 0) == 0) << line;
        const std::int64_t start = std::stoll(line.substr(6));
        for (const LongRange& range : kept) {
            // Ranges are half open. With a kept range at 0 of length 262144, a request from 262143
            // fails the test and one from 262144 is right.
            EXPECT_FALSE(start >= range.location && start < range.location + range.length) << start;
        }
    }
}

TEST_F(StartDownloadTest, ResumingWithoutBlockStateOrDataFile) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string bytes = test::RandomBytes(50000, 4);
    test::WriteWholeFile(nginx.WebRoot() / "f.bin", bytes);

    // The ".partial" folder lost its "download Info": a new empty one, and the whole file.
    const fs::path partial = downloads_ / "f.bin.partial";
    fs::create_directories(partial);
    // The stale file has the same length as the one on the server, so its size cannot show that
    // the content is wrong; only a full new download passes the comparison below.
    test::WriteWholeFile(partial / "f.bin", std::string(50000, 'x'));
    DownloadQueueElement& element = Queue(nginx.Url("/f.bin"));
    element.fileAlias = FileRef::Create(partial / "f.bin");
    ASSERT_EQ(StartQueueItem(element), noErr);
    // Checked before the main loop turns, so the state file has to be made by StartQueueItem
    // itself.
    EXPECT_TRUE(fs::exists(partial / std::string(kBlockStateFileName)));
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(element); }));
    EXPECT_TRUE(test::ReadWholeFile(downloads_ / "f.bin") == bytes);

    // A finished element whose data file went starts again from byte 0 in a new folder, and
    // the mirrors forget what the last run learned.
    element.mirrors.front().attributes.insert_or_assign(std::string(kMirrorFatalErrorKey),
                                                        Value::Boolean(true));
    // The reference is made while the file exists and the file is deleted afterwards, which leaves
    // the element naming something that is gone.
    element.fileAlias = FileRef::Create(downloads_ / "f.bin");
    fs::remove(downloads_ / "f.bin");
    ASSERT_EQ(StartQueueItem(element), noErr);
    // Still before the loop runs: the counters are reset by the start, not by the first progress
    // event.
    EXPECT_EQ(element.progress, 0);
    EXPECT_EQ(element.duration, 0);
    // The first completion removed its partial folder, so the same name is free again and no
    // number is added.
    EXPECT_EQ(element.fileAlias->Path(), partial / "f.bin");
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(element); }));
    EXPECT_EQ(element.status, ElementStatus::kFinished);
    EXPECT_TRUE(test::ReadWholeFile(downloads_ / "f.bin") == bytes);
    EXPECT_EQ(element.downloadCount, 2);
}

// Another file put in place of the data file between two runs is never written to: the
// download fails, says why, the other file keeps its bytes, and the element still names the
// file it started with, so a later start refuses it too.
TEST_F(StartDownloadTest, ResumingWritesOnlyToTheFileItStarted) {
    using MakeLink = void (*)(const fs::path& target, const fs::path& link);
    // Lambdas without captures convert to plain function pointers, so both kinds of link fit in
    // one table.
    const std::pair<const char*, MakeLink> swaps[] = {
        {"a symbolic link", [](const fs::path& t, const fs::path& l) { fs::create_symlink(t, l); }},
        {"a hard link", [](const fs::path& t, const fs::path& l) { fs::create_hard_link(t, l); }},
    };
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    test::WriteWholeFile(nginx.WebRoot() / "f.bin", test::RandomBytes(50000, 4));
    DownloadQueueElement& element = Queue(nginx.Url("/f.bin"));
    for (const auto& [name, swap] : swaps) {
        SCOPED_TRACE(name);
        const fs::path partial = downloads_ / "f.bin.partial";
        fs::remove_all(partial);
        fs::create_directories(partial);
        test::WriteWholeFile(partial / "f.bin", std::string(50000, 'x'));
        // The reference is made to the real file, which is then deleted and replaced by a link at
        // the same path. The path therefore still matches, and only the identity of the file can
        // give the swap away.
        element.fileAlias = FileRef::Create(partial / "f.bin");
        // A copy, so that the last check of the round can show the element's own reference was not
        // changed by the failed run.
        const FileRef started = *element.fileAlias;
        const fs::path other = downloads_ / "other.txt";
        test::WriteWholeFile(other, "keep me");
        fs::remove(partial / "f.bin");
        swap(other, partial / "f.bin");

        ASSERT_EQ(StartQueueItem(element), noErr);
        ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(element); }));
        EXPECT_EQ(element.status, ElementStatus::kFailed);
        EXPECT_NE(element.log.value_or("").find("Another file has taken the place"),
                  std::string::npos);
        // Through either link a write to the partial path would change this file, so its text
        // shows whether one happened.
        EXPECT_TRUE(test::ReadWholeFile(other) == "keep me");
        EXPECT_EQ(element.fileAlias, started);
    }
}

TEST_F(StartDownloadTest, ADownloadNamedLikeTheStateFileStartsAndIsFiledUnderItsName) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string body = test::RandomBytes(300000, 3);
    test::WriteWholeFile(nginx.WebRoot() / "download Info", body);
    DownloadQueueElement& element = Queue(nginx.Url("/download%20Info"));
    // The "%20" is decoded, which gives the data file the same name as the state file that
    // normally lies beside it in the partial folder.
    ASSERT_EQ(element.name, "download Info");

    EXPECT_EQ(StartQueueItem(element), noErr);
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(element); }));
    EXPECT_EQ(element.status, ElementStatus::kFinished);
    EXPECT_TRUE(windows_->alerts.empty());
    EXPECT_TRUE(test::ReadWholeFile(downloads_ / "download Info") == body);
    EXPECT_EQ(element.completeURL, downloads_ / "download Info");
    EXPECT_TRUE(PartialFolders(downloads_).empty());
}

TEST_F(StartDownloadTest, PartialFolderNamesTakeTheFirstFreeNumber) {
    // The plain name and number 1 are taken, so the next free one is 2.
    fs::create_directories(downloads_ / "setup.dmg.partial");
    fs::create_directories(downloads_ / "setup.dmg.1.partial");
    fs::path folder;
    ASSERT_EQ(MakePartialFolder(downloads_, "setup.dmg", folder), noErr);
    EXPECT_EQ(folder, downloads_ / "setup.dmg.2.partial");

    const std::string longName(300, 'a');
    // Number 0 adds no number, so ".partial" takes 8 bytes and leaves 247 of 255 for the name. The
    // largest 32-bit value has ten digits, so its ending takes 19 bytes and leaves 236.
    for (unsigned number : {0u, 7u, 4294967295u}) {
        const std::string name = PartialFolderName(longName, number);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(name.ends_with(number ? "." + std::to_string(number) + ".partial"
                                          : std::string("a.partial")));
    }
    // A name is cut between characters, never inside one.
    const std::string accents = std::string(240, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // The name has 240 + 8 = 248 bytes, and ".partial" makes it 256, one too many. Dropping a
    // single byte would split the last two-byte character, so the whole character goes: 246 + 8 =
    // 254.
    const std::string cut = PartialFolderName(accents, 0);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with("\xC3\xA9.partial")) << cut;
    // Without the 8 bytes of ".partial" the result must be an unchanged beginning of the original
    // name.
    EXPECT_EQ(accents.rfind(cut.substr(0, cut.size() - 8), 0), 0u);
}

TEST_F(StartDownloadTest, AStartThatCannotMakeItsFilesIsReportedAndChangesNothing) {
    const fs::path notAFolder = test::SandboxRoot() / "plain-file";
    test::WriteWholeFile(notAFolder, "x");
    AddURLOptions options;
    // The destination is a plain file, so no partial folder can be made in it. The start fails
    // before a task exists, and the address in the URL is never used.
    options.destination = FileRef::Create(notAFolder);
    DownloadQueueElement& element = Add("http://127.0.0.1:9/f.bin", options);
    // The failure is reported through the alert, not the return value, so a caller cannot learn of
    // it from noErr; the element stays queued in its place.
    EXPECT_EQ(StartQueueItem(element), noErr);
    EXPECT_EQ(element.status, ElementStatus::kQueued);
    EXPECT_EQ(gQueueOrder, std::vector<std::uint32_t>{element.uid});
    EXPECT_EQ(gActiveDownloadCount, 0);
    ASSERT_EQ(windows_->alerts.size(), 1u);
    EXPECT_EQ(windows_->alerts[0].rfind("Couldn't create destination file. Error -", 0), 0u)
        << windows_->alerts[0];
    EXPECT_TRUE(LogHas(windows_->alerts[0]));

    // With "Use Error Log" the failure is only logged.
    gSettings.useErrorLog = true;
    // A second failing start leaves the alert count at the 1 from before.
    StartQueueItem(element);
    EXPECT_EQ(windows_->alerts.size(), 1u);
}

// A completed download's data file in its ".partial" folder, as a task leaves it.
class CredentialOriginTest : public StartDownloadTest {
  protected:
    // The secret service is a member, so it is already running when the base fixture sets up the
    // queue.
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        StartDownloadTest::SetUp();
        // SaveQueueFile writes to this path in the tests, so its folder is made beforehand.
        fs::create_directories(QueueFilePath().parent_path());
    }
    test::SecretService keychain_;
};

// A log-in belongs to the origin the download was started with: when that origin redirects
// elsewhere, the new host gets none of it, in this run and after the queue file is read again
// (the mirror then starts at the new URL).
TEST_F(CredentialOriginTest, ALogInNeverFollowsARedirectAcrossARestart) {
    // Answers 404 to each request it reads, so a run that gets here ends as failed. An empty head
    // means that the connection carried no request.
    net::test::ScriptedServer target([](net::test::ScriptedConnection& connection, int) {
        if (!connection.ReadHead().empty())
            connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    // Reads the target's port when a request comes in. The target is declared first and so is
    // destroyed last, which keeps the reference valid for as long as this server runs.
    net::test::ScriptedServer origin([&](net::test::ScriptedConnection& connection, int) {
        if (!connection.ReadHead().empty())
            connection.Send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                            std::to_string(target.Port()) + "/f.bin\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string hostPort = "127.0.0.1:" + std::to_string(origin.Port());
    struct Case {
        std::string way;
        std::string userInfo;  // written in the URL
        AddURLOptions options;
        bool saved = false;
    };
    AddURLOptions dialog;
    dialog.useAuth = true;
    dialog.user = "ann";
    dialog.password = "SECRET";
    const Case cases[] = {
        {"the element's log-in", "", dialog},
        {"the URL's own log-in", "ann:SECRET@", {}},
        {"a saved password", "ann@", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        // Cleared for each case, so a password saved for one cannot supply the log-in of another.
        gSavedPasswords.Lock()->entries.clear();
        if (c.saved)
            gSavedPasswords.Lock()->entries = {
                *SavedPassword::Make(hostPort, "ann", "SECRET", "http")};
        // The server keeps the heads of all cases, so the check below counts from here.
        const std::size_t originHeads = origin.Heads().size();
        // Keeps the uid and not the reference, because LoadQueueFile at the end of each run
        // replaces the elements.
        const std::uint32_t uid = Add("http://" + c.userInfo + hostPort + "/f.bin", c.options).uid;
        for (int run = 0; run < 2; ++run) {
            DownloadQueueElement& element = *FindElement(uid);
            ASSERT_EQ(StartQueueItem(element), noErr);
            ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(element); }));
            EXPECT_EQ(element.status, ElementStatus::kFailed);
            SaveQueueFile();
            // Holds for all three ways of giving the password: none may write it to the queue file
            // in plain text.
            EXPECT_EQ(test::ReadWholeFile(QueueFilePath()).find("SECRET"), std::string::npos);
            LoadQueueFile();
        }
        // The origin was asked once, with the log-in; the second run began at the target.
        ASSERT_EQ(origin.Heads().size(), originHeads + 1);
        // The three cases supply the same user and password by different ways, so the origin must
        // see the same header in each.
        EXPECT_NE(origin.Heads().back().find("\r\nAuthorization: Basic " +
                                             EncodeBase64("ann:SECRET") + "\r\n"),
                  std::string::npos);
        EXPECT_NE(FindElement(uid)->mirrors.front().url.Text().find(std::to_string(target.Port())),
                  std::string::npos);
    }
    const auto asked = target.Heads();
    // Three cases with two runs each make six requests: the first run comes by the redirect, the
    // second directly.
    ASSERT_EQ(asked.size(), 2 * std::size(cases));
    for (const std::string& head : asked)
        EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
}

// Calls FinishQueueItem directly on files laid out by hand, so no server, task or main loop is
// involved.
class FinishQueueItemTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        ASSERT_TRUE(GetDefaultDownloadFolder(downloads_));
        // Reports the sound as finished straight away, so nothing waits for playback. The lambda
        // holds `this`, which is why TearDown must remove it before the fixture goes.
        SetSoundPlayer([this](const fs::path& file, std::function<void()> finished) {
            sounds_.push_back(file.string());
            finished();
            return true;
        });
        UserDefaults::Standard().Set("queue sound", Value::String("queue.wav"));
        UserDefaults::Standard().Set("download sound", Value::String("download.wav"));
    }
    void TearDown() override {
        SetSoundPlayer(nullptr);
        QueueTest::TearDown();
    }
    // Returns the data file; the element is downloading, with no size announced.
    fs::path Completed(DownloadQueueElement& element, const std::string& bytes) {
        fs::path folder;
        EXPECT_EQ(MakePartialFolder(downloads_, element.name, folder), noErr);
        const fs::path data = folder / element.name;
        test::WriteWholeFile(data, bytes);
        // Leaves a second file beside the data, so the folder is not empty after the data file has
        // moved out and has to be removed with its content.
        test::WriteWholeFile(folder / std::string(kBlockStateFileName), "0,1\n");
        element.fileAlias = FileRef::Create(data);
        RemoveFromQueueOrder(element);
        element.status = ElementStatus::kFinished;
        // No size is known from the server, so the byte total has to come from the file itself.
        element.fileSize = -1;
        return data;
    }
    fs::path downloads_;
    std::vector<std::string> sounds_;
};

TEST_F(FinishQueueItemTest, AFileOfUnannouncedSizeCountsItsBytesAndTheLastPlaysTheQueueSound) {
    DownloadQueueElement& element = Add("http://a.example/stream.dat");
    fs::path data = Completed(element, std::string(1234, 'z'));
    const fs::path partial = data.parent_path();
    // `data` goes in as the path in the partial folder and comes back as the final one, so the
    // partial folder was noted beforehand.
    FinishQueueItem(element, data);
    EXPECT_EQ(data, downloads_ / "stream.dat");
    EXPECT_EQ(test::ReadWholeFile(data), std::string(1234, 'z'));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(gSettings.filesTransfered, 1);
    EXPECT_EQ(gSettings.bytesTransfered, 1234);
    // Nothing else was queued, so this completion ended the queue and its sound is played in place
    // of the download sound.
    EXPECT_EQ(sounds_, std::vector<std::string>{"queue.wav"});

    // With something still queued, the download sound.
    Add("http://a.example/next.dat");
    DownloadQueueElement& second = Add("http://a.example/second.dat");
    fs::path secondData = Completed(second, "abc");
    FinishQueueItem(second, secondData);
    EXPECT_EQ(sounds_, (std::vector<std::string>{"queue.wav", "download.wav"}));
    // 1234 from before plus the 3 bytes of "abc".
    EXPECT_EQ(gSettings.bytesTransfered, 1237);
}

TEST_F(FinishQueueItemTest, DestinationsFiltersSongsAndRemoveCompleted) {
    UserDefaults::Standard().Set("use filters", Value::Boolean(true));
    UserDefaults::Standard().Set("addSongsToiTunes", Value::Boolean(true));
    UserDefaults::Standard().Set("playlist name", Value::String("Fetched"));
    LoadFilters(Value());
    gSettings.removeCompleted = true;

    // A destination equal to the default folder leaves the filing to the filters.
    AddURLOptions toDefault;
    toDefault.destination = FileRef::Create(downloads_);
    DownloadQueueElement& song = Add("http://a.example/song.MP3", toDefault);
    fs::path data = Completed(song, "music");
    FinishQueueItem(song, data);
    EXPECT_EQ(data, downloads_ / "song.MP3");  // the filter's ".mp3" does not match ".MP3"
    // The playlist file is named after the "playlist name" setting and must contain the final
    // path, not the one in the partial folder.
    const std::string playlist =
        test::ReadWholeFile(StandardFolder(StandardFolderKind::Music) / "Fetched.m3u");
    EXPECT_NE(playlist.find(data.string()), std::string::npos) << playlist;
    // Out of My Downloads, still in the history.
    EXPECT_FALSE(FindFolder(kMyDownloadsContainer)->items->contains(song.uid));
    // The history entry is what keeps the element findable once it has left the folder.
    EXPECT_EQ(song.historyPosition, 1);
    EXPECT_NE(FindElement(song.uid), nullptr);

    DownloadQueueElement& picture = Add("http://a.example/pic.png", toDefault);
    data = Completed(picture, "png");
    FinishQueueItem(picture, data);
    EXPECT_EQ(data, downloads_ / "Images" / "pic.png");

    // Another destination is not filtered.
    const fs::path elsewhere = test::SandboxRoot() / "elsewhere";
    fs::create_directories(elsewhere);
    AddURLOptions own;
    own.destination = FileRef::Create(elsewhere);
    DownloadQueueElement& other = Add("http://a.example/other.png", own);
    // The same ".png" ending as the picture above, so the destination alone accounts for the file
    // not going to "Images".
    data = Completed(other, "png");
    FinishQueueItem(other, data);
    EXPECT_EQ(data, elsewhere / "other.png");
    EXPECT_EQ(other.status, ElementStatus::kFinished);
    EXPECT_EQ(other.downloadCount, 1);
}

}  // namespace
}  // namespace zl
