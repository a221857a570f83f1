#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <thread>

#include "core/host_tables.h"
#include "core/saved_passwords.h"
#include "platform/net/ftp_kept_connections.h"
#include "platform/runtime/event_queue.h"
#include "queue/ftp_streams.h"
#include "queue/stream_scheduling.h"
#include "tests/queue/task_runner.h"
#include "tests/support/files.h"
#include "tests/support/ftp_relay_proxy.h"
#include "tests/support/sandbox.h"
#include "tests/support/vsftpd.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1 << 20;

std::int64_t FtpError(std::int32_t code) {
    return (static_cast<std::int64_t>(net::ErrorDomain::kFTP) << 32) |
           static_cast<std::uint32_t>(code);
}

struct Outcome {
    std::int32_t reason = -1;
    std::int64_t errorCode = 0;
    std::string errorMessage;
    std::optional<std::int64_t> announcedSize;
    MirrorList mirrors;
};

Outcome RunDownload(DownloadSetup setup) {
    const test::TaskRun run = test::RunTask(std::move(setup), {}, std::chrono::seconds(60));
    Outcome outcome;
    outcome.reason = run.reason;
    outcome.mirrors = run.mirrors;
    for (const Event& event : run.events) {
        if (event.Kind() == kDownloadEventValidated) {
            std::int64_t size = 0;
            event.GetParameter(kDownloadParamSize, size);
            outcome.announcedSize = size;
        } else if (event.Kind() == kDownloadEventFinished) {
            event.GetParameter(kDownloadParamErrorCode, outcome.errorCode);
            event.GetParameter(kDownloadParamErrorMessage, outcome.errorMessage);
        }
    }
    return outcome;
}

// The arguments of every logged command that begins with `command` ("REST", "RETR").
std::vector<std::string> LoggedCommands(const fs::path& log, const std::string& command) {
    const std::regex pattern("FTP command: Client \"[^\"]*\", \"" + command + " ?([^\"]*)\"");
    std::vector<std::string> found;
    std::smatch match;
    for (const std::string& line : test::FileLines(log)) {
        if (std::regex_search(line, match, pattern))
            found.push_back(match[1]);
    }
    return found;
}

std::size_t CountLogLines(const fs::path& log, const std::string& text) {
    const std::vector<std::string> lines = test::FileLines(log);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const auto& line) { return line.find(text) != std::string::npos; }));
}

class FtpDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder =
            test::SandboxRoot() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        FreshPartialFolder();
    }
    void TearDown() override { net::DropKeptFtpConnections(); }
    void FreshPartialFolder() {
        fs::remove_all(folder / "x.partial");
        fs::create_directories(folder / "x.partial");
    }
    DownloadSetup Setup(const std::string& url, int connections = 10) {
        return test::DownloadSetupBuilder(url, folder / "x.partial")
            .Connections(connections)
            .AnonFtpPassword("guest@example.com")
            .Build();
    }
    // A partial download: `kept` bytes of data and a block map that says they are finished.
    void Prepare(const DownloadSetup& setup, const std::string& kept) {
        test::WriteWholeFile(setup.dataFile, kept);
        const int fd = ::open(setup.dataFile.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const BlockMap map{{0, static_cast<std::int64_t>(kept.size())}};
        EXPECT_EQ(WriteBlockStateFile(setup.infoFile, map, fd), noErr);
        ::close(fd);
    }
    fs::path folder;
};

