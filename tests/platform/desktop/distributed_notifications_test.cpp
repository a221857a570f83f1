/*
 * Runs distributed notifications over a private session bus and checks who hears them. A test
 * starts its observers first and posts afterwards, then turns the run loop until the callbacks
 * have changed the captured variables. The last test uses no bus and expects errors from both the
 * observer and the post.
 */
#include "platform/desktop/distributed_notifications.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/runtime/run_loop.h"
#include "tests/support/session_bus.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

TEST(DistributedNotifications, ReachOnlyTheObserversOfTheirName) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    RunLoop loop;
    int ones = 0;
    int twos = 0;
    DistributedNotificationObserver one(loop, "com.example.one", [&] { ++ones; });
    DistributedNotificationObserver two(loop, "com.example.two", [&] { ++twos; });
    ASSERT_EQ(one.Start(), noErr);
    ASSERT_EQ(two.Start(), noErr);

    ASSERT_EQ(PostDistributedNotification("com.example.one"), noErr);
    ASSERT_EQ(PostDistributedNotification("com.example.one"), noErr);
    // Two posts of the same name must give two calls; merging them into one would leave this
    // waiting for the full 10 seconds and then fail.
    EXPECT_TRUE(loop.RunUntil([&] { return ones == 2; }, 10s));
    ASSERT_EQ(PostDistributedNotification("com.example.two"), noErr);
    EXPECT_TRUE(loop.RunUntil([&] { return twos == 1; }, 10s));
    // Checked again after the other name was delivered: had that post also reached the first
    // observer, the count would be 3.
    EXPECT_EQ(ones, 2);
}

TEST(DistributedNotifications, AnObserverMayEndItselfInItsCallback) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    RunLoop loop;
    int calls = 0;
    // Declared before the observer is made so that the callback can capture the pointer by
    // reference and destroy the very object that is calling it.
    std::unique_ptr<DistributedNotificationObserver> observer;
    observer = std::make_unique<DistributedNotificationObserver>(loop, "com.example.once", [&] {
        ++calls;
        observer.reset();
    });
    ASSERT_EQ(observer->Start(), noErr);
    ASSERT_EQ(PostDistributedNotification("com.example.once"), noErr);
    // Both posts go out before the loop runs, so the second is already sent when the first
    // callback ends the observer.
    ASSERT_EQ(PostDistributedNotification("com.example.once"), noErr);
    EXPECT_TRUE(loop.RunUntil([&] { return observer == nullptr; }, 10s));
    // RunUntil stops as soon as the pointer is null. The extra 100 ms gives the second
    // notification time to arrive, so a count of 1 means it was dropped and not just late.
    loop.RunFor(100ms);
    EXPECT_EQ(calls, 1);
}

TEST(DistributedNotifications, WithoutASessionBusBothSidesSaySo) {
    // The sandbox has no bus at $XDG_RUNTIME_DIR/bus and no bus address.
    RunLoop loop;
    DistributedNotificationObserver observer(loop, "com.example.none", [] {});
    EXPECT_NE(observer.Start(), noErr);
    EXPECT_NE(PostDistributedNotification("com.example.none"), noErr);
}

}  // namespace
}  // namespace zl
