// Whole downloads from nginx on loopback: a large file over many connections, and a
// throttled server.
#include <gtest/gtest.h>

#include <set>

#include "queue/block_map.h"
#include "queue/download_task.h"
#include "tests/queue/task_runner.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// The distinct first bytes the logged requests asked for.
std::set<std::string> RequestedRanges(const test::Nginx& nginx, std::size_t atLeast) {
    std::vector<std::string> lines;
    test::WaitUntil([&] {
        lines = test::FileLines(nginx.Folder() / "ranges.log");
        return lines.size() >= atLeast;
    });
    return {lines.begin(), lines.end()};
}

// The bytes of the block map that a progress report carries; -1 without one.
std::int64_t MappedBytes(const Event& progress) {
    const auto map = progress.FindParameterValue<std::shared_ptr<void>>(kDownloadParamRanges);
    return map && *map ? SumRangeLengths(*std::static_pointer_cast<BlockMap>(*map)) : -1;
}

DownloadSetup SetupFor(const test::Nginx& nginx, const std::string& name) {
    const fs::path partial = test::SandboxRoot() / name / "x.partial";
    fs::create_directories(partial);
    DownloadSetup setup =
        test::DownloadSetupBuilder(nginx.Url("/" + name), partial).KeepingItsName().Fast().Build();
    // Loopback at full speed moves megabytes between two samples: no time-outs here.
    setup.timings.streamTimeout = std::chrono::seconds(25);
    return setup;
}

TEST(DownloadFromNginx, ALargeFileArrivesWholeOverTenConnections) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    test::WriteRandomFile(nginx.WebRoot() / "large.bin", 200ull << 20);
    const DownloadSetup setup = SetupFor(nginx, "large.bin");
    const test::TaskRun run = test::RunTask(setup);
    EXPECT_EQ(run.reason, kDownloadComplete);
    EXPECT_TRUE(test::SameFileContents(setup.dataFile, nginx.WebRoot() / "large.bin"));
    EXPECT_GE(RequestedRanges(nginx, 10).size(), 10u);
}

// A server that sends each connection at most 512 KB/s: the file arrives whole over several,
// and every progress report carries the block map that its total counts.
TEST(DownloadFromNginx, AThrottledServerIsReadOverSeveralConnections) {
    test::Nginx nginx;
    test::Nginx::Options throttled;
    throttled.serverDirectives = "    limit_rate 512k;\n";
    ASSERT_TRUE(nginx.Start(throttled));
    test::WriteRandomFile(nginx.WebRoot() / "slow.bin", 2ull << 20);
    DownloadSetup setup = SetupFor(nginx, "slow.bin");
    setup.connections = 4;
    std::vector<std::pair<std::int64_t, std::int64_t>> reported;  // {total, map's sum}
    const test::TaskRun run = test::RunTask(setup, [&](const Event& event, test::TaskRun&) {
        std::int64_t total = 0;
        if (event.Kind() != kDownloadEventProgress ||
            event.GetParameter(kDownloadParamTotal, total) != noErr)
            return;
        reported.emplace_back(total, MappedBytes(event));
    });
    EXPECT_EQ(run.reason, kDownloadComplete) << ::testing::PrintToString(run.logLines);
    ASSERT_FALSE(reported.empty());
    for (const auto& [total, mapped] : reported) {
        EXPECT_EQ(mapped, total);
    }
    EXPECT_TRUE(test::SameFileContents(setup.dataFile, nginx.WebRoot() / "slow.bin"));
    EXPECT_GE(RequestedRanges(nginx, 4).size(), 4u);
}

// A download stopped half-way and started again in a new run, after the file on the server
// was replaced by a newer version: it ends as the new version alone, also when that is
// shorter. The second run starts from the files on disk only, as after a crash.
TEST(DownloadFromNginx, AResumedDownloadOfAChangedFileEndsAsTheNewVersion) {
    constexpr std::uint64_t kOldSize = 4ull << 20;
    struct Case {
        const char* name;
        std::uint64_t newSize;
    };
    for (const Case c : {Case{"same-size.bin", kOldSize}, Case{"shorter.bin", kOldSize / 3}}) {
        SCOPED_TRACE(c.name);
        test::Nginx nginx;
        test::Nginx::Options throttled;
        throttled.serverDirectives = "    limit_rate 512k;\n";
        ASSERT_TRUE(nginx.Start(throttled));
        const fs::path served = nginx.WebRoot() / c.name;
        test::WriteRandomFile(served, kOldSize, 1);
        DownloadSetup first = SetupFor(nginx, c.name);
        first.connections = 4;
        first.cancel = DownloadCancel::Create();
        const test::TaskRun stopped = test::RunTask(first, [&](const Event& event, test::TaskRun&) {
            std::int64_t total = 0;
            if (event.Kind() == kDownloadEventProgress &&
                event.GetParameter(kDownloadParamTotal, total) == noErr && total >= (1 << 20))
                first.cancel->Signal();
        });
        ASSERT_EQ(stopped.reason, kDownloadStopped);

        const fs::path replacement = nginx.Folder() / "new.bin";
        test::WriteRandomFile(replacement, c.newSize, 2);
        fs::last_write_time(replacement, fs::last_write_time(served) + std::chrono::hours(1));
        fs::rename(replacement, served);
        DownloadSetup second = SetupFor(nginx, c.name);
        second.connections = 4;
        second.fileSize = static_cast<std::int64_t>(kOldSize);
        const test::TaskRun resumed = test::RunTask(second);
        EXPECT_EQ(resumed.reason, kDownloadComplete) << ::testing::PrintToString(resumed.logLines);
        EXPECT_TRUE(test::SameFileContents(second.dataFile, served));
    }
}

}  // namespace
}  // namespace zl
