#include "queue/bandwidth_limiter.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <vector>

namespace zl {
namespace {

using std::chrono::milliseconds;
using TimePoint = BandwidthBudget::TimePoint;

TEST(BandwidthBudget, GrantsByClassAndCaps) {
    const TimePoint t0{std::chrono::hours(1)};
    BandwidthBudget budget;
    EXPECT_EQ(budget.Request(0, 24576, t0).bytes, 0);  // before the first tick
    budget.Tick(t0);
    EXPECT_EQ(budget.Request(0, 24576, t0).bytes, 3449);
    EXPECT_EQ(budget.TickBudget(), 9659);
    budget.Tick(t0);
    EXPECT_EQ(budget.Request(1, 24576, t0).bytes, 2621);
    budget.Tick(t0);
    EXPECT_EQ(budget.Request(2, 100, t0).bytes, 100);

    budget.SetLimit(65536);
    EXPECT_EQ(budget.TickLimit(), 13107);
    budget.Account(1000000, 0);
    EXPECT_EQ(budget.TickBudget(), 26214);
    budget.SetLimit(1000);
    EXPECT_EQ(budget.TickLimit(), 200);
    EXPECT_EQ(budget.TickBudget(), 400);
    budget.Account(1000, 0);
    EXPECT_EQ(budget.TickBudget(), 200);
}

TEST(BandwidthBudget, SpentBudgetSleepsToJustAfterTheNextTick) {
    struct Case {
        int sinceTick;
        std::optional<int> sleep;
    } cases[] = {{10, 75}, {125, 75}, {126, 79}, {180, 25}, {204, 1}, {205, std::nullopt}};
    for (const Case& c : cases) {
        BandwidthBudget budget;
        const TimePoint tick{std::chrono::hours(1)};
        budget.SetLimit(200);  // tickLimit 40: below the spent mark at once
        budget.Tick(tick);
        const TimePoint now = tick + milliseconds(c.sinceTick);
        const auto grant = budget.Request(0, 1000, now);
        if (c.sleep) {
            ASSERT_TRUE(grant.sleepUntil) << c.sinceTick;
            EXPECT_EQ(*grant.sleepUntil - now, milliseconds(*c.sleep)) << c.sinceTick;
        } else {
            EXPECT_FALSE(grant.sleepUntil) << c.sinceTick;
        }
    }
}

TEST(BandwidthBudget, FifthTickReportsBytesMoved) {
    BandwidthBudget budget;
    const TimePoint t{};
    for (int i = 0; i < 4; ++i) {
        budget.Account(0, 250000);
        EXPECT_FALSE(budget.Tick(t));
    }
    EXPECT_EQ(budget.Tick(t), 1000000);
    EXPECT_EQ(budget.Tick(t + milliseconds(200)), std::nullopt);
}

// Ten streams ask in turn on a virtual clock; each reads what it is granted at once.
TEST(BandwidthBudget, TenStreamsOnVirtualClockStayNearTheLimit) {
    for (const std::int64_t limit :
         {std::int64_t{100000}, std::int64_t{1048576}, std::int64_t{8 << 20}}) {
        BandwidthBudget budget;
        budget.SetLimit(limit);
        const TimePoint start{};
        const auto end = start + std::chrono::seconds(5);
        auto nextTick = start + milliseconds(200);
        TimePoint now = start;
        std::deque<int> waiting{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        std::vector<TimePoint> askedSince(10, start);
        Duration longestWait{};
        std::int64_t granted = 0;
        while (now < end) {
            while (nextTick <= now) {
                budget.Tick(nextTick);
                nextTick += milliseconds(200);
            }
            const int stream = waiting.front();
            waiting.pop_front();
            const auto grant = budget.Request(0, 524288, now);
            if (grant.bytes > 0) {
                granted += grant.bytes;
                budget.Account(0, grant.bytes);
                longestWait = std::max(longestWait, now - askedSince[stream]);
                askedSince[stream] = now;
            }
            waiting.push_back(stream);
            now = grant.sleepUntil ? *grant.sleepUntil : now + std::chrono::microseconds(20);
        }
        // The first 200 ms grant nothing: the budget fills only at the first tick.
        const double expected = static_cast<double>(limit) * 4.8;
        EXPECT_NEAR(granted, expected, expected * 0.1) << limit;
        EXPECT_LE(longestWait, milliseconds(400)) << limit;
    }
}

TEST(BandwidthLimiterTask, AnswersRequestsSamplesAndQuits) {
    auto queue = MessageQueue::Create();
    auto samples = MessageQueue::Create();
    auto reply = MessageQueue::Create();
    LimiterOptions options;
    options.speedSamples = samples;
    options.speedMonitorRunning = [] { return true; };
    std::thread limiter([&] { BandwidthLimiterTask(queue, options); });

    queue->Notify(5000000, 0, LimiterWord(0, kLimiterSetLimit));
    queue->Notify(0, 300000, LimiterWord(0, kLimiterAccount));
    queue->Notify(100, 0, LimiterWord(0, kLimiterRequest));  // no reply queue: no answer
    QueueMessage sample;
    ASSERT_EQ(samples->Wait(sample, std::chrono::seconds(3)), noErr);
    EXPECT_EQ(sample.p1, 300000);
    EXPECT_EQ(sample.p2, queue->Id());

    queue->Notify(24576, reply->Id(), LimiterWord(0, kLimiterRequest));
    QueueMessage grant;
    ASSERT_EQ(reply->Wait(grant, std::chrono::seconds(3)), noErr);
    EXPECT_GT(grant.p1, 0);
    EXPECT_LE(grant.p1, 24576);
    QueueMessage none;
    EXPECT_EQ(reply->Wait(none, Duration::zero()), kMPTimeoutErr);

    queue->Notify(0, 0, LimiterWord(0, kLimiterQuit));
    limiter.join();
    EXPECT_EQ(queue->Notify(0, 0, 0), kMPDeletedErr);
}

}  // namespace
}  // namespace zl