TEST_F(FtpDownloadTest, ManyConnectionsFetchTheFileWhole) {
    test::Vsftpd server;
    ASSERT_TRUE(server.Start());
    const std::string bytes = test::RandomBytes(6 * kMiB, 11);
    test::WriteWholeFile(server.AnonRoot() / "big.bin", bytes);

    const DownloadSetup setup = Setup(server.Url("/big.bin"), 8);
    const Outcome outcome = RunDownload(setup);
    EXPECT_EQ(outcome.reason, kDownloadComplete);
    EXPECT_EQ(outcome.announcedSize, 6 * kMiB);
    EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == bytes);
    EXPECT_EQ(test::ReadWholeFile(setup.infoFile), "0," + std::to_string(6 * kMiB) + "\n");
    // Ranges after the first came over connections of their own, each resumed where it begins.
    const auto rests = LoggedCommands(server.Log(), "REST");
    EXPECT_GE(rests.size(), 2u);
    for (const std::string& offset : rests) {
        EXPECT_GT(std::stoll(offset), 0);
        EXPECT_LT(std::stoll(offset), 6 * kMiB);
    }
}

// The large case of the engine: 200 MB over eight connections, compared byte for byte.
TEST_F(FtpDownloadTest, LargeFileOverEightConnections) {
    test::Vsftpd server;
    ASSERT_TRUE(server.Start());
    const std::int64_t size = 200 * 1000 * 1000;
    test::WriteRandomFile(server.AnonRoot() / "large.bin", size, 17);

    const DownloadSetup setup = Setup(server.Url("/large.bin"), 8);
    EXPECT_EQ(RunDownload(setup).reason, kDownloadComplete);
    EXPECT_EQ(fs::file_size(setup.dataFile), static_cast<std::uintmax_t>(size));
    EXPECT_TRUE(test::SameFileContents(setup.dataFile, server.AnonRoot() / "large.bin"));
    EXPECT_GE(LoggedCommands(server.Log(), "REST").size(), 7u);
}

Dictionary FtpRelayAt(std::uint16_t port, Array exceptions = {}) {
    return Dictionary{{kProxiesFTPEnable, Value::Int32(1)},
                      {kProxiesFTPProxy, Value::String("127.0.0.1")},
                      {kProxiesFTPPort, Value::Int32(port)},
                      {kProxiesExceptionsList, Value::MakeArray(std::move(exceptions))}};
}

TEST_F(FtpDownloadTest, TheSystemsFtpProxyRelaysEveryConnectionButForExceptions) {
    test::Vsftpd server;
    test::FtpRelayProxy relay;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(relay.Start());
    const std::string bytes = test::RandomBytes(3 * kMiB, 21);
    test::WriteWholeFile(server.AnonRoot() / "relayed.bin", bytes);
    const std::string viaRelay = "'USER anonymous' dest 127.0.0.1:" + std::to_string(server.Port());

    DownloadSetup setup = Setup(server.Url("/relayed.bin"), 4);
    setup.copyProxies = [port = relay.Port()] { return FtpRelayAt(port); };
    setup.ftpProxyCredentials = [] { return ProxyCredentials{}; };
    EXPECT_EQ(RunDownload(setup).reason, kDownloadComplete);
    EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == bytes);
    const std::size_t relayed = CountLogLines(relay.Log(), viaRelay);
    EXPECT_GE(relayed, 1u);
    EXPECT_EQ(relayed, CountLogLines(server.Log(), "OK LOGIN"));

    FreshPartialFolder();
    setup.copyProxies = [port = relay.Port()] {
        return FtpRelayAt(port, {Value::String("127.0.0.1")});
    };
    EXPECT_EQ(RunDownload(setup).reason, kDownloadComplete);
    EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == bytes);
    EXPECT_EQ(CountLogLines(relay.Log(), viaRelay), relayed);
}

TEST_F(FtpDownloadTest, AServerOutOfConnectionsLeavesOneAndStillDelivers) {
    test::Vsftpd server;
    test::Vsftpd::Options options;
    options.extraConfig = "max_per_ip=2\n";
    ASSERT_TRUE(server.Start(options));
    const std::string bytes = test::RandomBytes(4 * kMiB, 16);
    test::WriteWholeFile(server.AnonRoot() / "busy.bin", bytes);

    DownloadSetup setup = Setup(server.Url("/busy.bin"), 8);
    setup.timings.retry = setup.timings.longRetry = std::chrono::milliseconds(100);
    EXPECT_EQ(RunDownload(setup).reason, kDownloadComplete);
    EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == bytes);
    EXPECT_GE(CountLogLines(server.Log(), "421 There are too many connections"), 1u);
}

