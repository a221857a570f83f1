#include "platform/notify/desktop_notifications.h"

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/session_bus.h"

namespace zl {
namespace {

const std::vector<std::string> kNames = {"First notice", "Second notice"};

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
    EXPECT_FALSE(notifications.Post("Unregistered", "t", "d", &error));

    const std::string calls = test::ReadWholeFile(log);
    EXPECT_NE(calls.find(R"("app_name": "Test App")"), std::string::npos) << calls;
    EXPECT_NE(calls.find(R"("summary": "A title", "body": "A description")"), std::string::npos);
    EXPECT_NE(calls.find(R"("category": "Second notice")"), std::string::npos);
    EXPECT_EQ(calls.find("Unregistered"), std::string::npos);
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
