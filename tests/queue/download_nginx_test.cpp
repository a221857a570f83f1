// Whole downloads from nginx on loopback: a large file over many connections, a throttled
// server, and the name a server gives.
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

// A script's answer that names its file only in the extended form, as RFC 6266 allows: the data
// file takes the decoded name, not the script's.
TEST(DownloadFromNginx, ANameGivenOnlyInTheExtendedFormNamesTheFile) {
    test::Nginx nginx;
    test::Nginx::Options naming;
    naming.serverDirectives = R"(
    location = /star.php {
        add_header Content-Disposition "attachment; filename*=UTF-8''Caf%C3%A9%20menu.zip";
    }
)";
    ASSERT_TRUE(nginx.Start(naming));
    const std::string bytes = test::RandomBytes(5000, 3);
    test::WriteWholeFile(nginx.WebRoot() / "star.php", bytes);
    const fs::path partial = test::SandboxRoot() / "extended-name" / "x.partial";
    fs::remove_all(partial);
    fs::create_directories(partial);
    DownloadSetup setup =
        test::DownloadSetupBuilder(nginx.Url("/star.php"), partial).Fast().Build();
    setup.timings.streamTimeout = std::chrono::seconds(25);

    const test::TaskRun run = test::RunTask(setup);
    EXPECT_EQ(run.reason, kDownloadComplete) << ::testing::PrintToString(run.logLines);
    const std::string name = "Caf\u00e9 menu.zip";
    EXPECT_TRUE(test::ReadWholeFile(partial / PartialDataFileName(name)) == bytes);
    EXPECT_FALSE(fs::exists(partial / "star.php"));
    std::vector<std::string> reported;
    for (const Event& event : run.events) {
        std::string given;
        if (event.Kind() == kDownloadEventValidated &&
            event.GetParameter(kDownloadParamName, given) == noErr)
            reported.push_back(given);
    }
    EXPECT_EQ(reported, std::vector<std::string>{name});
}

// A form answered by a redirect goes on as a browser's would: 301, 302 and 303 with a GET
// without the form (a static file answers a POST with 405, and a form's "Content-Type" with 415
// here), 307 and 308 with the form posted again. The mirror keeps what it became, for a restart.
TEST(DownloadFromNginx, AFormAnsweredByARedirectGoesOnAsABrowserWould) {
    struct Case {
        const char* code;
        std::string method;  // of the request that follows, to `path`
        const char* path;
    };
    const Case cases[] = {{"301", "GET", "/after/301.bin"},
                          {"302", "GET", "/after/302.bin"},
                          {"303", "GET", "/after/303.bin"},
                          {"307", "POST", "/kept/307.bin"},
                          {"308", "POST", "/kept/308.bin"}};
    test::Nginx nginx;
    test::Nginx::Options redirecting;
    for (const Case& c : cases) {
        redirecting.serverDirectives += std::string("    location = /form/") + c.code +
                                        " { return " + c.code + " " + c.path + "; }\n";
    }
    redirecting.serverDirectives += R"(
    location /after/ {
        if ($http_content_type) { return 415; }
    }
    location /kept/ {
        if ($request_method != POST) { return 405; }
        if ($http_content_type != "application/x-www-form-urlencoded") { return 415; }
        proxy_method GET;
        proxy_pass http://127.0.0.1:$server_port/files/posted.bin;
    }
)";
    ASSERT_TRUE(nginx.Start(redirecting));
    const std::string bytes = test::RandomBytes(3000, 4);
    test::WriteWholeFile(nginx.WebRoot() / "files/posted.bin", bytes);
    for (const Case& c : cases) {
        if (c.method == "GET")
            test::WriteWholeFile(nginx.WebRoot() / std::string(c.path).substr(1), bytes);
    }

    const std::string form = "code=4+2&user=ann";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        DownloadSetup setup = SetupFor(nginx, std::string("form/") + c.code);
        setup.mirrors[0].attributes[std::string(kMirrorFormDataKey)] =
            Value::Data(Bytes(form.begin(), form.end()));
        const test::TaskRun run = test::RunTask(setup);
        EXPECT_EQ(run.reason, kDownloadComplete) << ::testing::PrintToString(run.logLines);
        EXPECT_EQ(test::ReadWholeFile(setup.dataFile), bytes);
        const bool posted = c.method == "POST";
        ASSERT_EQ(run.mirrors.size(), 1u);
        EXPECT_EQ(run.mirrors[0].attributes.contains(std::string(kMirrorFormDataKey)), posted);

        // The body nginx read: none after a GET, the form after a POST.
        std::string followed;
        EXPECT_TRUE(test::WaitUntil([&] {
            for (const std::string& line : test::FileLines(nginx.Folder() / "browser.log")) {
                if (line.starts_with(c.method + " " + c.path + " "))
                    followed = line;
            }
            return !followed.empty();
        }));
        EXPECT_EQ(followed.find("\"" + form + "\"") != std::string::npos, posted) << followed;
    }
}

}  // namespace
}  // namespace zl