TEST_F(FtpDownloadTest, SmallAndEmptyFilesTakeFewerConnections) {
    test::Vsftpd server;
    ASSERT_TRUE(server.Start());
    struct Case {
        std::size_t size;
        std::size_t connections;
    };
    for (const Case& c : {Case{0, 1}, Case{50000, 1}, Case{150000, 2}}) {
        SCOPED_TRACE(c.size);
        const std::string name = "s" + std::to_string(c.size);
        const std::string bytes = test::RandomBytes(c.size, 15);
        test::WriteWholeFile(server.AnonRoot() / name, bytes);
        FreshPartialFolder();
        const std::size_t before = LoggedCommands(server.Log(), "RETR").size();
        const DownloadSetup setup = Setup(server.Url("/" + name), 8);
        EXPECT_EQ(RunDownload(setup).reason, kDownloadComplete);
        EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == bytes);
        EXPECT_EQ(LoggedCommands(server.Log(), "RETR").size() - before, c.connections);
    }
}

// A session is kept for the next download only by a download that is alone on its host and
// uses one connection.
TEST_F(FtpDownloadTest, ALoneOneConnectionDownloadLeavesItsSessionToTheNext) {
    test::Vsftpd server;
    ASSERT_TRUE(server.Start());
    const std::string first = test::RandomBytes(kMiB, 22);
    const std::string second = test::RandomBytes(kMiB / 2, 23);
    test::WriteWholeFile(server.AnonRoot() / "first.bin", first);
    test::WriteWholeFile(server.AnonRoot() / "second.bin", second);
    const Url host = *Url::Parse(server.Url("/"));

    IncrementHostCountForURL(host);  // as the starter counts each running download
    for (const auto& [name, bytes] : {std::pair{"/first.bin", &first}, {"/second.bin", &second}}) {
        FreshPartialFolder();
        const DownloadSetup setup = Setup(server.Url(name), 1);
        EXPECT_EQ(RunDownload(setup).reason, kDownloadComplete);
        EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == *bytes);
    }
    EXPECT_EQ(CountLogLines(server.Log(), "OK LOGIN"), 1u);

    IncrementHostCountForURL(host);  // another transfer on the same host
    FreshPartialFolder();
    const DownloadSetup shared = Setup(server.Url("/first.bin"), 1);
    EXPECT_EQ(RunDownload(shared).reason, kDownloadComplete);
    EXPECT_EQ(CountLogLines(server.Log(), "OK LOGIN"), 2u);
    DecrementHostCountForURL(host);
    DecrementHostCountForURL(host);
}

TEST_F(FtpDownloadTest, ResumeAsksOnlyForTheMissingBytes) {
    const std::string bytes = test::RandomBytes(3 * kMiB, 12);
    const std::int64_t kept = kMiB + 4321;
    for (const bool sizeKnown : {true, false}) {
        SCOPED_TRACE(sizeKnown);
        test::Vsftpd server;
        ASSERT_TRUE(server.Start());
        test::WriteWholeFile(server.AnonRoot() / "r.bin", bytes);
        FreshPartialFolder();
        DownloadSetup setup = Setup(server.Url("/r.bin"), 4);
        setup.fileSize = sizeKnown ? static_cast<std::int64_t>(bytes.size()) : 0;
        Prepare(setup, bytes.substr(0, kept));

        EXPECT_EQ(RunDownload(setup).reason, kDownloadComplete);
        EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == bytes);
        // Every retrieval resumed inside the missing part.
        const auto rests = LoggedCommands(server.Log(), "REST");
        EXPECT_EQ(rests.size(), LoggedCommands(server.Log(), "RETR").size());
        ASSERT_FALSE(rests.empty());
        std::vector<std::int64_t> offsets;
        for (const std::string& offset : rests)
            offsets.push_back(std::stoll(offset));
        EXPECT_EQ(*std::min_element(offsets.begin(), offsets.end()), kept);
    }
}

