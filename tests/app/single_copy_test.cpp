// One copy of the real application per set of files, whatever state its event socket is in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/appleevents/transport.h"
#include "platform/prefs/preferences.h"
#include "tests/app/application_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zl::test::Zlsend;

// Launches the real binary as child processes and checks that a second launch either hands its URL
// to the running copy or fails with a message, leaving the first copy running. Where the copies
// look for the event socket follows XDG_RUNTIME_DIR in this process's environment, so each change
// to it must come before the launch it is meant for. The outcome is read from exit statuses,
// captured output and the queue, asked over the socket or, where none can be used, read from this
// file after the application has quit. XDG_CONFIG_HOME must be set, since a path cannot be built
// from a null pointer.
fs::path QueueFile() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "zephlow" / "Zephlow 3 Queue.plist";
}

class SingleCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        zl::PreferenceDomain& preferences = zl::Preferences();
        preferences.Set("Start On Launch", zl::Value::Boolean(false));
        // The copies under test are other processes, so the setting has to be written out before
        // one starts.
        ASSERT_EQ(preferences.Synchronize(), zl::noErr);
    }
    void TearDown() override {
        if (app_.Running()) {
            app_.Stop(SIGTERM, 60s);
        }
    }
    // A second zephlow3 given a URL, as a desktop launcher starts it; its output and status.
    static std::pair<std::string, int> RunSecondCopy(const std::string& name) {
        zl::test::ChildProcess second;
        // Each name gives its own output file, so two runs in one test do not overwrite each
        // other.
        const fs::path output = zl::test::SandboxRoot() / (name + ".out");
        EXPECT_TRUE(second.Start({ZEPHLOW3_BINARY, "http://127.0.0.1:9/" + name + ".iso"}, output));
        // If the wait gives no status, -1 stays; on Linux its low seven bits are 127, not 0, so
        // EndedWith is false for every code.
        int status = -1;
        EXPECT_TRUE(second.WaitForExit(60s, &status));
        return {zl::test::ReadWholeFile(output), status};
    }
    // A wait status is not the exit code itself: on Linux an exit with 1 arrives as 256, and death
    // by a signal fails WIFEXITED.
    static bool EndedWith(int status, int code) {
        return WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    zl::test::ChildProcess app_;
    fs::path appOutput_ = zl::test::SandboxRoot() / "zephlow3.out";
};

TEST_F(SingleCopy, ACopyThatCannotReachTheRunningOneEndsSayingWhy) {
    ASSERT_TRUE(app_.Start({ZEPHLOW3_BINARY}, appOutput_));
    // Without this wait the second launch could come up first and become the running copy.
    ASSERT_TRUE(zl::test::WaitUntil([] { return zl::IsApplicationRunning(); }, 60s));

    // Another runtime folder (another login session), then none at all: no socket in common.
    const fs::path otherRuntime = zl::test::SandboxRoot() / "run2";
    fs::create_directory(otherRuntime);
    ::chmod(otherRuntime.c_str(), 0700);
    // Copied into a string because the pointer from getenv may not survive the setenv and unsetenv
    // calls below.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", otherRuntime.c_str(), 1);
    const auto [otherSession, otherStatus] = RunSecondCopy("other-session");
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto [noSession, noSessionStatus] = RunSecondCopy("no-session");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    for (const auto& [output, status] :
         {std::pair{otherSession, otherStatus}, std::pair{noSession, noSessionStatus}}) {
        EXPECT_TRUE(EndedWith(status, EXIT_FAILURE)) << output;
        EXPECT_NE(output.find("Zephlow 3 is already running for this user, but it cannot be "
                              "reached at "),
                  std::string::npos)
            << output;
    }
    EXPECT_TRUE(app_.Running());
    // The runtime folder is restored by now, so the query reaches the first copy; 0 shows that
    // neither refused URL was queued.
    EXPECT_EQ(Zlsend({"ZeES", "QCnt"}).output, "0\n");
}

TEST_F(SingleCopy, WithoutARuntimeFolderTheTemporaryOneCarriesTheHandOff) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(app_.Start({ZEPHLOW3_BINARY}, appOutput_));
    ASSERT_TRUE(zl::test::WaitUntil([] { return zl::IsApplicationRunning(); }, 60s));
    // This process has no runtime folder either, so it works out the same fallback path as the
    // copies it starts.
    EXPECT_EQ(zl::AppleEventSocketFolder().parent_path(), zl::test::SandboxRoot() / "tmp");

    const auto [output, status] = RunSecondCopy("handed");
    EXPECT_TRUE(EndedWith(status, EXIT_SUCCESS)) << output;
    // The second copy exited with success and the running one now holds a single item, the URL
    // handed over.
    EXPECT_EQ(Zlsend({"ZeES", "QCnt"}).output, "1\n");
}

// Another user made the fallback folder first: the socket cannot be used by either copy.
TEST_F(SingleCopy, AFallbackFolderOfAnotherUserLeavesOneCopyAndAClearError) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a folder of another user";
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    // Asked for after the variable is unset, since the path depends on it, and before any launch,
    // so that the folder is in place first.
    const fs::path planted = zl::AppleEventSocketFolder();
    // create_directory returns false for a folder that already exists, so passing means this test
    // made it.
    ASSERT_TRUE(fs::create_directory(planted));
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    ::chmod(planted.c_str(), 0777);

    ASSERT_TRUE(app_.Start({ZEPHLOW3_BINARY, "http://127.0.0.1:9/first.iso"}, appOutput_));
    // With no usable socket the application's own output is what shows that it has started and
    // turned the folder down.
    ASSERT_TRUE(zl::test::WaitUntil(
        [&] {
            return zl::test::ReadWholeFile(appOutput_)
                       .find("scripts and browsers cannot reach this copy: " + planted.string() +
                             " is not a folder of this user") != std::string::npos;
        },
        60s))
        << zl::test::ReadWholeFile(appOutput_);

    const auto [output, status] = RunSecondCopy("second");
    EXPECT_TRUE(EndedWith(status, EXIT_FAILURE)) << output;
    EXPECT_NE(output.find("Zephlow 3 is already running for this user, but it cannot be reached "
                          "at " +
                          (planted / "events").string() + " (" + planted.string() +
                          " is not a private folder of this user)"),
              std::string::npos)
        << output;
    EXPECT_TRUE(app_.Running());

    // The copy that runs took its own URL without a socket, and only it wrote the queue.
    const int quit = app_.Stop(SIGTERM, 60s);
    EXPECT_TRUE(EndedWith(quit, EXIT_SUCCESS)) << zl::test::ReadWholeFile(appOutput_);
    // Read after the process has ended, so the file is final; no query could give the count here.
    const std::string queue = zl::test::ReadWholeFile(QueueFile());
    EXPECT_NE(queue.find("first.iso"), std::string::npos);
    EXPECT_EQ(queue.find("second.iso"), std::string::npos);
    // The overload with an error code keeps a failed clean-up from throwing out of the test.
    std::error_code ignored;
    fs::remove_all(planted, ignored);
}

}  // namespace
