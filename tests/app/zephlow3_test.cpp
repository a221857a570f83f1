// The real executable, started as a user would start it on a server without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>
#include <cstring>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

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

}  // namespace