TEST_F(FtpDownloadTest, ARefusedResumeStartsOverFromByteZeroOnOneStream) {
    test::Vsftpd server;
    test::Vsftpd::Options options;
    options.extraConfig = "cmds_denied=REST\n";
    ASSERT_TRUE(server.Start(options));
    const std::string bytes = test::RandomBytes(3 * kMiB, 13);
    test::WriteWholeFile(server.AnonRoot() / "n.bin", bytes);

    DownloadSetup setup = Setup(server.Url("/n.bin"), 4);
    setup.fileSize = static_cast<std::int64_t>(bytes.size());
    // What the block map calls finished is not the file: only a fetch from byte 0 mends it.
    Prepare(setup, std::string(kMiB, 'x'));

    const Outcome outcome = RunDownload(setup);
    EXPECT_EQ(outcome.reason, kDownloadComplete);
    EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == bytes);
    ASSERT_EQ(outcome.mirrors.size(), 1u);
    EXPECT_TRUE(MirrorFlag(outcome.mirrors[0], kMirrorNoRestartsKey));
    // Only the ranged connections of the start were made (each asked for its offset); the one
    // kept went on from byte 0, and no other connection followed.
    const auto rests = LoggedCommands(server.Log(), "REST");
    EXPECT_GE(rests.size(), 2u);
    EXPECT_EQ(LoggedCommands(server.Log(), "RETR").size(), rests.size());
}

TEST_F(FtpDownloadTest, LocalUserLogsInWithTheTasksTheUrlsOrTheSavedCredentials) {
    test::Vsftpd server;
    test::Vsftpd::Options options;
    options.virtualUser = true;
    ASSERT_TRUE(server.Start(options));
    const std::string bytes = test::RandomBytes(150000, 14);
    test::WriteWholeFile(server.UserRoot() / "u.bin", bytes);
    const std::string user = server.UserName();
    const std::string password = server.UserPassword();
    const std::string authority = "127.0.0.1:" + std::to_string(server.Port());

    enum class Given { kTask, kUrl, kSaved };
    for (const Given given : {Given::kTask, Given::kUrl, Given::kSaved}) {
        SCOPED_TRACE(static_cast<int>(given));
        FreshPartialFolder();
        DownloadSetup setup = Setup(
            given == Given::kUrl ? "ftp://" + user + ":" + password + "@" + authority + "/u.bin"
                                 : server.Url("/u.bin"),
            4);
        if (given == Given::kTask) {
            setup.user = user;
            setup.password = password;
        }
        gSavedPasswords.With([&](SavedPasswordTable& saved) {
            saved.entries.clear();
            if (given == Given::kSaved)
                saved.entries.push_back(*SavedPassword::Make(authority, user, password, "ftp"));
        });
        EXPECT_EQ(RunDownload(setup).reason, kDownloadComplete);
        EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == bytes);
    }
    gSavedPasswords.Lock()->entries.clear();
}

TEST_F(FtpDownloadTest, AWrongPasswordFailsAtOnce) {
    test::Vsftpd server;
    test::Vsftpd::Options options;
    options.virtualUser = true;
    ASSERT_TRUE(server.Start(options));
    test::WriteWholeFile(server.UserRoot() / "u.bin", "data");
    // No retry would ever log in: the first refusal ends the download.
    DownloadSetup wrong = Setup(server.Url("/u.bin"));
    wrong.user = server.UserName();
    wrong.password = "not-" + server.UserPassword();
    const Outcome refused = RunDownload(wrong);
    EXPECT_EQ(refused.reason, kDownloadFailed);
    EXPECT_EQ(refused.errorCode, FtpError(530));
    EXPECT_EQ(refused.errorMessage.substr(0, 4), "530 ");
}

