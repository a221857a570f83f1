// The engine against a loopback server that stages one fault exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "queue/download_task.h"
#include "queue/stream_scheduling.h"
#include "tests/queue/task_runner.h"
#include "tests/support/files.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using net::test::ScriptedConnection;
using net::test::ScriptedServer;
using test::RandomBytes;
using test::ReadWholeFile;

constexpr const char* kDate = "Wed, 01 Jan 2025 00:00:00 GMT";
constexpr const char* kNewDate = "Thu, 02 Jan 2025 00:00:00 GMT";

// The first byte a request head asks for; 0 without "Range".
std::int64_t RangeStart(const std::string& head) {
    const auto at = head.find("\r\nRange: bytes=");
    return at == std::string::npos ? 0 : std::stoll(head.substr(at + 15));
}

bool HasField(const std::string& head, const std::string& name) {
    return head.find("\r\n" + name + ":") != std::string::npos;
}

std::string WholeAnswer(const std::string& body, const std::string& lastModified = kDate) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nLast-Modified: " + lastModified + "\r\nAccept-Ranges: bytes\r\n\r\n" + body;
}

// 206 from the asked byte, or 200 for a request without "Range".
std::string RangedAnswer(const std::string& head, const std::string& body) {
    const std::int64_t start = RangeStart(head);
    if (start == 0)
        return WholeAnswer(body);
    const std::string rest = body.substr(static_cast<std::size_t>(start));
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(rest.size()) +
           "\r\nContent-Range: bytes " + std::to_string(start) + "-" +
           std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
           "\r\nLast-Modified: " + std::string(kDate) + "\r\n\r\n" + rest;
}

// The system settings of an HTTP proxy at 127.0.0.1:`port`.
Dictionary ProxyAt(std::uint16_t port) {
    Dictionary proxies;
    proxies.insert_or_assign(kProxiesHTTPEnable, Value::Int32(1));
    proxies.insert_or_assign(kProxiesHTTPProxy, Value::String("127.0.0.1"));
    proxies.insert_or_assign(kProxiesHTTPPort, Value::Int32(port));
    return proxies;
}

class ScriptedDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        partial = test::SandboxRoot() / info->test_suite_name() / info->name() / "x.partial";
        fs::remove_all(partial);
        fs::create_directories(partial);
    }
    ~ScriptedDownload() override {
        for (int fd : held)
            ::close(fd);
    }
    DownloadSetup Setup(std::uint16_t port, const std::string& path = "/f.bin") {
        return test::DownloadSetupBuilder("http://127.0.0.1:" + std::to_string(port) + path,
                                          partial)
            .KeepingItsName()
            .Fast()
            .Build();
    }
    // The first `count` bytes of `onDisk` as a finished range of an earlier run.
    void Resume(DownloadSetup& setup, const std::string& onDisk, std::size_t count) {
        std::ofstream(setup.dataFile, std::ios::binary) << onDisk.substr(0, count);
        std::ofstream(setup.infoFile) << "0," << count << "\n";
        setup.fileSize = static_cast<std::int64_t>(onDisk.size());
        setup.mirrors[0].attributes.insert_or_assign(std::string(kMirrorDateStringKey),
                                                     Value::String(kDate));
    }

  public:
    // Keeps a connection open after its script returned: the peer sees a silent server.
    void Hold(ScriptedConnection& connection) {
        std::lock_guard lock(mutex);
        held.push_back(::dup(connection.Fd()));
    }

  protected:
    fs::path partial;
    std::mutex mutex;
    std::vector<int> held;
};

// Faults the download recovers from; each row ends with the whole file, fetched without
// mixing versions and without fetching finished bytes again.
struct RecoveryCase {
    const char* name;
    std::size_t resumeFrom;   // bytes finished by an earlier run; 0 for a fresh download
    bool olderVersionOnDisk;  // those bytes came from a version the server has replaced
    // The answer to request `index` (the head just read), given the file; may hold the line.
    std::function<void(ScriptedDownload&, ScriptedConnection&, int index, const std::string& head,
                       const std::string& body)>
        answer;
    // Checks of the request heads the server read.
    std::function<void(const std::vector<std::string>& heads)> check;
};

