/*
 * Checks the threading building blocks: tasks with a name and a minimum stack, a message queue
 * that carries three integers, and a critical region its holder can enter repeatedly. Where a test
 * depends on how far another thread has got, that thread sets an atomic flag and the main thread
 * waits for it before its next call. Failures come back as status codes, which the tests compare
 * directly.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/runtime/critical_region.h"
#include "platform/runtime/message_queue.h"
#include "platform/runtime/task.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTask, RunsNamedWithAtLeastTheMinimumStack) {
    std::string name;
    std::size_t stack = 0;
    std::unique_ptr<Task> task;
    // Asks for 48 KiB; whatever the request, the task may not get less than kMinimumStackSize.
    ASSERT_EQ(Task::Start(
                  "ZephlowDownloadTask", 48 * 1024,
                  [&] {
                      // Linux thread names hold 15 characters and a terminator, and setting a
                      // longer one fails instead of shortening it. The 19 characters given
                      // therefore have to be cut before they are set, which drops "Task".
                      char buffer[32] = {};
                      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                      name = buffer;
                      pthread_attr_t attr;
                      pthread_getattr_np(pthread_self(), &attr);
                      pthread_attr_getstacksize(&attr, &stack);
                      pthread_attr_destroy(&attr);
                  },
                  task),
              noErr);
    // The join also makes the task's writes to name and stack visible here, so neither needs to be
    // atomic.
    ASSERT_EQ(task->Join(), noErr);
    EXPECT_EQ(name, "ZephlowDownload");  // cut to 15 bytes
    EXPECT_GE(stack, Task::kMinimumStackSize);
}

TEST(RuntimeTask, DetachedTaskRunsOnItsOwn) {
    // Shared with the task by value, because a detached task cannot be joined and might outlive
    // this test if the wait gives up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_EQ(Task::StartDetached("limiter", 0, [done] { *done = true; }), noErr);
    EXPECT_TRUE(test::WaitUntil([&] { return done->load(); }));
    // An empty function is refused up front and no task is started for it.
    EXPECT_EQ(Task::StartDetached("empty", 0, nullptr), paramErr);
}

TEST(RuntimeMessageQueue, DeliversInOrderAndTimesOut) {
    auto queue = MessageQueue::Create();
    ASSERT_EQ(queue->Notify(1, 2, 3), noErr);
    ASSERT_EQ(queue->Notify(4, 5, 6), noErr);
    QueueMessage message;
    ASSERT_EQ(queue->Wait(message, 0ms), noErr);
    EXPECT_EQ(message.p1, 1);
    EXPECT_EQ(message.p3, 3);
    ASSERT_EQ(queue->Wait(message), noErr);
    EXPECT_EQ(message.p2, 5);
    EXPECT_EQ(queue->Wait(message, 1ms), kMPTimeoutErr);
}

TEST(RuntimeMessageQueue, DeletingWakesABlockedWaiter) {
    auto queue = MessageQueue::Create();
    // Starts at a value that is not the expected status, so a waiter that never stored its result
    // would be noticed.
    std::atomic<OSStatus> result{1};
    std::atomic<bool> waiting{false};
    std::thread waiter([queue, &result, &waiting] {
        // Set just before the wait, so the deletion may come shortly before the waiter blocks or
        // while it is blocked. Both have to end in kMPDeletedErr.
        waiting = true;
        QueueMessage message;
        result = queue->Wait(message);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return waiting.load(); }));
    queue->Delete();
    waiter.join();
    EXPECT_EQ(result, kMPDeletedErr);
    QueueMessage message;
    EXPECT_EQ(queue->Wait(message, 0ms), kMPDeletedErr);
    EXPECT_EQ(queue->Notify(0, 0, 0), kMPDeletedErr);
}

TEST(RuntimeMessageQueue, ReplyQueueNumbersDieWithTheirQueue) {
    auto queue = MessageQueue::Create();
    const std::intptr_t id = queue->Id();
    EXPECT_EQ(MessageQueue::Lookup(id), queue);
    // Drops the only handle. The lookup by number does not own the queue, so the number stops
    // resolving.
    queue.reset();
    EXPECT_EQ(MessageQueue::Lookup(id), nullptr);
}

TEST(RuntimeMessageQueue, ManySendersOneReceiver) {
    auto queue = MessageQueue::Create();
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([queue, s] {
            for (int i = 0; i < kEach; ++i) {
                queue->Notify(s, i, 0);
            }
        });
    }
    // Order is promised per sender only, as messages of different senders may interleave. Starting
    // at -1 makes 0 the first value expected from each.
    std::vector<std::intptr_t> last(kSenders, -1);
    for (int n = 0; n < kSenders * kEach; ++n) {
        QueueMessage message;
        ASSERT_EQ(queue->Wait(message, 10s), noErr);
        EXPECT_EQ(message.p2, last[message.p1] + 1) << "sender " << message.p1;
        last[message.p1] = message.p2;
    }
    for (auto& sender : senders) {
        sender.join();
    }
}

TEST(RuntimeCriticalRegion, HolderEntersAgainWhileAnotherWaits) {
    CriticalRegion region;
    ASSERT_EQ(region.Enter(), noErr);
    ASSERT_EQ(region.Enter(), noErr);  // the holder again
    std::atomic<bool> tried{false};
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EXPECT_EQ(region.Enter(1ms), kMPTimeoutErr);
        EXPECT_EQ(region.Exit(), paramErr);  // not the holder
        // Set after the timed attempt has failed; if the main thread left the region earlier, that
        // attempt could succeed.
        tried = true;
        EXPECT_EQ(region.Enter(), noErr);
        entered = true;
        EXPECT_EQ(region.Exit(), noErr);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return tried.load(); }));
    ASSERT_EQ(region.Exit(), noErr);
    // One of two entries has been undone. The check needs a different thread, because the holder
    // would simply be let in again.
    std::thread probe([&] { EXPECT_EQ(region.Enter(1ms), kMPTimeoutErr); });
    probe.join();
    EXPECT_FALSE(entered);  // still held once
    ASSERT_EQ(region.Exit(), noErr);
    other.join();
    EXPECT_TRUE(entered);
    // Nobody holds the region now, so even its former holder is refused.
    EXPECT_EQ(region.Exit(), paramErr);
}

TEST(RuntimeCriticalRegion, GuardExcludesOtherThreads) {
    CriticalRegion region;
    int counter = 0;  // guarded by region
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // Each round enters twice and leaves twice as the guards go out of scope. If the
                // inner guard's end already freed the region, or two threads got in together,
                // increments could be lost and the total fall below 4 x 1000.
                RegionGuard guard(region);
                RegionGuard again(region);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 4000);
}

}  // namespace
}  // namespace zl
