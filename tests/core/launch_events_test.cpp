/*
 * Checks what a starting program takes from its command line and whether it then runs or hands its
 * work to a copy already running. Parsing yields URLs and perhaps an inherited socket;
 * PrepareLaunchEvents then either starts a server here or passes both to the first copy. URLs kept
 * here reach the GURL handler only after StartDispatching. The hand-over test needs two processes,
 * and the first must be up before the second decides.
 */
#include "core/launch_events.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/appleevents/codec.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

TEST(LaunchEvents, URLsAndTheLaunchConnectionAreTakenFromTheCommandLine) {
    int pair[2];
    // A real socket pair is needed, because a descriptor that is not a socket is refused.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Only the two URLs may be collected; the option with its value and the plain file name must
    // be passed over.
    const auto parsed = ParseLaunchArguments({"-platform", "offscreen", "https://a.example/x.iso",
                                              kAppleEventFdOption, std::to_string(pair[1]),
                                              "ftp://b.example/y", "notes.txt"});
    EXPECT_EQ(parsed.urls,
              (std::vector<std::string>{"https://a.example/x.iso", "ftp://b.example/y"}));
    EXPECT_EQ(parsed.eventFd, pair[1]);

    // A descriptor that is no socket (or a standard one) is not taken.
    EXPECT_FALSE(ParseLaunchArguments({kAppleEventFdOption, "1"}).eventFd);
    EXPECT_FALSE(ParseLaunchArguments({kAppleEventFdOption, "x"}).eventFd);
    ::close(pair[0]);
    ::close(pair[1]);
}

// Handlers that record the URLs they get, standing in for the application's.
class LaunchEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AppleEventHandlerTable::Application().Install(
            {FourCC("GURL"), FourCC("GURL")},
            [this](const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
                urls.push_back(event.TextParam(keyDirectObject).value_or(""));
                // The child process below answers with a running count that ends at 2, so a reply
                // of 7 would show that this handler had taken the event instead.
                reply.PutParam(keyDirectObject, Descriptor::Long(7));
                return noErr;
            },
            0);
    }
    std::vector<std::string> urls;
};

TEST_F(LaunchEventsTest, TheFirstCopyHandlesItsURLsOnceDispatchingStarts) {
    SingleCopyLock lock;
    std::unique_ptr<AppleEventServer> server;
    std::string error;
    ASSERT_EQ(
        PrepareLaunchEvents({{"http://a/1", "http://a/2"}, std::nullopt}, lock, server, error),
        LaunchDecision::kRunHere);
    ASSERT_TRUE(server);
    // Running the loop for a moment before dispatching starts shows that the URLs are held back,
    // not merely slow.
    RunLoop::Main().RunFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(urls.empty());
    server->StartDispatching();
    RunLoop::Main().RunUntil([&] { return urls.size() == 2; }, std::chrono::seconds(5));
    EXPECT_EQ(urls, (std::vector<std::string>{"http://a/1", "http://a/2"}));
}

TEST_F(LaunchEventsTest, ASecondCopyHandsItsURLsAndItsLaunchEventToTheFirst) {
    // The first copy runs in a process of its own, as it would.
    const pid_t first = ::fork();
    // The child leaves through _exit on each path, so it never returns into the test runner it was
    // forked from. Status 3 means that the lock or server failed, 4 that fewer than two events
    // came in time.
    if (first == 0) {
        SingleCopyLock lock;
        std::unique_ptr<AppleEventServer> server;
        std::string error;
        if (lock.Acquire(SingleCopyLockFile(), error) != noErr ||
            AppleEventServer::Start(AppleEventSocketPath(), server, error) != noErr) {
            ::_exit(3);
        }
        int handled = 0;
        AppleEventHandlerTable::Application().Install(
            {FourCC("GURL"), FourCC("GURL")},
            [&](const AppleEvent&, AppleEvent& reply, std::intptr_t) {
                reply.PutParam(keyDirectObject, Descriptor::Long(++handled));
                return noErr;
            },
            0);
        server->StartDispatching();
        RunLoop::Main().RunUntil([&] { return handled == 2; }, std::chrono::seconds(20));
        ::_exit(handled == 2 ? 0 : 4);
    }
    // Without this wait the parent might find no running copy and decide to run here itself.
    ASSERT_TRUE(test::WaitUntil([] { return IsApplicationRunning(); }));

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // pair[0] is the launcher's end and closes itself; pair[1] plays the inherited descriptor and
    // is closed by hand.
    net::UniqueFd launcher(pair[0]);
    AppleEvent launchEvent(FourCC("GURL"), FourCC("GURL"));
    launchEvent.PutParam(keyDirectObject, Descriptor::Text("http://b/launch"));
    const auto frame = EncodeAppleEvent(launchEvent, AppleEventKind::kEvent);
    // The frame is sent before anyone reads it and waits in the socket's buffer until the
    // hand-over picks it up from pair[1].
    ASSERT_EQ(::send(pair[0], frame->data(), frame->size(), 0),
              static_cast<ssize_t>(frame->size()));

    SingleCopyLock lock;
    std::unique_ptr<AppleEventServer> server;
    std::string error;
    EXPECT_EQ(PrepareLaunchEvents({{"http://b/url"}, pair[1]}, lock, server, error),
              LaunchDecision::kHandedOff)
        << error;
    EXPECT_FALSE(server);
    ::close(pair[1]);

    // The launcher gets the first copy's reply to its event.
    std::string answer;
    ASSERT_EQ(ReceiveAppleEventFrame(launcher.Get(), answer, error, std::chrono::seconds(5)), noErr)
        << error;
    const auto reply = DecodeAppleEvent(answer);
    ASSERT_TRUE(reply.event) << reply.error;
    // The URL was counted as 1 and the launch event as 2, so this also shows the order in which
    // they were handled.
    EXPECT_EQ(reply.event->Param(keyDirectObject)->AsLong(), 2);
    int status = 0;
    // Reaps the child; status 0 confirms that it handled exactly two events.
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zl
