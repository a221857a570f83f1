/*
 * Runs whole downloads against local nginx servers and checks the bytes on disk, the ranges asked
 * for, where credentials go and how a bandwidth limit holds reading back. RunDownload drives a
 * task through test::RunTask and can stop it from the progress handler. The limiter test instead
 * starts DownloadTaskMain on its own thread and takes the events itself, because it also plays the
 * limiter. Data and block state share the x.partial folder, so a test that wants a fresh download
 * must empty it first. What the servers saw is judged afterwards from their log files.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/runtime/event_queue.h"
#include "queue/bandwidth_limiter.h"
#include "queue/download_task.h"
#include "tests/queue/task_runner.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using test::RandomBytes;
using test::ReadWholeFile;

// The first byte each logged request asked for ("-": no "Range", so byte 0).
std::vector<std::int64_t> RequestedStarts(const fs::path& log) {
    // For "bytes=1048576-2097151", substr(6) leaves "1048576-2097151" and stoll stops at the dash,
    // giving 1048576.
    std::vector<std::int64_t> starts;
    for (const std::string& line : test::FileLines(log)) {
        starts.push_back(line.rfind("bytes=", 0) == 0 ? std::stoll(line.substr(6)) : 0);
    }
    return starts;
}

// The reason stays -1 unless a run supplies one; kinds holds the event kinds of the run, the first
// one at the front.
struct Outcome {
    std::int32_t reason = -1;
    std::vector<std::uint32_t> kinds;
};

// Runs one download; with `stopAfterBytes` it is stopped once a progress event reports that
// many bytes finished.
Outcome RunDownload(DownloadSetup setup, std::int64_t stopAfterBytes = -1) {
    // The handler needs this cancel object after setup has been moved into RunTask, so it is held
    // in a local as well. It replaces whatever cancel the caller had put in the setup.
    auto cancel = DownloadCancel::Create();
    setup.cancel = cancel;
    // Frequent progress events keep the overshoot small: the stop can only happen when an event
    // reports the total.
    setup.timings.progressInterval = std::chrono::milliseconds(50);
    const test::TaskRun run = test::RunTask(
        std::move(setup),
        [&](const Event& event, test::TaskRun&) {
            // The total counts only if GetParameter succeeds. With the default of -1 the first
            // condition is false, so the handler leaves the download to end by itself.
            std::int64_t total = 0;
            if (stopAfterBytes >= 0 && event.Kind() == kDownloadEventProgress &&
                event.GetParameter(kDownloadParamTotal, total) == noErr && total >= stopAfterBytes)
                cancel->Signal();
        },
        std::chrono::seconds(60));
    cancel->Signal();  // after the end: harmless
    return {run.reason, run.Kinds()};
}

class DownloadTaskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder named after the running test keeps the tests of this fixture from finding each
        // other's partial data.
        folder =
            test::SandboxRoot() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder / "x.partial");
    }
    DownloadSetup Setup(const std::string& url, int connections = 10) {
        return test::DownloadSetupBuilder(url, folder / "x.partial")
            .Connections(connections)
            .UserAgent("Zephlow/3")
            .Build();
    }
    fs::path folder;
};

TEST_F(DownloadTaskTest, FilesOfSeveralSizesArriveWhole) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{60000}, std::size_t{150000}, std::size_t{5 << 20}}) {
        SCOPED_TRACE(size);
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        const std::string name = "f" + std::to_string(size) + ".bin";
        test::WriteWholeFile(nginx.WebRoot() / name, bytes);
        // All sizes use the same folder, so the block state and data of the previous size must go
        // before the next download starts.
        fs::remove_all(folder / "x.partial");
        fs::create_directories(folder / "x.partial");
        DownloadSetup setup = Setup(nginx.Url("/" + name));
        const fs::path partial = folder / "x.partial";
        const Outcome outcome = RunDownload(std::move(setup));
        // For size 60000 the file is f60000.bin and the state must begin with "0,60000": a single
        // range from byte 0 over the whole file.
        EXPECT_EQ(outcome.reason, kDownloadComplete);
        // The data file took the server's name.
        EXPECT_EQ(ReadWholeFile(partial / name), bytes);
        // The map comes first; the mirror's validators follow it.
        EXPECT_TRUE(ReadWholeFile(partial / std::string(kBlockStateFileName))
                        .starts_with("0," + std::to_string(size) + "\n"));
        EXPECT_EQ(outcome.kinds.front(), kDownloadEventStarted);
    }
}

TEST_F(DownloadTaskTest, ResumeFetchesOnlyTheMissingBytes) {
    const std::size_t size = 5 << 20;
    const std::string bytes = RandomBytes(size, 7);
    test::Nginx slow;
    test::Nginx::Options throttled;
    // nginx applies limit_rate to each response separately, so four connections together may
    // exceed 1 MiB a second. The throttle is there to leave part of the 5 MiB missing when the
    // stop comes at 1 MiB.
    throttled.serverDirectives = "    limit_rate 1m;\n";
    ASSERT_TRUE(slow.Start(throttled));
    test::WriteWholeFile(slow.WebRoot() / "big.bin", bytes);

    DownloadSetup first = Setup(slow.Url("/big.bin"), 4);
    first.elementFlags = ElementFlag::kNameChosen;
    // The setup is passed as a copy, since its infoFile is read again below.
    const Outcome stopped = RunDownload(first, 1 << 20);
    ASSERT_EQ(stopped.reason, kDownloadStopped);
    const BlockMap kept = ReadBlockStateFile(first.infoFile, static_cast<std::int64_t>(size));
    const std::int64_t finished = SumRangeLengths(kept);
    // Both bounds matter: with nothing finished there would be no range to avoid, and with
    // everything finished nothing left to fetch.
    ASSERT_GT(finished, 0);
    ASSERT_LT(finished, static_cast<std::int64_t>(size));

    test::Nginx fast;
    ASSERT_TRUE(fast.Start());
    test::WriteWholeFile(fast.WebRoot() / "big.bin", bytes);
    // The same version on both servers: same date, same entity tag.
    fs::last_write_time(fast.WebRoot() / "big.bin",
                        fs::last_write_time(slow.WebRoot() / "big.bin"));
    // This setup points at the same x.partial folder, which is how the second run finds the first
    // run's data and block state.
    DownloadSetup second = Setup(fast.Url("/big.bin"), 4);
    second.elementFlags = ElementFlag::kNameChosen;
    second.fileSize = static_cast<std::int64_t>(size);
    EXPECT_EQ(RunDownload(second).reason, kDownloadComplete);
    EXPECT_EQ(ReadWholeFile(second.dataFile), bytes);
    // No request of the second run began inside a range the first run finished.
    const auto starts = RequestedStarts(fast.Folder() / "ranges.log");
    // Without a logged request the loops below would pass without checking anything.
    EXPECT_FALSE(starts.empty());
    for (const std::int64_t start : starts) {
        for (const LongRange& r : kept) {
            // Ranges are half open: one with location 0 and length 65536 forbids starts 0 to 65535
            // and allows 65536. A request without a "Range" counts as start 0, so it fails if byte
            // 0 was kept.
            EXPECT_FALSE(start >= r.location && start < r.location + r.length) << start;
        }
    }
}

TEST_F(DownloadTaskTest, AMissingFileFails) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    EXPECT_EQ(RunDownload(Setup(nginx.Url("/absent.bin"))).reason, kDownloadFailed);
}

TEST_F(DownloadTaskTest, CredentialsStayWithTheirOrigin) {
    // This server has to run first, because its URL is written into the other server's redirect.
    test::Nginx other;
    ASSERT_TRUE(other.Start());
    const std::string bytes = RandomBytes(1000, 5);
    test::WriteWholeFile(other.WebRoot() / "f.bin", bytes);
    test::Nginx origin;
    test::Nginx::Options redirecting;
    redirecting.serverDirectives =
        "    location = /r { return 302 " + other.Url("/f.bin") + "; }\n";
    ASSERT_TRUE(origin.Start(redirecting));

    DownloadSetup setup = Setup(origin.Url("/r"));
    setup.user = "u";
    setup.password = "p";
    EXPECT_EQ(RunDownload(setup).reason, kDownloadComplete);
    // The file is named after the redirect's target, f.bin, and not after the requested /r.
    EXPECT_EQ(ReadWholeFile(folder / "x.partial" / "f.bin"), bytes);
    // nginx logs a request once it is done with it.
    EXPECT_TRUE(
        test::WaitUntil([&] { return ReadWholeFile(other.Folder() / "auth.log") == "-\n"; }));
    // "dTpw" is the Base64 form of "u:p". Comparing the whole log also proves that the origin
    // logged exactly one request.
    EXPECT_EQ(ReadWholeFile(origin.Folder() / "auth.log"), "Basic dTpw\n");
}

TEST_F(DownloadTaskTest, UnderALimitReadsOnlyWhatIsGranted) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string bytes = RandomBytes(300000, 3);
    test::WriteWholeFile(nginx.WebRoot() / "l.bin", bytes);

    // A limiter that refuses every request: nothing is read, and nothing is reported moved.
    auto refusing = MessageQueue::Create();
    // Atomic because the limiter thread adds to it while the test thread owns it.
    std::atomic<std::int64_t> reportedMoved{0};
    std::thread limiter([&] {
        QueueMessage m;
        while (refusing->Wait(m) == noErr) {
            // The low 16 bits of p3 tell the messages apart. In a request p2 identifies the queue
            // to reply to, and -1 is the refusal; in an account message p2 is the number of bytes
            // moved.
            if ((m.p3 & 0xFFFF) == kLimiterRequest)
                MessageQueue::Lookup(m.p2)->Notify(-1, 0, 0);
            if ((m.p3 & 0xFFFF) == kLimiterAccount)
                reportedMoved += m.p2;
        }
    });
    DownloadSetup setup = Setup(nginx.Url("/l.bin"));
    setup.limiter = refusing;
    setup.limitOn = [] { return true; };
    // Stop once the validating response has been seen (its file news event).
    auto cancel = DownloadCancel::Create();
    setup.cancel = cancel;
    std::thread task([&] { DownloadTaskMain(setup); });
    std::int32_t reason = -1;
    // If no event arrives within 10 seconds the loop ends with reason still -1, which the check
    // for kDownloadStopped then reports.
    while (reason < 0) {
        Event event;
        if (MainEventQueue()->Receive(std::chrono::seconds(10), event) != noErr)
            break;
        if (event.Kind() == kDownloadEventValidated)
            cancel->Signal();
        if (event.Kind() == kDownloadEventFinished)
            event.GetParameter(kDownloadParamReason, reason);
    }
    // The order matters: the task may use the limiter queue until it ends, and deleting the queue
    // is what makes Wait fail and lets the limiter thread leave its loop.
    task.join();
    refusing->Delete();
    limiter.join();
    EXPECT_EQ(reason, kDownloadStopped);
    EXPECT_EQ(reportedMoved.load(), 0);
    EXPECT_EQ(SumRangeLengths(ReadBlockStateFile(setup.infoFile, 1 << 30)), 0);

    // A real limiter with a limit: the file arrives whole.
    auto queue = MessageQueue::Create();
    std::thread real([&] { BandwidthLimiterTask(queue, {}); });
    // The limit is 4 << 20, or 4194304, far above the 300000 bytes of the file, so the limiter
    // grants reads without making the test slow.
    queue->Notify(4 << 20, 0, LimiterWord(0, kLimiterSetLimit));
    fs::remove_all(folder / "x.partial");
    fs::create_directories(folder / "x.partial");
    DownloadSetup limited = Setup(nginx.Url("/l.bin"));
    limited.elementFlags = ElementFlag::kNameChosen;
    limited.limiter = queue;
    limited.limitOn = [] { return true; };
    EXPECT_EQ(RunDownload(limited).reason, kDownloadComplete);
    EXPECT_EQ(ReadWholeFile(limited.dataFile), bytes);
    // The limiter task runs until it is told to quit, so this message must precede the join.
    queue->Notify(0, 0, LimiterWord(0, kLimiterQuit));
    real.join();
}

}  // namespace
}  // namespace zl
