/*
 * Posts notifications to a fake server on a private session bus and checks the log that the server
 * writes. Where a server takes part the order is fixed: the bus comes up, the server process
 * starts on it, the names are registered, and only then is a notice posted. The log is read as
 * soon as Post returns, so the checks rely on the call being recorded by then. The last test
 * starts no bus and covers the failure path.
 */
#include "platform/notify/desktop_notifications.h"

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/session_bus.h"

namespace zl {
namespace {

const std::vector<std::string> kNames = {"First notice", "Second notice"};

// As Python's json.dumps writes it.
std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        // Escapes just the quote and the backslash, so an expected body must hold no control or
        // non-ASCII characters. For instance, "x" in quotes turns into \"x\".
        json += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    }
    return json + "\"";
}

TEST(DesktopNotifications, ServerReceivesRegisteredNoticeWithItsName) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    const auto log = test::SandboxRoot() / "notifications.jsonl";
    test::ChildProcess server;
    ASSERT_TRUE(bus.StartFakeNotifyServer(server, log));

    DesktopNotifications notifications;
    EXPECT_TRUE(notifications.Register("Test App", kNames));
    EXPECT_EQ(notifications.RegisteredNames(), kNames);

    std::string error;
    EXPECT_TRUE(notifications.Post("Second notice", "A title", "A description", &error)) << error;
    // A name outside kNames is refused locally: the log must not contain it afterwards.
    EXPECT_FALSE(notifications.Post("Unregistered", "t", "d", &error));

    const std::string calls = test::ReadWholeFile(log);
    EXPECT_NE(calls.find(R"("app_name": "Test App")"), std::string::npos) << calls;
    EXPECT_NE(calls.find(R"("summary": "A title", "body": "A description")"), std::string::npos);
    EXPECT_NE(calls.find(R"("category": "Second notice")"), std::string::npos);
    EXPECT_EQ(calls.find("Unregistered"), std::string::npos);
}

// A description is text: a server that reads markup in bodies gets it escaped, one that does
// not gets it as it is.
TEST(DesktopNotifications, ADescriptionNeverBecomesMarkup) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    const std::string description = "<a href=\"http://x/\">film</a> & co";
    const struct {
        const char* capabilities;
        std::string body;
    } cases[] = {
        {"body", description},
        {"body,body-markup", "&lt;a href=\"http://x/\"&gt;film&lt;/a&gt; &amp; co"},
    };
    // The file's path goes into the environment before the server is started, because a child gets
    // its environment at launch. The contents can still change later.
    const auto capabilities = test::SandboxRoot() / "capabilities";
    ::setenv("ZL_FAKE_NOTIFY_CAPABILITIES_FILE", capabilities.c_str(), 1);
    const auto log = test::SandboxRoot() / "notifications.jsonl";
    test::ChildProcess server;
    ASSERT_TRUE(bus.StartFakeNotifyServer(server, log));
    DesktopNotifications notifications;
    notifications.Register("Test App", kNames);
    for (const auto& c : cases) {
        // Rewritten before each post while the server and the notifications object stay the same,
        // so the second case passes only if the new capabilities are noticed.
        test::WriteWholeFile(capabilities, c.capabilities);
        std::string error;
        EXPECT_TRUE(notifications.Post("First notice", "A title", description, &error)) << error;
        const std::string calls = test::ReadWholeFile(log);
        // The log still holds the earlier post, but the two bodies differ, so an old entry cannot
        // satisfy a later case.
        EXPECT_NE(calls.find(R"("body": )" + JsonString(c.body) + ", "), std::string::npos)
            << c.capabilities << ": " << calls;
    }
    ::unsetenv("ZL_FAKE_NOTIFY_CAPABILITIES_FILE");
}

TEST(DesktopNotifications, NoBusMeansFalseNotACrash) {
    DesktopNotifications notifications;
    EXPECT_FALSE(notifications.Register("Test App", kNames));
    std::string error;
    EXPECT_FALSE(notifications.Post("First notice", "t", "d", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zl
