/*
 * Drives a run loop through its timers, descriptor watches, stop requests and sources signalled
 * from other threads. The timer tests use a clock that is moved by hand, so a due time is reached
 * exactly and not by sleeping; a pass of the loop then runs what has come due. The source tests
 * work with a loop of their own or with the one belonging to the current thread, and hand results
 * between threads through atomics and joins.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/runtime/run_loop.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

class RuntimeRunLoop : public ::testing::Test {
  protected:
    // Declared before loop_, because members are initialised in declaration order and the loop
    // takes this clock.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    RunLoop loop_{clock_};

    // Moves the clock first, then makes one pass that does not wait, so callbacks run on the
    // calling thread before this returns.
    void AdvanceAndRun(Duration by) {
        clock_->Advance(by);
        loop_.RunOnce(0ms);
    }
};

TEST_F(RuntimeRunLoop, TimerFirstFireThenInterval) {
    int fired = 0;
    auto timer = loop_.AddTimer(1s, 2s, [&](RunLoopTimer&) { ++fired; });
    // The clock reads 0, 0.999, 1, 2, 3, 5 and 12 s after these steps. Fire times are 1, 3, 5, 7,
    // 9 and 11 s, so the last step passes three of them and still adds one call.
    const struct {
        Duration advance;
        int expected;
    } steps[] = {{0s, 0}, {999ms, 0}, {1ms, 1}, {1s, 1},
                 {1s, 2}, {2s, 3},    {7s, 4}};  // missed periods make one call
    for (const auto& step : steps) {
        AdvanceAndRun(step.advance);
        EXPECT_EQ(fired, step.expected) << "after " << step.advance.count() << " ns";
    }
    // Back on its own beat after the missed periods: 13 s, then 15 s.
    AdvanceAndRun(1s);
    EXPECT_EQ(fired, 5);
    // At 14 s nothing is due, since the fire times stay on odd seconds even after the late call at
    // 12 s.
    AdvanceAndRun(1s);
    EXPECT_EQ(fired, 5);
}

TEST_F(RuntimeRunLoop, MovedNextFireDateAndOneShotRearm) {
    int repeating = 0;
    int oneShot = 0;
    auto every = loop_.AddTimer(10s, 10s, [&](RunLoopTimer&) { ++repeating; });
    auto once = loop_.AddTimer(1s, 0s, [&](RunLoopTimer&) { ++oneShot; });
    // Brings the first call forward from 10 s to 3 s. The one-shot timer, due at 1 s, runs in the
    // same pass.
    every->SetNextFireIn(3s);
    AdvanceAndRun(3s);
    EXPECT_EQ(repeating, 1);
    EXPECT_EQ(oneShot, 1);
    AdvanceAndRun(10s);  // the interval counts from the moved date
    EXPECT_EQ(repeating, 2);
    EXPECT_EQ(oneShot, 1);  // one shot: fired once, still installed
    EXPECT_TRUE(once->IsValid());
    // A timer with a zero interval stays valid after its call, so a new date, here 17 s, is enough
    // to arm it again.
    once->SetNextFireDate(clock_->Now() + 4s);
    AdvanceAndRun(4s);
    EXPECT_EQ(oneShot, 2);
    // Invalidation is final: the date set next, 18 s, is passed by the advance to 22 s without a
    // call.
    once->Invalidate();
    once->SetNextFireIn(1s);
    AdvanceAndRun(5s);
    EXPECT_EQ(oneShot, 2);
}

TEST_F(RuntimeRunLoop, TimerInvalidatedOrDroppedInsideItsCallback) {
    int fired = 0;
    // Declared ahead of the timer because the callback captures it by reference and resets it
    // while that same timer is running.
    std::shared_ptr<RunLoopTimer> dropped;
    auto invalidating = loop_.AddTimer(1s, 1s, [&](RunLoopTimer& self) {
        ++fired;
        self.Invalidate();
    });
    dropped = loop_.AddTimer(1s, 1s, [&](RunLoopTimer&) {
        ++fired;
        dropped.reset();  // the loop keeps it alive until the call returns
    });
    // Both timers are due in each of these three passes, yet each may run just once, which makes
    // two calls in all.
    AdvanceAndRun(1s);
    AdvanceAndRun(1s);
    AdvanceAndRun(1s);
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(invalidating->IsValid());
}

TEST_F(RuntimeRunLoop, ClockAdvanceWakesALoopWaitingOnAnotherThread) {
    std::atomic<bool> fired{false};
    auto timer = loop_.AddTimer(5s, 0s, [&](RunLoopTimer&) { fired = true; });
    std::thread runner([&] { EXPECT_TRUE(loop_.RunUntil([&] { return fired.load(); }, 10s)); });
    // This may happen before the runner starts waiting or while it waits; the timer has to fire in
    // either case.
    clock_->Advance(5s);
    runner.join();
    EXPECT_TRUE(fired);
}

TEST_F(RuntimeRunLoop, FdWatchRemovedInsideItsCallback) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int calls = 0;
    std::shared_ptr<FdWatch> watch =
        loop_.AddFdWatch(fds[0], kFdRead, [&](FdWatch& self, std::uint32_t ready) {
            EXPECT_EQ(ready, static_cast<std::uint32_t>(kFdRead));
            ++calls;
            self.Remove();  // the byte stays unread: a live watch would be called again
        });
    ASSERT_TRUE(watch);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    loop_.RunOnce(1s);
    loop_.RunOnce(0ms);
    EXPECT_EQ(calls, 1);
    // The watch goes before its descriptor is closed, since the system may give the same number to
    // another file.
    watch.reset();
    ::close(fds[0]);
    ::close(fds[1]);
    // A negative descriptor yields a null watch, so callers have to test the result.
    EXPECT_EQ(loop_.AddFdWatch(-1, kFdRead, [](FdWatch&, std::uint32_t) {}), nullptr);
}

TEST_F(RuntimeRunLoop, ReadAndWriteWatchesOnOneDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int reads = 0;
    int writes = 0;
    // An empty pipe is writable at once, so this callback runs first and its byte makes the other
    // end readable. Clearing the events keeps the watch installed but silent; otherwise the pipe,
    // still writable, would trigger it again.
    auto writer = loop_.AddFdWatch(fds[1], kFdWrite, [&](FdWatch& self, std::uint32_t) {
        ++writes;
        ASSERT_EQ(::write(fds[1], "y", 1), 1);
        self.SetEvents(0);
    });
    auto reader = loop_.AddFdWatch(fds[0], kFdRead, [&](FdWatch&, std::uint32_t) {
        char c;
        ASSERT_EQ(::read(fds[0], &c, 1), 1);
        ++reads;
    });
    EXPECT_TRUE(loop_.RunUntil([&] { return reads == 1; }, 5s));
    loop_.RunOnce(0ms);
    EXPECT_EQ(writes, 1);
    writer.reset();
    reader.reset();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(RuntimeRunLoop, StopFromAnotherThreadEndsRunAndIsNeverLost) {
    std::thread stopper([&] { loop_.Stop(); });
    loop_.Run();  // returns whether the stop came before or during the run
    stopper.join();
    // True means the time ran out, false that a stop ended the run. True here shows that Run used
    // up the stop.
    EXPECT_TRUE(loop_.RunFor(1ms));  // no stop left over
    // A stop made while nothing runs is kept for the next run, which therefore reports false.
    loop_.Stop();
    EXPECT_FALSE(loop_.RunFor(10s));
}

TEST(RuntimeRunLoopSource, SignalledFromAnyThreadRunsOnTheLoopsThread) {
    std::atomic<int> performed{0};
    // Not atomic: it is written on the loop's thread and read only after the join.
    std::thread::id performer;
    std::shared_ptr<RunLoopSource> source;
    std::atomic<bool> added{false};
    std::thread loopThread([&] {
        source = RunLoopSource::Create([&] {
            performer = std::this_thread::get_id();
            ++performed;
        });
        RunLoop::Current().AddSource(source);
        // Set after the source is assigned and added, so the main thread does not touch the shared
        // pointer too early.
        added = true;
        EXPECT_TRUE(RunLoop::Current().RunUntil([&] { return performed > 0; }, 10s));
    });
    ASSERT_TRUE(test::WaitUntil([&] { return added.load(); }));
    source->Signal();
    // Taken before the join, because a joined thread object no longer reports the id it had.
    const auto loopThreadId = loopThread.get_id();
    loopThread.join();
    EXPECT_EQ(performer, loopThreadId);
}

TEST(RuntimeRunLoopSource, SignalAfterItsLoopEndedAndWasDestroyed) {
    std::atomic<int> performed{0};
    auto cancel = RunLoopSource::Create([&] { ++performed; });
    std::atomic<bool> stop{false};
    // Another thread keeps signalling across the end of the loop's thread.
    std::thread hammer([&] {
        while (!stop) {
            cancel->Signal();
        }
    });
    std::thread task([&] {
        RunLoop::Current().AddSource(cancel);
        RunLoop::Current().RunUntil([&] { return performed > 0; }, 10s);
    });  // its loop is destroyed when the thread ends
    // The task is joined while the other thread still signals, so signals arrive before, during
    // and after the destruction of the loop.
    task.join();
    stop = true;
    hammer.join();
    const int before = performed;
    EXPECT_GE(before, 1);
    // With its loop gone a signal performs nothing, but the source itself stays valid.
    cancel->Signal();
    EXPECT_EQ(performed, before);
    EXPECT_TRUE(cancel->IsValid());
}

TEST(RuntimeRunLoopSource, SignalledBeforeAddedRunsOnceAdded) {
    RunLoop loop;
    int performed = 0;
    auto source = RunLoopSource::Create([&] { ++performed; });
    // Signals sent before there is a loop are remembered as one pending state and not counted, so
    // two of them lead to one call.
    source->Signal();
    source->Signal();
    loop.AddSource(source);
    EXPECT_TRUE(loop.RunUntil([&] { return performed == 1; }, 5s));
    loop.RunOnce(0ms);
    EXPECT_EQ(performed, 1);  // signals coalesce
    source->Invalidate();
    source->Signal();
    loop.RunOnce(0ms);
    EXPECT_EQ(performed, 1);
}

}  // namespace
}  // namespace zl