TEST_F(FtpDownloadTest, AMissingFileFailsWithoutRetrying) {
    test::Vsftpd server;
    ASSERT_TRUE(server.Start());
    const Outcome outcome = RunDownload(Setup(server.Url("/absent.bin")));
    EXPECT_EQ(outcome.reason, kDownloadFailed);
    EXPECT_EQ(outcome.errorCode, FtpError(550));
    EXPECT_EQ(LoggedCommands(server.Log(), "RETR").size(), 1u);
}

// ---- the decisions, without a server

TEST(FtpStreamDecisions, TheOffsetTheServerUsed) {
    const CloseReasons fromZero = CloseReason::kKeepFromZero | CloseReason::kRangeNotHonoured;
    const CloseReasons goOn;
    struct Case {
        std::optional<std::uint64_t> used;
        std::int64_t location;
        CloseReasons reasons;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, 0, goOn},            // no offset asked, none reported
             {std::nullopt, 1000000, fromZero},  // refused: the data starts at 0
             {0, 1000000, fromZero},
             {1000000, 1000000, goOn},
             {999999, 1000000, CloseReason::kRangeNotHonoured},
         }) {
        EXPECT_EQ(FTPOffsetReasons(c.used, c.location), c.reasons) << c.location;
    }
}

TEST(FtpStreamDecisions, ReasonsByErrorAndReplyCode) {
    using net::ErrorDomain;
    struct Case {
        net::StreamError error;
        std::int64_t location;
        bool responseSeen;
        bool reachable;
        CloseReasons reasons;
        int maxStreamsAfter;
    };
    const CloseReasons fatal = CloseReason::kError | CloseReason::kFatal;
    const CloseReasons longRetry = CloseReason::kError | CloseReason::kLongRetry;
    const CloseReasons notHonoured = CloseReason::kError | CloseReason::kRangeNotHonoured;
    for (const Case& c : std::vector<Case>{
             {net::PosixError(ECONNREFUSED), 0, false, true, longRetry, 8},
             {net::PosixError(ENETDOWN), 0, false, true, longRetry, 8},
             {net::PosixError(ETIMEDOUT), 0, false, true, CloseReason::kError, 8},
             {{ErrorDomain::kNetDB, -2}, 0, false, true, fatal, 8},
             {{ErrorDomain::kNetDB, -2}, 0, false, false, CloseReason::kError, 8},
             {{ErrorDomain::kFTP, 503}, 0, false, true, longRetry, 1},
             {{ErrorDomain::kFTP, 421}, 0, false, true, longRetry, 1},
             {{ErrorDomain::kFTP, 451}, 500000, false, true, notHonoured, 8},
             {{ErrorDomain::kFTP, 500}, 500000, false, true, notHonoured, 8},
             {{ErrorDomain::kFTP, 504}, 500000, false, true, notHonoured, 8},
             {{ErrorDomain::kFTP, 550}, 0, false, true, fatal, 8},
             {{ErrorDomain::kFTP, 550}, 500000, true, true, fatal, 8},
             {{ErrorDomain::kFTP, 550}, 500000, false, true, notHonoured, 8},
             {{ErrorDomain::kFTP, 530}, 0, false, true, fatal, 8},
             {{ErrorDomain::kFTP, net::kFtpConnectionLost}, 0, false, true, CloseReason::kError, 8},
             {{ErrorDomain::kSSL, -9807}, 0, false, true, CloseReason::kError, 8},
         }) {
        SCOPED_TRACE(net::DescribeStreamError(c.error) + " at " + std::to_string(c.location));
        DownloadTask task;
        task.maxStreams = 8;
        task.openStreams = 1;
        task.isNetworkReachable = [&] { return c.reachable; };
        DownloadStream stream;
        stream.task = &task;
        stream.validate = true;
        stream.range = {c.location, -1};
        stream.responseSeen = c.responseSeen;
        stream.error = c.error;
        EXPECT_EQ(FTPErrorReasons(stream), c.reasons);
        EXPECT_EQ(task.maxStreams, c.maxStreamsAfter);
        EXPECT_EQ(task.openStreams, 1);  // CloseStream alone takes the stream away
    }
}

