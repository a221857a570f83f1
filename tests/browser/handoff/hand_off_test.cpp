// The hand-off against the real application: launched with the event when it is not running,
// reached over its socket when it is.
#include "browser/handoff/hand_off.h"

#include <gtest/gtest.h>

#include "platform/appleevents/transport.h"
#include "platform/prefs/preferences.h"
#include "tests/app/application_driver.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using namespace std::chrono_literals;
using test::Zlsend;

// A URL item as the plug-in sends it, with the zero byte of a C string.
Descriptor UrlList(const std::string& url) {
    return Descriptor::List({Descriptor::Text(url + std::string(1, '\0'))});
}

// Synchronises at once so that another process can read the value. A failed assertion leaves only
// this function, and the calling test goes on.
void SetPreference(const std::string& key, Value value) {
    PreferenceDomain& preferences = Preferences();
    preferences.Set(key, std::move(value));
    ASSERT_EQ(preferences.Synchronize(), noErr);
}

// Not found, or found but not startable: neither piece counts it as handed over.
TEST(HandOff, WithNothingRunningAndNothingToLaunchNothingIsHandedOver) {
    // Both cases expect the launch to fail, which an installed application could turn into a
    // success.
    if (LocateApplication()) {
        GTEST_SKIP() << "an application is installed at " << kInstalledApplicationPath;
    }
    const std::filesystem::path notAProgram = test::SandboxRoot() / "not a program";
    test::WriteWholeFile(notAProgram, "no program\n");
    // With its execute permission the file passes for a program, so the failure comes from
    // starting it and not from looking for it.
    std::filesystem::permissions(notAProgram, std::filesystem::perms::owner_all);
    const struct {
        std::string lastLocation;
        std::string why;
    } cases[] = {
        {"/nonexistent/zephlow3", "nor its \"last location\" is a program"},
        {notAProgram.string(), "could not be started: starting " + notAProgram.string()},
    };
    for (const auto& c : cases) {
        // Each round replaces the location of the round before, so both entry points below meet
        // the same one.
        SetPreference("last location", Value::String(c.lastLocation));
        EXPECT_FALSE(LaunchZL(UrlList("http://127.0.0.1:9/a.iso"), Descriptor(), Descriptor()))
            << c.lastLocation;
        const HandOffResult sent =
            SendURLEvent("http://127.0.0.1:9/b.iso", std::nullopt, std::nullopt, std::nullopt);
        EXPECT_FALSE(sent.delivered) << c.lastLocation;
        EXPECT_NE(sent.failure.find(c.why), std::string::npos) << sent.failure;
        EXPECT_FALSE(IsApplicationRunning());
    }
}

TEST(HandOff, TheLastLocationIsLaunchedWithTheEventAndTheRunningCopyTakesTheNext) {
    if (LocateApplication()) {
        GTEST_SKIP() << "an application is installed at " << kInstalledApplicationPath;
    }
    // Written before the launch, because the new process reads its settings as it starts.
    SetPreference("Start On Launch", Value::Boolean(false));
    SetPreference("autoStartQueue", Value::Boolean(false));
    SetPreference("last location", Value::String(ZEPHLOW3_BINARY));

    ASSERT_TRUE(LaunchZL(UrlList("http://127.0.0.1:9/a.iso"),
                         Descriptor::Text("http://127.0.0.1:9/index.html" + std::string(1, '\0')),
                         Descriptor::List({Descriptor::Text("sid=1")})));
    // The launch can return before the event is handled, so the count is polled, with a long limit
    // for a slow start.
    ASSERT_TRUE(test::WaitUntil([] { return Zlsend({"ZeES", "QCnt"}).output == "1\n"; }, 60s));
    const std::string uid = Zlsend({"ZeES", "GetQ"}).output;
    // Takes the first line of the reply as the uid: for "ab\n" the newline is at 2, which leaves
    // "ab". Without a newline the whole reply is used.
    EXPECT_EQ(Zlsend({"ZeES", "GDUl", "----=magn:" + uid.substr(0, uid.find('\n'))}).output,
              "http://127.0.0.1:9/a.iso\n");

    // A count going from 1 to 2 shows that the copy already running took the event.
    ASSERT_TRUE(LaunchZL(UrlList("http://127.0.0.1:9/b.iso"), Descriptor(), Descriptor()));
    EXPECT_TRUE(test::WaitUntil([] { return Zlsend({"ZeES", "QCnt"}).output == "2\n"; }));
    SendURLEvent("http://127.0.0.1:9/c.iso", "http://127.0.0.1:9/form", "sid=22", "q=1");
    EXPECT_TRUE(test::WaitUntil([] { return Zlsend({"ZeES", "QCnt"}).output == "3\n"; }));

    // The reply to the quit can come before the process has ended, so the test also waits until it
    // no longer runs.
    EXPECT_EQ(Zlsend({"aevt", "quit"}).exitCode, 0);
    EXPECT_TRUE(test::WaitUntil([] { return !IsApplicationRunning(); }, 60s));
}

}  // namespace
}  // namespace zl
