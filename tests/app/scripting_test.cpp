// Scripts reach the real application through zlsend, as a user would type them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>
#include <sstream>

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

using zl::test::Sent;
using zl::test::Zlsend;

// Gathers the lines of a reply in a set, so that two replies compare equal in whatever order they
// list their UIDs. A repeated line collapses into one, which is why a caller that cares about the
// number of lines counts the newlines itself.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.insert(line);
    }
    return lines;
}

// A test either starts the application itself through app_ or lets zlsend launch it. In the second
// case app_ stays unstarted, and the end of the application shows only in IsApplicationRunning.
class ScriptingTheApplication : public ::testing::Test {
  protected:
    // The queue stays stopped, so that what a test queues stays queued.
    void SetUp() override {
        zl::PreferenceDomain& preferences = zl::Preferences();
        preferences.Set("Start On Launch", zl::Value::Boolean(false));
        // The application is another process, so the setting has to be written out before one
        // starts.
        ASSERT_EQ(preferences.Synchronize(), zl::noErr);
    }
    void StartApplication() {
        ASSERT_TRUE(app_.Start({ZEPHLOW3_BINARY}, zl::test::SandboxRoot() / "zephlow3.out"));
        ASSERT_TRUE(zl::test::WaitUntil([] { return zl::IsApplicationRunning(); }, 60s));
    }
    // Works for both ways of starting, since it waits until no application is running instead of
    // waiting on app_. A test that wants the exit status calls app_.WaitForExit afterwards.
    void Quit() {
        const Sent quit = Zlsend({"aevt", "quit"});
        EXPECT_EQ(quit.exitCode, 0) << quit.output;
        EXPECT_TRUE(zl::test::WaitUntil([] { return !zl::IsApplicationRunning(); }, 60s));
    }
    zl::test::ChildProcess app_;
};

TEST_F(ScriptingTheApplication, AddsADownloadAndAnswersTheQueueEvents) {
    StartApplication();
    // Nothing has to listen at this address: with the queue stopped the download is never fetched,
    // so Info below still reports 0 bytes of 0.
    const Sent added =
        Zlsend({"ZeES", "AUrl", "----=text:http://127.0.0.1:9/file.iso", "Stqu=bool:false"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    ASSERT_FALSE(added.output.empty());
    // The UID is the reply's first line: "12\n" gives "12", which then names the download in the
    // Info and GDUl events.
    const std::string uid = added.output.substr(0, added.output.find('\n'));
    EXPECT_EQ(uid.find_first_not_of("0123456789"), std::string::npos) << added.output;
    EXPECT_NE(uid, "0");

    EXPECT_EQ(Zlsend({"ZeES", "Info", "----=magn:" + uid}).output,
              "queued(1), 0 bytes of 0 transferred\n");
    EXPECT_EQ(Zlsend({"ZeES", "GDUl", "----=magn:" + uid}).output, "http://127.0.0.1:9/file.iso\n");
    EXPECT_EQ(Zlsend({"ZeES", "GQSt"}).output, "false\n");

    // A second copy started with a URL hands it over and ends.
    zl::test::ChildProcess second;
    ASSERT_TRUE(second.Start({ZEPHLOW3_BINARY, "http://127.0.0.1:9/other.iso"},
                             zl::test::SandboxRoot() / "second.out"));
    int status = -1;
    ASSERT_TRUE(second.WaitForExit(60s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Counted only after the second copy has exited, when its URL has been handed over: file.iso
    // and other.iso make 2.
    EXPECT_EQ(Zlsend({"ZeES", "QCnt"}).output, "2\n");

    const Sent failed = Zlsend({"ZeES", "Nope"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.output.find("error -1708"), std::string::npos) << failed.output;
    Quit();
    EXPECT_TRUE(app_.WaitForExit(60s, &status));
}

TEST_F(ScriptingTheApplication, WithoutTheApplicationOnlyLaunchDelivers) {
    const Sent refused = Zlsend({"ZeES", "QCnt"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.output.find("not running"), std::string::npos) << refused.output;
    // A single newline means that the message is the whole output, with no reply after it.
    EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1);

    const Sent usage = Zlsend({"ZeES"});
    EXPECT_EQ(usage.exitCode, 64);

    // The launched application handles the event during its start-up and answers it; the
    // queue start it asks for waits for start-up, which then starts the queue although
    // "Start On Launch" is off.
    const Sent launched = Zlsend({"--launch", "ZeES", "AUrl", "----=text:http://127.0.0.1:9/a.iso",
                                  "----=text:http://127.0.0.1:9/b.iso", "Stqu=bool:true"});
    ASSERT_EQ(launched.exitCode, 0) << launched.output;
    // One UID line for each of the two URLs.
    EXPECT_EQ(std::count(launched.output.begin(), launched.output.end(), '\n'), 2)
        << launched.output;
    ASSERT_TRUE(zl::IsApplicationRunning());
    EXPECT_EQ(Lines(Zlsend({"ZeES", "GetQ"}).output), Lines(launched.output));
    // The reply can come before start-up has started the queue, so the state is polled.
    EXPECT_TRUE(zl::test::WaitUntil([] { return Zlsend({"ZeES", "GQSt"}).output == "true\n"; }));
    Quit();
}

TEST_F(ScriptingTheApplication, AQuitDuringStartUpQuitsInOrderOnceStartUpIsDone) {
    const fs::path log = fs::path(std::getenv("XDG_STATE_HOME")) / "zephlow" / "Zephlow Log.txt";
    const auto count = [&](const std::string& text) {
        const std::string all = zl::test::ReadWholeFile(log);
        int found = 0;
        // The searched texts carry the "\r" on both sides, so they match whole log lines. Moving
        // on by one character lets neighbouring lines share a "\r": in "\rX\rX\r" the text "\rX\r"
        // is found at 0 and at 2, which counts 2.
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++found;
        }
        return found;
    };
    // Launched with the quit, the application handles it in its short start-up run.
    const Sent launched = Zlsend({"--launch", "aevt", "quit"});
    EXPECT_EQ(launched.exitCode, 0) << launched.output;
    EXPECT_TRUE(zl::test::WaitUntil([] { return !zl::IsApplicationRunning(); }, 60s));
    // A full start-up before the quit leaves exactly one of each line. The log is read only once
    // the application is gone, because it is written at quit.
    EXPECT_EQ(count("\rApplication startup successful\r"), 1);
    EXPECT_EQ(count("\rApplication Quitting\r"), 1);

    // As a user meets it: the quit sent as soon as the application answers.
    ASSERT_TRUE(app_.Start({ZEPHLOW3_BINARY}, zl::test::SandboxRoot() / "zephlow3.out"));
    ASSERT_TRUE(zl::test::WaitUntil([] { return Zlsend({"ZeES", "QCnt"}).exitCode == 0; }, 60s));
    Quit();
    int status = -1;
    ASSERT_TRUE(app_.WaitForExit(60s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The log keeps the lines of the earlier run, so this second quit brings the count from 1 to
    // 2.
    EXPECT_EQ(count("\rApplication Quitting\r"), 2);
}

}  // namespace
