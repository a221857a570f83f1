/*
 * Runs the event server and its senders against each other over a real Unix socket. The server
 * works on the main run loop, so a test that awaits an answer keeps that loop turning on its own
 * thread while the sender blocks on another thread or in a child process. Handlers come from the
 * application's table, and events are held until StartDispatching is called. The later tests
 * change the owner or mode of the socket's folder, or the user at one end, and check that each
 * side refuses the other.
 */
#include "platform/appleevents/transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include "platform/appleevents/codec.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr AppleEventKey kEcho{FourCC("test"), FourCC("echo")};

// Runs the main loop until `done` holds; a short timer makes it look again between events
// that happen outside the loop.
bool RunMainLoopUntil(const std::function<bool()>& done) {
    auto tick = RunLoop::Main().AddTimer(1ms, 1ms, [](RunLoopTimer&) {});
    // Ten seconds is the limit for a condition that never comes true; the result then is false
    // instead of a hang.
    const bool held = RunLoop::Main().RunUntil(done, 10s);
    tick->Invalidate();
    return held;
}
constexpr AppleEventKey kFail{FourCC("test"), FourCC("fail")};

// A server on the main thread's loop with two handlers: one that answers its direct
// parameter as a list of one, one that fails.
class AppleEventServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& table = AppleEventHandlerTable::Application();
        table.Install(
            kEcho,
            [](const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
                // An event without a direct parameter gets an empty list back, not an error.
                const auto list = event.ListParam(keyDirectObject);
                reply.PutParam(keyDirectObject,
                               Descriptor::List(list.value_or(std::vector<Descriptor>{})));
                return noErr;
            },
            0);
        table.Install(
            kFail, [](const AppleEvent&, AppleEvent&, std::intptr_t) { return paramErr; }, 0);
        std::string error;
        // Start only opens the socket. Dispatching is left to each test, since one of them checks
        // what happens before it begins.
        ASSERT_EQ(AppleEventServer::Start(AppleEventSocketPath(), server_, error), noErr) << error;
    }

    // Runs the main loop while `work` runs on a thread of its own; returns its result.
    template <typename Work>
    auto WhileServing(Work work) {
        // The sender blocks until its reply arrives, and the reply is made on the main loop.
        // Sending from this thread would stop the loop and end in a timeout.
        auto result = std::async(std::launch::async, work);
        // A wait of zero only asks whether the work is done, so the loop is not held up by the
        // check.
        RunMainLoopUntil([&] { return result.wait_for(0s) == std::future_status::ready; });
        return result.get();
    }

    std::unique_ptr<AppleEventServer> server_;
};

TEST_F(AppleEventServerTest, AnswersAnEventWithItsHandlersReply) {
    server_->StartDispatching();
    AppleEvent event(kEcho.eventClass, kEcho.eventID);
    event.PutParam(keyDirectObject, Descriptor::Text("one"));
    const auto [status, reply, error] = WhileServing([&] {
        AppleEvent reply;
        std::string error;
        const OSStatus status = SendAppleEvent(event, reply, error, 5s);
        return std::tuple{status, reply, error};
    });
    ASSERT_EQ(status, noErr) << error;
    EXPECT_EQ(reply.ErrorNumber(), noErr);
    ASSERT_NE(reply.Param(keyDirectObject), nullptr);
    // The text was sent bare and comes back as a list of one, which shows that the answer went
    // through the handler.
    EXPECT_EQ(*reply.Param(keyDirectObject), Descriptor::List({Descriptor::Text("one")}));
}

TEST_F(AppleEventServerTest, AFailingOrMissingHandlerAnswersItsResult) {
    server_->StartDispatching();
    // One key has a handler that returns paramErr, the other has no handler at all. Both still get
    // a reply, with the result carried in its error number.
    for (const auto& [key, expected] :
         {std::pair{kFail, paramErr},
          std::pair{AppleEventKey{FourCC("test"), FourCC("none")}, errAEEventNotHandled}}) {
        const AppleEvent reply = WhileServing([&] {
            AppleEvent reply;
            std::string error;
            SendAppleEvent(AppleEvent(key.eventClass, key.eventID), reply, error, 5s);
            return reply;
        });
        EXPECT_EQ(reply.ErrorNumber(), expected);
    }
}