TEST(FtpStreamDecisions, A530BesideLoggedInConnectionsIsASessionLimit) {
    DownloadTask task;
    task.maxStreams = 8;
    task.openStreams = 3;
    DownloadStream stream;
    stream.task = &task;
    stream.error = {net::ErrorDomain::kFTP, 530};
    EXPECT_EQ(FTPErrorReasons(stream), CloseReason::kError | CloseReason::kLongRetry);
    EXPECT_EQ(task.maxStreams, 1);
}

TEST(FtpStreamDecisions, CompletenessOfTheDownload) {
    struct Case {
        BlockMap ranges;
        std::int64_t fileSize;
        bool failed;
        bool requireSize;
        bool complete;
    };
    for (const Case& c : std::vector<Case>{
             {{{0, 5000}}, 5000, false, true, true},
             {{{0, 5000}}, 6000, false, false, false},
             {{{0, 5000}}, -1, false, false, true},
             {{{0, 5000}}, -1, false, true, false},
             {{{0, 5000}}, 0, false, false, true},
             {{{0, 2000}, {3000, 2000}}, 5000, false, false, false},
             {{{1, 5000}}, 5000, false, false, false},
             {{{0, 5000}}, 5000, true, false, false},
             {{{0, 0}}, -1, false, false, false},
             {{}, -1, false, false, false},
         }) {
        DownloadTask task;
        task.ranges = c.ranges;
        task.fileSize = c.fileSize;
        task.failed = c.failed;
        EXPECT_EQ(IsDownloadComplete(task, c.requireSize), c.complete)
            << c.ranges.size() << " ranges, size " << c.fileSize;
    }
    // A file announced as empty is complete without any range; one of unknown size is not.
    DownloadTask empty;
    EXPECT_FALSE(IsDownloadComplete(empty, false));
    empty.announcedEmpty = true;
    EXPECT_TRUE(IsDownloadComplete(empty, true));
}

TEST(FtpStreamDecisions, CredentialsBelongToTheirHost) {
    gSavedPasswords.Lock()->entries = {
        *SavedPassword::Make("a.example:21", "sam", "saved", "ftp"),
        *SavedPassword::Make("a.example:80", "web", "other", "http")};
    struct Case {
        std::string url;
        std::optional<std::string> taskUser;
        std::string origin;  // what the task's credentials were given for
        std::string user;
        std::string password;
    };
    for (const Case& c : std::vector<Case>{
             {"ftp://a.example/f", "tu", "ftp://a.example/f", "tu", "tp"},
             {"ftp://u%40x:p%3A@a.example/f", std::nullopt, "", "u@x", "p:"},
             {"ftp://u:p@a.example/f", "tu", "ftp://b.example/f", "u", "p"},
             {"ftp://a.example/f", "tu", "ftp://b.example/f", "sam", "saved"},
             {"ftp://a.example:21/f", std::nullopt, "", "sam", "saved"},
             {"ftp://sam@a.example/f", std::nullopt, "", "sam", "saved"},
             {"ftp://bob@a.example/f", std::nullopt, "", "bob", ""},
             {"ftp://a.example:2121/f", std::nullopt, "", "anonymous", "guest@example.com"},
             {"ftp://b.example/f", std::nullopt, "", "anonymous", "guest@example.com"},
         }) {
        SCOPED_TRACE(c.url);
        DownloadTask task;
        task.anonFtpPassword = "guest@example.com";
        task.mirrors = {Mirror{*Url::Parse(c.url), {}}};
        if (c.taskUser) {
            task.user = c.taskUser;
            task.password = "tp";
            task.credentialOrigins = {*Url::Parse(c.origin)};
        }
        const net::Credentials chosen = ChooseFTPCredentials(task, 0);
        EXPECT_EQ(chosen.user, c.user);
        EXPECT_EQ(chosen.password, c.password);
    }
    gSavedPasswords.Lock()->entries.clear();
}

}  // namespace
}  // namespace zl
