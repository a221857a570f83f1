// The real executable, started as a user would start it on a server without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/app/application_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_display.h"

namespace {

std::filesystem::path LogFile() {
    return std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "zephlow" / "Zephlow Log.txt";
}

// Started, with its log written.
void StartAndWaitForLog(zl::test::ChildProcess& app) {
    ::unsetenv("QT_QPA_PLATFORM");  // it must choose the offscreen platform by itself
    ASSERT_TRUE(app.Start({ZEPHLOW3_BINARY}, zl::test::SandboxRoot() / "zephlow3.out"));
    // A loaded machine can take long to start a sanitized build.
    ASSERT_TRUE(zl::test::WaitUntil([&] { return std::filesystem::exists(LogFile()); },
                                    std::chrono::seconds(60)));
}

TEST(Zephlow3, QuitsInOrderOnSigterm) {
    zl::test::ChildProcess app;
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForLog(app));
    const auto log = LogFile();

    const int status = app.Stop(SIGTERM, std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << zl::test::ReadWholeFile(zl::test::SandboxRoot() / "zephlow3.out");

    const std::string text = zl::test::ReadWholeFile(log);
    const auto offscreen = text.find("No display found: running on the offscreen platform\r");
    const auto started = text.find("\rApplication startup successful\r");
    const auto version = text.find("\rZephlow v3011\r");
    const auto quitting = text.find("\rApplication Quitting\r");
    ASSERT_NE(quitting, std::string::npos) << text;
    EXPECT_LT(offscreen, started);
    EXPECT_LT(started, version);
    EXPECT_LT(version, quitting);
    // Start-up decides once whether the queue runs, and says so once.
    EXPECT_EQ(
        zl::test::Occurrences(text, "Queue started") + zl::test::Occurrences(text, "Queue stopped"),
        1u)
        << text;
}

// A peer gone while a file is sent to it raises SIGPIPE; the program goes on and still quits
// in order.
TEST(Zephlow3, ABrokenPipeDoesNotEndIt) {
    zl::test::ChildProcess app;
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForLog(app));
    ASSERT_EQ(::kill(app.Pid(), SIGPIPE), 0);
    const int status = app.Stop(SIGTERM, std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? ::strsignal(WTERMSIG(status)) : "")
        << zl::test::ReadWholeFile(zl::test::SandboxRoot() / "zephlow3.out");
}

// The X server killed under it: the queue is saved and the program ends by itself, without the
// heap damage of Qt's own exit.
TEST(Zephlow3, LosingTheDisplayQuitsInOrder) {
    const auto sandbox = zl::test::SandboxRoot();
    zl::test::ChildProcess display;
    const std::string displayName = zl::test::StartXvfb(display, sandbox / "xvfb.out");
    ASSERT_FALSE(displayName.empty()) << zl::test::ReadWholeFile(sandbox / "xvfb.out");
    ::setenv("DISPLAY", displayName.c_str(), 1);
    // With a display and no session bus, the desktop libraries would start a bus through X.
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             ("unix:path=" + (sandbox / "no-session-bus").string()).c_str(), 1);

    zl::test::ChildProcess app;
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(app.Start({ZEPHLOW3_BINARY, "http://127.0.0.1:9/kept.zip"}, sandbox / "app.out"));
    const auto queueFile =
        std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "zephlow" / "Zephlow 3 Queue.plist";
    ASSERT_TRUE(zl::test::WaitUntil(
        [] {
            return zl::test::Zlsend({"ZeES", "LQue"}).output.find("kept.zip") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << zl::test::ReadWholeFile(sandbox / "app.out");

    display.Stop(SIGKILL);
    int status = 0;
    ASSERT_TRUE(app.WaitForExit(std::chrono::seconds(60), &status));
    const std::string output = zl::test::ReadWholeFile(sandbox / "app.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_FAILURE)
        << (WIFSIGNALED(status) ? ::strsignal(WTERMSIG(status)) : "") << output;
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("corrupted"), std::string::npos) << output;
    const std::string log = zl::test::ReadWholeFile(LogFile());
    const auto lost = log.find("The display went away: quitting\r");
    ASSERT_NE(lost, std::string::npos) << log;
    EXPECT_LT(lost, log.find("\rApplication Quitting\r")) << log;
    EXPECT_NE(zl::test::ReadWholeFile(queueFile).find("http://127.0.0.1:9/kept.zip"),
              std::string::npos);
}

}  // namespace