TEST_F(AppleEventServerTest, EventsWaitUntilDispatchingStarts) {
    AppleEvent launch(kEcho.eventClass, kEcho.eventID);
    int handled = 0;
    AppleEventHandlerTable::Application().Install(
        {FourCC("test"), FourCC("cnt ")},
        [&](const AppleEvent&, AppleEvent&, std::intptr_t) { return ++handled, noErr; }, 0);
    // Queued directly in the server, without the socket. Together with the event sent below, this
    // covers both ways in.
    server_->AddLaunchEvent(AppleEvent(FourCC("test"), FourCC("cnt ")));
    // The sender needs its own thread because no reply can come until dispatching starts. Its ten
    // seconds leave ample room for the 50 ms wait.
    auto pending = std::async(std::launch::async, [] {
        AppleEvent reply;
        std::string error;
        return SendAppleEvent(AppleEvent(FourCC("test"), FourCC("cnt ")), reply, error, 10s);
    });
    // Gives the loop time to take in the sent event, so that a count of zero means it was held
    // back and not merely late.
    RunLoop::Main().RunFor(50ms);
    EXPECT_EQ(handled, 0);  // neither the launch event nor the sent one before the handlers

    server_->StartDispatching();
    RunMainLoopUntil([&] { return pending.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(pending.get(), noErr);
    // One for the launch event and one for the sent event: waiting neither loses nor repeats them.
    EXPECT_EQ(handled, 2);
}

TEST_F(AppleEventServerTest, AMalformedFrameGetsAClearError) {
    server_->StartDispatching();
    const struct {
        std::string bytes;
        const char* error;
    } cases[] = {
        {std::string("\0\0\0\2\x09\x01", 6), "unsupported version 9"},
        {std::string("\x7F\xFF\xFF\xFF", 4), "frame larger than"},
    };
    // The first frame claims two bytes and brings them, but the first is version 9. The second is
    // only a length, 0x7FFFFFFF, and must be refused on that alone, without waiting for a body.
    for (const auto& c : cases) {
        const AppleEvent reply = WhileServing([&] {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, AppleEventSocketPath().c_str());
            // A plain socket is used because SendAppleEvent encodes its own frames and could not
            // send these bytes.
            net::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::send(fd.Get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
            std::string frame;
            std::string error;
            AppleEvent reply;
            if (ReceiveAppleEventFrame(fd.Get(), frame, error, 5s) == noErr) {
                reply = *DecodeAppleEvent(frame).event;
            }
            return reply;
        });
        EXPECT_EQ(reply.ErrorNumber(), errAECorruptData);
        EXPECT_NE(reply.TextParam(keyErrorString).value_or("").find(c.error), std::string::npos)
            << reply.TextParam(keyErrorString).value_or("(none)");
    }
}

TEST_F(AppleEventServerTest, OneServerPerUserAndItsFolderIsPrivate) {
    std::unique_ptr<AppleEventServer> second;
    std::string error;
    // The first server still holds the socket, so the second start reports busy and hands back no
    // server.
    EXPECT_EQ(AppleEventServer::Start(AppleEventSocketPath(), second, error), fBsyErr);
    EXPECT_FALSE(second);
    EXPECT_TRUE(IsApplicationRunning());

    struct stat status {};
    ASSERT_EQ(::stat(AppleEventSocketFolder().c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: all for the owner, nothing for
    // group or others.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Destroying the server is what ends it; from here on a sender must find nobody at the socket.
    server_.reset();
    EXPECT_FALSE(IsApplicationRunning());
    AppleEvent reply;
    EXPECT_EQ(SendAppleEvent(AppleEvent(kEcho.eventClass, kEcho.eventID), reply, error, 1s),
              procNotFound);
    EXPECT_NE(error.find("not running"), std::string::npos) << error;
}

TEST(AppleEventSocketFolder, AFolderOfAnotherKindIsRefusedAndALooseOneTightened) {
    const fs::path loose = test::SandboxRoot() / "loose";
    fs::create_directory(loose);
    ::chmod(loose.c_str(), 0755);
    std::string error;
    EXPECT_EQ(PrepareAppleEventSocketFolder(loose, error), noErr) << error;
    struct stat status {};
    ::stat(loose.c_str(), &status);
    // A folder of the user's own that is merely too open is repaired, from 0755 to 0700, and not
    // refused.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const fs::path link = test::SandboxRoot() / "link";
    fs::create_directory_symlink(loose, link);
    // The link's target was tightened just above and would pass by itself, so the refusal is for
    // the link.
    EXPECT_EQ(PrepareAppleEventSocketFolder(link, error), permErr);
}

// Without a runtime folder the socket lives in the temporary folder, where another user may
// plant the folder.
TEST(AppleEventSocketFolder, AFolderPlantedInTmpIsTrustedByNeitherSide) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant a folder of another user";
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path planted = AppleEventSocketFolder();
    ASSERT_EQ(planted.parent_path(), test::SandboxRoot() / "tmp");  // the sandbox's TMPDIR
    std::error_code ignored;
    // The folder may be left from an earlier run. Removing it first lets create_directory return
    // true only for a folder made here.
    fs::remove_all(planted, ignored);
    ASSERT_TRUE(fs::create_directory(planted));
    // Root's own ID is 0, so a folder owned by 65534 belongs to somebody else.
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    ::chmod(planted.c_str(), 0777);

    std::unique_ptr<AppleEventServer> server;
    std::string error;
    // The server must not open its socket here, and the sender below must not look for one: both
    // get permErr.
    EXPECT_EQ(AppleEventServer::Start(AppleEventSocketPath(), server, error), permErr);
    AppleEvent reply;
    EXPECT_EQ(SendAppleEvent(AppleEvent(kEcho.eventClass, kEcho.eventID), reply, error, 1s),
              permErr);
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    fs::remove_all(planted, ignored);
}

// Every connect looks at the folder, the runtime folder's too: a loosened one may hold a
// stranger's socket.
TEST_F(AppleEventServerTest, ASenderRefusesASocketInAFolderOthersMayWrite) {
    // Mode 0733 lets group and others write to the folder, so they could replace the socket in it.
    ASSERT_EQ(::chmod(AppleEventSocketFolder().c_str(), 0733), 0);
    AppleEvent reply;
    std::string error;
    EXPECT_EQ(SendAppleEvent(AppleEvent(kEcho.eventClass, kEcho.eventID), reply, error, 1s),
              permErr);
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    EXPECT_EQ(PostAppleEvent(AppleEvent(kEcho.eventClass, kEcho.eventID), error), permErr);
    // The server is still up. It counts as not running only because of the folder's mode, as the
    // check after the mode is restored shows.
    EXPECT_FALSE(IsApplicationRunning());
    ::chmod(AppleEventSocketFolder().c_str(), 0700);
    EXPECT_TRUE(IsApplicationRunning());
}

// A socket in a private folder may still be listened on by another user's process (made before
// the folder was tightened, or handed over): the sender asks who answers.
TEST(AppleEventSender, RefusesASocketAnotherUserListensOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    std::string error;
    ASSERT_EQ(PrepareAppleEventSocketFolder(AppleEventSocketFolder(), error), noErr) << error;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, AppleEventSocketPath().c_str());
    net::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The parent binds as root, so the folder and the socket file have the right owner, and only
    // the listening process gives the other user away.
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    // The child writes a byte here once it listens, so the parent doesn't connect too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    // The child leaves through _exit, which skips the exit handlers and stream flushing that
    // belong to the test process.
    if (child == 0) {
        // The peer credentials a client sees are the listener's at listen().
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener.Get(), 1) != 0) {
            ::_exit(99);
        }
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "x", 1);
        const int connection = ::accept(listener.Get(), nullptr, nullptr);
        char byte;
        // Keeps the connection open until the sender hangs up, so the sender meets a live peer and
        // not a closed socket.
        [[maybe_unused]] const ssize_t got = ::read(connection, &byte, 1);
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    AppleEvent reply;
    EXPECT_EQ(SendAppleEvent(AppleEvent(kEcho.eventClass, kEcho.eventID), reply, error, 1s),
              permErr);
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    EXPECT_FALSE(IsApplicationRunning());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The folder is the first line of defence; the peer check must hold even when it is open.
TEST_F(AppleEventServerTest, RefusesAConnectionFromAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the sender as another user";
    }
    server_->StartDispatching();
    // Another user needs the execute bit on every folder along the path to reach the socket. The
    // walk goes up to the root but changes only folders whose path starts with the sandbox's.
    for (fs::path folder = AppleEventSocketFolder(); folder != folder.root_path();
         folder = folder.parent_path()) {
        if (folder.string().rfind(test::SandboxRoot().string(), 0) == 0) {
            ::chmod(folder.c_str(), 0711);
        }
    }
    ::chmod(AppleEventSocketPath().c_str(), 0777);

    // A raw sender: zlsend itself would refuse the loosened folder before it connects.
    const std::string frame =
        *EncodeAppleEvent(AppleEvent(kEcho.eventClass, kEcho.eventID), AppleEventKind::kEvent);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, AppleEventSocketPath().c_str());
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(99);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Each failure has its own exit code: 99 for changing the user, 98 for the connection and
        // 1 for an unexpected reply. Zero means closed without an answer.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(98);
        }
        // The server may close before the event is all written.
        [[maybe_unused]] const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char byte;
        // Closed without a reply.
        ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 1);
    }
    int status = 0;
    // The server can refuse the child only while the loop runs, so a blocking waitpid would leave
    // both waiting. With WNOHANG the call returns 0 until the child has ended, then its ID, and
    // fills in status.
    RunMainLoopUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The exit code shows only that no reply came; the count shows that the server turned the peer
    // away.
    EXPECT_EQ(server_->RefusedPeerCount(), 1);
}

}  // namespace
}  // namespace zl