void PrintTo(const RecoveryCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kOldBody = RandomBytes(60000, 99);

const RecoveryCase kRecoveryCases[] = {
    {"WholeAnswerToARangeRetriesWithoutIfRangeThenKeepsTheWholeBody", 20000, false,
     [](auto&, ScriptedConnection& c, int, const std::string&, const std::string& body) {
         c.Send(WholeAnswer(body));
     },
     [](const std::vector<std::string>& heads) {
         ASSERT_EQ(heads.size(), 2u);
         EXPECT_EQ(RangeStart(heads[0]), 20000);
         EXPECT_TRUE(HasField(heads[0], "If-Range"));
         // The quick retry asks again without the date validator.
         EXPECT_EQ(RangeStart(heads[1]), 20000);
         EXPECT_FALSE(HasField(heads[1], "If-Range"));
     }},
    {"AChangedFileIsFetchedAgainFromByteZero", 20000, true,
     [](auto&, ScriptedConnection& c, int, const std::string&, const std::string& body) {
         c.Send(WholeAnswer(body, kNewDate));
     },
     [](const std::vector<std::string>& heads) {
         ASSERT_EQ(heads.size(), 1u);
         EXPECT_TRUE(HasField(heads[0], "If-Range"));
     }},
    {"AMismatchedContentRangeFallsBackToOneStreamFromZero", 20000, false,
     [](auto&, ScriptedConnection& c, int index, const std::string& head, const std::string& body) {
         if (index == 0) {
             c.Send(
                 "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 500-59999/60000\r\n"
                 "Content-Length: 59500\r\n\r\n" +
                 body.substr(500));
             return;
         }
         c.Send(RangedAnswer(head, body));
     },
     [](const std::vector<std::string>& heads) {
         ASSERT_EQ(heads.size(), 2u);
         EXPECT_EQ(RangeStart(heads[0]), 20000);
         EXPECT_FALSE(HasField(heads[1], "Range"));
     }},
    {"ABusyServerIsAskedAgainLater", 0, false,
     [](auto&, ScriptedConnection& c, int index, const std::string& head, const std::string& body) {
         if (index == 0) {
             c.Send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
             return;
         }
         c.Send(RangedAnswer(head, body));
     },
     [](const std::vector<std::string>& heads) { EXPECT_EQ(heads.size(), 2u); }},
    {"AStalledStreamTimesOutAndResumesWhereItStopped", 0, false,
     [](ScriptedDownload& test, ScriptedConnection& c, int index, const std::string& head,
        const std::string& body) {
         if (index == 0) {
             const std::string answer = WholeAnswer(body);
             c.Send(answer.substr(0, answer.size() - body.size() + 25000));
             test.Hold(c);
             return;
         }
         c.Send(RangedAnswer(head, body));
     },
     [](const std::vector<std::string>& heads) {
         ASSERT_EQ(heads.size(), 2u);
         EXPECT_EQ(RangeStart(heads[1]), 25000);  // nothing fetched twice
     }},
};

class Recovery : public ScriptedDownload, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, EndsWithTheWholeFile) {
    const RecoveryCase& c = GetParam();
    const std::string body = RandomBytes(60000, 1);
    ScriptedServer server([&](ScriptedConnection& connection, int index) {
        const std::string head = connection.ReadHead();
        if (!head.empty())
            c.answer(*this, connection, index, head, body);
    });
    DownloadSetup setup = Setup(server.Port());
    if (c.resumeFrom > 0)
        Resume(setup, c.olderVersionOnDisk ? kOldBody : body, c.resumeFrom);
    const test::TaskRun run = test::RunTask(setup);
    EXPECT_EQ(run.reason, kDownloadComplete) << ::testing::PrintToString(server.Heads());
    EXPECT_EQ(ReadWholeFile(setup.dataFile), body);
    c.check(server.Heads());
}

