/*
 * Tests that FTP control connections are kept and used again between streams. The first part runs
 * whole streams against ConcurrentFtp and reads the outcome from its counts: one connection means
 * reuse, two mean that a fresh one was made. The second part calls the store directly with socket
 * pairs, where the far end shows whether the store has closed the near one. The store is shared by
 * the whole process, so both parts empty it after use, through the destructor of ConcurrentFtp or
 * through TearDown.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/net/ftp_kept_connections.h"
#include "tests/platform/net/fake_ftp.h"
#include "tests/support/pull_reader.h"
#include "tests/support/wait_until.h"

namespace zl::net::test {
namespace {

using namespace std::chrono_literals;

// Must equal the default file of FakeFtp, which the streams below download.
const std::string kFile = "0123456789abcdefghij";

FtpStreamOptions Persistent(std::optional<Credentials> credentials = std::nullopt) {
    FtpStreamOptions options;
    options.persistentConnection = true;
    options.credentials = std::move(credentials);
    return options;
}

// Runs one stream to its end or error; the reader keeps what it saw.
std::unique_ptr<FtpReader> Fetch(const std::string& url, FtpStreamOptions options) {
    auto reader = std::make_unique<FtpReader>(url, std::move(options));
    // A stream that ends in an error also counts as having run; the tests of failed transfers rely
    // on that and look at the events themselves.
    EXPECT_TRUE(reader->Run()) << url;
    return reader;
}

// Also checks that opening is reported once and before anything else, so a connection replaced
// behind the scenes does not show up as a second opening.
void ExpectWhole(const FtpReader& reader, const std::string& data) {
    EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
    EXPECT_EQ(reader.data, data);
    EXPECT_EQ(std::count(reader.events.begin(), reader.events.end(), StreamEvent::kOpenCompleted),
              1);
    EXPECT_EQ(reader.events.front(), StreamEvent::kOpenCompleted);
}

TEST(FtpKeptConnectionTest, StreamsInARowShareOneLogIn) {
    ConcurrentFtp ftp({});
    ExpectWhole(*Fetch(ftp.Url("/pub/"), Persistent()),
                "-rw-r--r-- 1 0 0 20 Jan 01  2020 f.txt\r\n");
    ExpectWhole(*Fetch(ftp.Url("/pub/f.txt"), Persistent()), kFile);
    // The next one on a download task's own thread and loop, from an offset.
    std::thread([&] {
        FtpStreamOptions options = Persistent();
        // Of the 20 bytes, those from 15 on are left: "fghij".
        options.transferOffset = 15;
        const auto reader = Fetch(ftp.Url("/pub/f.txt"), options);
        ExpectWhole(*reader, "fghij");
        EXPECT_EQ(reader->offsetAtFirstData, 15u);
    }).join();
    EXPECT_EQ(ftp.Connections(), 1);
    EXPECT_EQ(ftp.CountOf("USER"), 1);
    EXPECT_EQ(ftp.CountOf("PASS"), 1);
    // The log-in happens once, but TYPE is sent anew for each of the three streams.
    EXPECT_EQ(ftp.CountOf("TYPE"), 3);
}

TEST(FtpKeptConnectionTest, NothingIsKeptWithoutTheOptionOrALifetime) {
    FtpStreamOptions noLifetime = Persistent();
    noLifetime.keptConnectionLifetime = 0s;
    // Only the first stream is held back from keeping its connection. The second would take a kept
    // one if there were any, so two connections prove that there was none.
    for (const auto& options : {FtpStreamOptions{}, noLifetime}) {
        ConcurrentFtp ftp({});
        ExpectWhole(*Fetch(ftp.Url("/f"), options), kFile);
        ExpectWhole(*Fetch(ftp.Url("/f"), Persistent()), kFile);
        EXPECT_EQ(ftp.Connections(), 2);
        EXPECT_EQ(ftp.CountOf("USER"), 2);
    }
}

TEST(FtpKeptConnectionTest, OnlyTheSameSessionTakesAKeptConnection) {
    const Credentials mine{"me", "secret"};
    struct Case {
        const char* name;
        std::string server;  // through the fake as a proxy when set
        std::optional<Credentials> credentials;
    };
    const Case first{"first", "", mine};
    const Case others[] = {
        {"another user", "", Credentials{"you", "secret"}},
        {"another password", "", Credentials{"me", "guess"}},
        {"another server, through this one as a proxy", "other.example", mine},
    };
    for (const Case& other : others) {
        SCOPED_TRACE(other.name);
        ConcurrentFtp ftp({});
        const auto fetch = [&](const Case& c) {
            FtpStreamOptions options = Persistent(c.credentials);
            std::string url = ftp.Url("/f");
            // As a proxy the fake is reached at the same address and port as before, while the URL
            // names another server. The session must therefore be told apart by server, not by
            // where the socket leads.
            if (!c.server.empty()) {
                options.proxy = ProxyServer{"127.0.0.1", ftp.Port()};
                url = "ftp://" + c.server + "/f";
            }
            ExpectWhole(*Fetch(url, options), kFile);
        };
        fetch(first);
        fetch(other);
        EXPECT_EQ(ftp.Connections(), 2);
        // The first session is still kept for its own.
        fetch(first);
        EXPECT_EQ(ftp.Connections(), 2);
    }
}

TEST(FtpKeptConnectionTest, ADeadKeptConnectionIsReplacedUnseen) {
    struct Case {
        const char* name;
        bool whileIdle;  // else at the next command
        std::function<void(ScriptedConnection&)> action;
    } cases[] = {
        {"closed", true, [](ScriptedConnection& c) { c = ScriptedConnection(-1); }},
        {"421 while idle", true, [](ScriptedConnection& c) { c.Send("421 Timeout.\r\n"); }},
        {"421 to the next command", false,
         [](ScriptedConnection& c) {
             // Reads the next command before answering 421, so the client finds out only after it
             // has started to use the connection.
             c.ReadLine();
             c.Send("421 Timeout.\r\n");
             c = ScriptedConnection(-1);
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // `transferred` limits the action to the first transfer, `go` holds it back until the
        // first stream is finished, and `acted` tells the test that the connection is dead.
        std::atomic<bool> transferred = false, go = false, acted = false;
        FakeFtp fake;
        fake.afterTransfer = [&](ScriptedConnection& c) {
            // exchange() returns the old value: false for the first transfer, which goes on, and
            // true for later ones on the replacement connection, which return.
            if (transferred.exchange(true)) {
                return;
            }
            if (test.whileIdle) {
                zl::test::WaitUntil([&] { return go.load(); });
            }
            test.action(c);
            acted = true;
        };
        ConcurrentFtp ftp(fake);
        ExpectWhole(*Fetch(ftp.Url("/f"), Persistent()), kFile);
        go = true;
        // Only the idle cases can be awaited here. In the other one the action is waiting for a
        // command that the second stream has yet to send.
        if (test.whileIdle) {
            ASSERT_TRUE(zl::test::WaitUntil([&] { return acted.load(); }));
        }
        const auto second = Fetch(ftp.Url("/f"), Persistent());
        ExpectWhole(*second, kFile);
        // The last reply is that of the replacement's transfer; the 421 is not left showing.
        EXPECT_EQ(second->stream->LastReply(), "226 done");
        EXPECT_EQ(ftp.Connections(), 2);
        EXPECT_EQ(ftp.CountOf("USER"), 2);
    }
}

TEST(FtpKeptConnectionTest, NoConnectionIsKeptAfterAFailureOrAClose) {
    std::string longListing;
    while (longListing.size() < 300000) {
        longListing += "-rw-r--r-- 1 0 0 20 Jan 01  2020 some-file-name.txt\r\n";
    }
    FtpStreamOptions smallCap = Persistent();
    // Far below the 300000 bytes of the listing, so the stream gives up while data is still
    // coming.
    smallCap.maxListingBytes = 1000;
    const struct Case {
        const char* name;
        FakeFtp fake;
        std::string path;
        FtpStreamOptions options;
    } cases[] = {
        {"missing file", {.retrReply = "550 No such file\r\n"}, "/f", Persistent()},
        {"cut transfer", {.dataLimit = 5, .transferEnd = "426 aborted\r\n"}, "/f", Persistent()},
        {"listing over its cap", {.listing = longListing}, "/pub/", smallCap},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ConcurrentFtp ftp(test.fake);
        const auto first = Fetch(ftp.Url(test.path), test.options);
        EXPECT_EQ(first->events.back(), StreamEvent::kErrorOccurred);
        // The second stream fails like the first, so its result is ignored; it is there only to
        // show that it needs a new connection.
        Fetch(ftp.Url(test.path), test.options);
        EXPECT_EQ(ftp.Connections(), 2);
    }

    // Closed by its client in the middle of the transfer.
    ConcurrentFtp ftp({});
    FtpStream stream(*ParseUrl(ftp.Url("/f")), Persistent());
    bool closed = false;
    stream.SetClient([&](FtpStream& s, StreamEvent event) {
        // At the first bytes the transfer is under way, and closing now leaves its end reply
        // unread. A later stream on that connection would take the reply for its own.
        if (event == StreamEvent::kHasBytesAvailable) {
            s.Close();
            closed = true;
        }
    });
    ASSERT_TRUE(stream.Open(RunLoop::Current()));
    ASSERT_TRUE(RunLoop::Current().RunUntil([&] { return closed; }, 10s));
    ExpectWhole(*Fetch(ftp.Url("/f"), Persistent()), kFile);
    EXPECT_EQ(ftp.Connections(), 2);
}

// ---- the store itself, on socket pairs: the far end shows whether a kept end was closed

struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The near end is what a test hands to the store; the far end stays with the test and
        // plays the server.
        near.Reset(fds[0]);
        far.Reset(fds[1]);
    }
    // An end, or a reset when unread bytes were left on the closed side.
    bool NearClosed() const {
        // Reads without waiting: 0 is an orderly end, and an error other than "nothing there yet"
        // is a reset. A byte that does arrive means the near end is open, and is used up by the
        // check.
        char c;
        const ssize_t n = ::recv(far.Get(), &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    UniqueFd near;
    UniqueFd far;
};

// Only the user varies, so two keys are equal exactly when their users are.
FtpSessionKey Key(const std::string& user) {
    return {.host = "files.example", .port = 21, .user = user, .password = "pw"};
}

class FtpKeptConnectionStoreTest : public ::testing::Test {
  protected:
    void TearDown() override { DropKeptFtpConnections(); }
};

TEST_F(FtpKeptConnectionStoreTest, TakesOnlyALiveConnectionOfTheSameSession) {
    SocketPair older, newer, dead;
    // Noted before the move, since `older.near` no longer holds the descriptor afterwards. It
    // tells the two live connections apart below.
    const int olderFd = older.near.Get();
    KeepFtpConnection(Key("me"), std::move(older.near), 1h);
    KeepFtpConnection(Key("me"), std::move(newer.near), 1h);
    KeepFtpConnection(Key("me"), std::move(dead.near), 1h);
    dead.far.Reset();  // the server went away: the newest is dropped, the next one taken

    // These misses must also leave the kept connections alone, as the takes below still need them.
    EXPECT_FALSE(TakeKeptFtpConnection(Key("you")));
    FtpSessionKey otherPassword = Key("me");
    otherPassword.password = "other";
    EXPECT_FALSE(TakeKeptFtpConnection(otherPassword));

    auto taken = TakeKeptFtpConnection(Key("me"));
    ASSERT_TRUE(taken);
    EXPECT_NE(taken->Get(), olderFd);
    EXPECT_FALSE(newer.NearClosed());  // it is ours again, open
    // The older one is left for this take. Its result is dropped at once, which closes it, so the
    // next take finds nothing.
    ASSERT_TRUE(TakeKeptFtpConnection(Key("me")));
    EXPECT_FALSE(TakeKeptFtpConnection(Key("me")));
}

TEST_F(FtpKeptConnectionStoreTest, AnUnsolicitedReplyDropsAKeptConnection) {
    SocketPair pair;
    KeepFtpConnection(Key("me"), std::move(pair.near), 1h);
    // A kept connection should be silent. Bytes waiting on it mean that the server has spoken
    // unasked, and the next command would be answered with the wrong reply.
    ASSERT_EQ(::send(pair.far.Get(), "421 Timeout.\r\n", 14, MSG_NOSIGNAL), 14);
    EXPECT_FALSE(TakeKeptFtpConnection(Key("me")));
    EXPECT_TRUE(pair.NearClosed());
}

TEST_F(FtpKeptConnectionStoreTest, ExpiredAndSurplusConnectionsAreClosed) {
    SocketPair expiring;
    // One nanosecond is over by the time of the next call.
    KeepFtpConnection(Key("me"), std::move(expiring.near), 1ns);
    EXPECT_FALSE(TakeKeptFtpConnection(Key("me")));
    EXPECT_TRUE(expiring.NearClosed());

    // One more than the store holds, each for a different user, so the limit is seen to count all
    // sessions together. Storing the last one must push out the oldest, user0.
    std::vector<SocketPair> pairs(kMaxKeptFtpConnections + 1);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        KeepFtpConnection(Key("user" + std::to_string(i)), std::move(pairs[i].near), 1h);
    }
    EXPECT_TRUE(pairs[0].NearClosed());
    EXPECT_FALSE(TakeKeptFtpConnection(Key("user0")));
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        // Checked before the take, whose result is dropped at once and closes the near end.
        EXPECT_FALSE(pairs[i].NearClosed()) << i;
        EXPECT_TRUE(TakeKeptFtpConnection(Key("user" + std::to_string(i)))) << i;
    }
}

}  // namespace
}  // namespace zl::net::test
