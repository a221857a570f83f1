// Whole downloads from nginx on loopback: a large file over many connections, and a
// throttled server.
#include <gtest/gtest.h>

#include <set>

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

DownloadSetup SetupFor(const test::Nginx& nginx, const std::string& name) {
    const fs::path partial = test::SandboxRoot() / name / "x.partial";
    fs::create_directories(partial);
    DownloadSetup setup;
    setup.uid = 3;
    setup.mirrors = {Mirror{*Url::Parse(nginx.Url("/" + name)), {}}};
    setup.dataFile = partial / "data";
    setup.infoFile = partial / std::string(kBlockStateFileName);
    setup.elementFlags = ElementFlag::kNameChosen;
    setup.timings = test::FastTimings();
    // Loopback at full speed moves megabytes between two samples: no time-outs here.
    setup.timings.streamTimeout = std::chrono::seconds(25);
    setup.isNetworkReachable = [] { return false; };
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

// A server that sends each connection at most 512 KB/s: the file arrives whole over several.
TEST(DownloadFromNginx, AThrottledServerIsReadOverSeveralConnections) {
    test::Nginx nginx;
    test::Nginx::Options throttled;
    throttled.serverDirectives = "    limit_rate 512k;\n";
    ASSERT_TRUE(nginx.Start(throttled));
    test::WriteRandomFile(nginx.WebRoot() / "slow.bin", 2ull << 20);
    DownloadSetup setup = SetupFor(nginx, "slow.bin");
    setup.connections = 4;
    const test::TaskRun run = test::RunTask(setup);
    EXPECT_EQ(run.reason, kDownloadComplete) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(test::SameFileContents(setup.dataFile, nginx.WebRoot() / "slow.bin"));
    EXPECT_GE(RequestedRanges(nginx, 4).size(), 4u);
}

}  // namespace
}  // namespace zl
