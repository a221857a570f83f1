// The real executable, started as a user would start it on a server without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace {

std::filesystem::path LogFile() {
    return std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "zephlow" / "Zephlow Log.txt";
}

TEST(Zephlow3, QuitsInOrderOnSigterm) {
    ::unsetenv("QT_QPA_PLATFORM");  // it must choose the offscreen platform by itself
    zl::test::ChildProcess app;
    ASSERT_TRUE(app.Start({ZEPHLOW3_BINARY}, zl::test::SandboxRoot() / "zephlow3.out"));
    const auto log = LogFile();
    // A loaded machine can take long to start a sanitized build.
    ASSERT_TRUE(zl::test::WaitUntil([&] { return std::filesystem::exists(log); },
                                    std::chrono::seconds(60)));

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

}  // namespace