INSTANTIATE_TEST_SUITE_P(Faults, Recovery, ::testing::ValuesIn(kRecoveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that announces a size, breaks off after a few bytes and then refuses the file: space
// is reserved only for a size the answer's own body runs to, a part is never taken for the whole
// file, and the space beyond the data goes back as soon as the answer breaks off, while the
// download still goes on, not only once it fails.
TEST_F(ScriptedDownload, AnAnnouncedSizeReservesNoSpaceBeyondTheData) {
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        bool reserves;
    };
    const Case cases[] = {
        {"a part of one byte of a huge file",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/400000000000\r\n"
         "Content-Length: 1\r\n\r\n",
         "x", false},
        {"a whole file of 40 MB", "HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\n\r\n",
         std::string(1000, 'y'), true},
        {"100 bytes claiming 90 MiB", "HTTP/1.1 200 OK\r\nContent-Length: 94371840\r\n\r\n",
         std::string(100, 'z'), true},
    };
    const auto reserved = [](const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? std::int64_t{st.st_blocks} * 512 : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(partial);
        fs::create_directories(partial);
        std::atomic<bool> measured{false};
        std::atomic<bool> released{false};
        ScriptedServer server([&](ScriptedConnection& connection, int index) {
            if (connection.ReadHead().empty())
                return;
            if (index == 0) {
                // The answer breaks off only once the reservation has been measured.
                connection.Send(c.head + c.body);
                test::WaitUntil([&] { return measured.load(); });
                return;
            }
            // Nothing else ends before the space has been seen given back.
            test::WaitUntil([&] { return released.load(); });
            connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        });
        const DownloadSetup setup = Setup(server.Port());
        std::int64_t reservedWhenValidated = -1;
        auto givenBackWhileRunning = std::async(std::launch::async, [&] {
            test::WaitUntil([&] { return measured.load(); });
            const bool givenBack =
                test::WaitUntil([&] { return reserved(setup.dataFile) <= 65536; });
            released = true;
            return givenBack;
        });
        const test::TaskRun run = test::RunTask(setup, [&](const Event& event, test::TaskRun&) {
            if (event.Kind() == kDownloadEventValidated && !measured) {
                reservedWhenValidated = reserved(setup.dataFile);
                measured = true;
            }
        });
        EXPECT_TRUE(givenBackWhileRunning.get());
        EXPECT_EQ(run.reason, kDownloadFailed);
        EXPECT_EQ(reservedWhenValidated >= 40000000, c.reserves) << reservedWhenValidated;
        EXPECT_LE(reserved(setup.dataFile), 65536);
        EXPECT_EQ(ReadWholeFile(setup.dataFile), c.body);
    }
}

// A download that keeps trying tells its transfer log why, once for each new reason rather than
// at every try.
TEST_F(ScriptedDownload, ADownloadThatKeepsTryingSaysWhyOnce) {
    const std::string body = RandomBytes(100000, 5);
    struct Case {
        const char* name;
        ScriptedServer::Script script;  // none: nothing listens
        std::string reason;
    };
    const Case cases[] = {
        {"nothing listens", nullptr, "ECONNREFUSED"},
        {"every answer breaks off",
         [&](ScriptedConnection& connection, int) {
             const std::string head = connection.ReadHead();
             const std::string answer = RangedAnswer(head, body);
             connection.Send(answer.substr(0, answer.find("\r\n\r\n") + 4 + 10));
         },
         "HTTP -4"},
        {"every answer stalls",
         [&](ScriptedConnection& connection, int) {
             connection.Send(RangedAnswer(connection.ReadHead(), body).substr(0, 200));
             Hold(connection);
         },
         "ETIMEDOUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(partial);
        fs::create_directories(partial);
        std::optional<ScriptedServer> server;
        if (c.script)
            server.emplace(c.script);
        DownloadSetup setup = Setup(server ? server->Port() : test::FreeLoopbackPort());
        setup.cancel = DownloadCancel::Create();
        const auto linesStarting = [](const test::TaskRun& run, std::string_view start) {
            return std::count_if(run.logLines.begin(), run.logLines.end(),
                                 [&](const std::string& line) { return line.starts_with(start); });
        };
        const test::TaskRun run = test::RunTask(setup, [&](const Event&, test::TaskRun& run) {
            if (linesStarting(run, "GET ") >= 4)
                setup.cancel->Signal();
        });
        EXPECT_GE(linesStarting(run, "GET "), 4);
        EXPECT_EQ(linesStarting(run, "The connection failed ("), 1);
        for (const std::string& line : run.logLines) {
            if (line.starts_with("The connection failed (")) {
                EXPECT_NE(line.find(c.reason), std::string::npos) << line;
            }
        }
    }
}

// A redirect that leads back to itself: the chain stops after 20, and the mirror is dead.
TEST_F(ScriptedDownload, ARedirectLoopEndsTheMirror) {
    ScriptedServer server([&](ScriptedConnection& connection, int) {
        if (!connection.ReadHead().empty())
            connection.Send("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
    });
    const DownloadSetup setup = Setup(server.Port());
    const test::TaskRun run = test::RunTask(setup);
    EXPECT_EQ(run.reason, kDownloadFailed);
    EXPECT_EQ(server.Heads().size(), 21u);
    ASSERT_EQ(run.mirrors.size(), 1u);
    EXPECT_TRUE(MirrorFlag(run.mirrors[0], kMirrorFatalErrorKey));
}

TEST_F(ScriptedDownload, ADigestChallengeIsAnsweredOnce) {
    const std::string body = RandomBytes(5000, 2);
    for (const bool serverAccepts : {true, false}) {
        SCOPED_TRACE(serverAccepts);
        ScriptedServer server([&](ScriptedConnection& connection, int index) {
            if (connection.ReadHead().empty())
                return;
            if (index == 0 || !serverAccepts) {
                connection.Send(
                    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
                    "nonce=\"abc\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            connection.Send(WholeAnswer(body));
        });
        fs::remove_all(partial);
        fs::create_directories(partial);
        DownloadSetup setup = Setup(server.Port());
        setup.elementFlags.Set(ElementFlag::kNoPreemptiveBasic);
        setup.user = "u";
        setup.password = "secret";
        const test::TaskRun run = test::RunTask(setup);
        const auto heads = server.Heads();
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_FALSE(HasField(heads[0], "Authorization"));
        EXPECT_NE(heads[1].find("Authorization: Digest username=\"u\""), std::string::npos);
        EXPECT_EQ(heads[1].find("secret"), std::string::npos);
        if (serverAccepts) {
            EXPECT_EQ(run.reason, kDownloadComplete);
            EXPECT_EQ(ReadWholeFile(setup.dataFile), body);
        } else {
            EXPECT_EQ(run.reason, kDownloadFailed);
        }
        // The transfer log never shows the password or the answer.
        for (const std::string& line : run.logLines) {
            EXPECT_EQ(line.find("secret"), std::string::npos);
            EXPECT_EQ(line.find("nc="), std::string::npos) << line;
        }
    }
}

// A proxy that asks for a log-in gets the HTTP proxy's credentials on the next request, and
// the origin's own credentials never.
TEST_F(ScriptedDownload, AProxyChallengeIsAnsweredWithTheProxyLogIn) {
    const std::string body = RandomBytes(3000, 3);
    ScriptedServer proxy([&](ScriptedConnection& connection, int index) {
        if (connection.ReadHead().empty())
            return;
        if (index == 0) {
            connection.Send(
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        connection.Send(WholeAnswer(body));
    });
    DownloadSetup setup = Setup(1, "/f.bin");  // never connected to: the proxy answers
    setup.copyProxies = [port = proxy.Port()] { return ProxyAt(port); };
    setup.httpProxyCredentials = [] { return ProxyCredentials{"pu", "pp"}; };
    const test::TaskRun run = test::RunTask(setup);
    EXPECT_EQ(run.reason, kDownloadComplete);
    EXPECT_EQ(ReadWholeFile(setup.dataFile), body);
    const auto heads = proxy.Heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_TRUE(heads[0].starts_with("GET http://127.0.0.1:1/f.bin HTTP/1.1\r\n"));
    EXPECT_FALSE(HasField(heads[0], "Proxy-Authorization"));
    EXPECT_NE(heads[1].find("Proxy-Authorization: Basic cHU6cHA="), std::string::npos);
}

TEST_F(ScriptedDownload, ASecondProxyChallengeEndsTheMirror) {
    ScriptedServer proxy([&](ScriptedConnection& connection, int) {
        if (!connection.ReadHead().empty())
            connection.Send(
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
    });
    DownloadSetup setup = Setup(1, "/f.bin");
    setup.copyProxies = [port = proxy.Port()] { return ProxyAt(port); };
    setup.httpProxyCredentials = [] { return ProxyCredentials{"pu", "wrong"}; };
    EXPECT_EQ(test::RunTask(setup).reason, kDownloadFailed);
    EXPECT_EQ(proxy.Heads().size(), 2u);
}

}  // namespace
}  // namespace zl
