// The hand-off against the real application: launched with the event when it is not running,
// reached over its socket when it is.
#include "browser/handoff/hand_off.h"

#include <gtest/gtest.h>

#include "platform/appleevents/transport.h"
#include "platform/prefs/preferences.h"
#include "tests/app/application_driver.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using namespace std::chrono_literals;
using test::Zlsend;

// A URL item as the plug-in sends it, with the zero byte of a C string.
Descriptor UrlList(const std::string& url) {
    return Descriptor::List({Descriptor::Text(url + std::string(1, '\0'))});
}

void SetPreference(const std::string& key, Value value) {
    PreferenceDomain& preferences = Preferences();
    preferences.Set(key, std::move(value));
    ASSERT_EQ(preferences.Synchronize(), noErr);
}

TEST(HandOff, WithNothingRunningAndNothingToLaunchTheApplicationIsNotLocated) {
    if (LocateApplication()) {
        GTEST_SKIP() << "an application is installed at " << kInstalledApplicationPath;
    }
    SetPreference("last location", Value::String("/nonexistent/zephlow3"));
    EXPECT_FALSE(LaunchZL(UrlList("http://127.0.0.1:9/a.iso"), Descriptor(), Descriptor()));
    EXPECT_FALSE(IsApplicationRunning());
}

TEST(HandOff, TheLastLocationIsLaunchedWithTheEventAndTheRunningCopyTakesTheNext) {
    if (LocateApplication()) {
        GTEST_SKIP() << "an application is installed at " << kInstalledApplicationPath;
    }
    SetPreference("Start On Launch", Value::Boolean(false));
    SetPreference("autoStartQueue", Value::Boolean(false));
    SetPreference("last location", Value::String(ZEPHLOW3_BINARY));

    ASSERT_TRUE(LaunchZL(UrlList("http://127.0.0.1:9/a.iso"),
                         Descriptor::Text("http://127.0.0.1:9/index.html" + std::string(1, '\0')),
                         Descriptor::List({Descriptor::Text("sid=1")})));
    ASSERT_TRUE(test::WaitUntil([] { return Zlsend({"ZeES", "QCnt"}).output == "1\n"; }, 60s));
    const std::string uid = Zlsend({"ZeES", "GetQ"}).output;
    EXPECT_EQ(Zlsend({"ZeES", "GDUl", "----=magn:" + uid.substr(0, uid.find('\n'))}).output,
              "http://127.0.0.1:9/a.iso\n");

    ASSERT_TRUE(LaunchZL(UrlList("http://127.0.0.1:9/b.iso"), Descriptor(), Descriptor()));
    EXPECT_TRUE(test::WaitUntil([] { return Zlsend({"ZeES", "QCnt"}).output == "2\n"; }));
    SendURLEvent("http://127.0.0.1:9/c.iso", "http://127.0.0.1:9/form", "sid=22", "q=1");
    EXPECT_TRUE(test::WaitUntil([] { return Zlsend({"ZeES", "QCnt"}).output == "3\n"; }));

    EXPECT_EQ(Zlsend({"aevt", "quit"}).exitCode, 0);
    EXPECT_TRUE(test::WaitUntil([] { return !IsApplicationRunning(); }, 60s));
}

}  // namespace
}  // namespace zl
