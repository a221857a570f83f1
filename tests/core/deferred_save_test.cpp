/*
 * Checks when a deferred save writes, which states it may skip and when its idle hook runs.
 * Versions plays the part of the file: its snapshot function captures the current state on
 * request, and the write made from it appends that number to a list. By holding the first write
 * open, a test can let newer snapshots pile up behind it. Each test declares its Versions before
 * the DeferredSave, because the snapshots and writes point back to it.
 */
#include "core/deferred_save.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "platform/runtime/main_thread.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

// A file kept as the list of the versions written to it; the first write can be held open.
struct Versions {
    // Guards written and started, which the writes touch while a test may be looking at them.
    std::mutex mutex;
    std::vector<int> written;
    std::promise<void> firstStarted;
    std::shared_future<void> releaseFirst;
    bool started = false;
    int state = 0;  // what the main thread changes
    OSStatus failWith = noErr;

    // Works in two stages. The outer function runs when a snapshot is taken and copies state into
    // version; the inner one does the write later. A change to state in between therefore does not
    // reach a write already captured.
    DeferredSave::Snapshot Snapshot() {
        return [this]() -> std::optional<DeferredSave::Write> {
            return [this, version = state] {
                bool first = false;
                {
                    std::lock_guard lock(mutex);
                    first = !started;
                    started = true;
                }
                // A default shared_future is not valid, so only a test that sets releaseFirst has
                // its first write held. The check on first also matters because a promise can be
                // set only once. The wait happens outside the lock.
                if (first && releaseFirst.valid()) {
                    firstStarted.set_value();
                    releaseFirst.wait();
                }
                std::lock_guard lock(mutex);
                written.push_back(version);
                return failWith;
            };
        };
    }
};

TEST(DeferredSave, WritesInSnapshotOrderDroppingOnlyWhatANewerSnapshotHolds) {
    Versions file;
    std::promise<void> release;
    file.releaseFirst = release.get_future().share();
    std::vector<OSStatus> outcomes;
    DeferredSave save("test save", file.Snapshot(), [&](OSStatus s) { outcomes.push_back(s); });

    file.state = 1;
    save.SaveSoon();
    // Without this wait, version 1 might not have started yet and could be dropped in favour of a
    // newer one.
    file.firstStarted.get_future().wait();  // version 1 is being written
    file.state = 2;
    save.SaveSoon();
    file.state = 3;
    save.SaveSoon();  // 2 never started: 3 holds all it held
    release.set_value();
    save.WaitUntilWritten();
    EXPECT_EQ(file.written, (std::vector<int>{1, 3}));
    // Three saves were asked for but two outcomes arrive: the dropped snapshot reports nothing.
    EXPECT_EQ(outcomes, (std::vector<OSStatus>{noErr, noErr}));

    // Changed only after WaitUntilWritten, when no write is running that could read it. The
    // version is still listed because the write appends it before returning the error.
    file.failWith = ioErr;
    file.state = 4;
    save.SaveAndWait();
    EXPECT_EQ(file.written.back(), 4);
    EXPECT_EQ(outcomes.back(), ioErr);
}

TEST(DeferredSave, ChangesWithinTheDelayJoinOneSave) {
    Versions file;
    DeferredSave save("test save", file.Snapshot(), [](OSStatus) {});
    save.SetDelay(50ms);
    file.state = 1;
    save.Schedule();
    file.state = 2;
    // Both calls come before the loop runs, so the delay ends after state has become 2, and 1 is
    // never written.
    save.Schedule();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Looks every 5 ms for a write and then ends the loop. The 10 second limit turns a save that
    // never comes into a failed check instead of a hang.
    auto stop = RunLoop::Main().AddTimer(1ms, 5ms, [&](RunLoopTimer& timer) {
        std::lock_guard lock(file.mutex);
        if (!file.written.empty() || std::chrono::steady_clock::now() > deadline) {
            timer.Invalidate();
            QuitApplicationEventLoop();
        }
    });
    RunApplicationEventLoop();
    stop->Invalidate();
    // A version enters the list before its write has returned, so the write is waited for before
    // the list is read without the lock.
    save.WaitUntilWritten();
    EXPECT_EQ(file.written, std::vector<int>{2});
}

TEST(DeferredSave, TheIdleHookFollowsWritesOnceNothingIsLeftToWrite) {
    std::mutex mutex;
    std::condition_variable ran;
    int idles = 0;
    const auto waitForIdles = [&](int count) {
        std::unique_lock lock(mutex);
        // The condition also covers a hook that ran before the wait began. After 10 seconds
        // without enough runs it gives false and the check fails.
        return ran.wait_for(lock, 10s, [&] { return idles >= count; });
    };
    Versions file;
    DeferredSave save("test save", file.Snapshot(), [](OSStatus) {});
    save.SetIdleHook(20ms, [&] {
        std::lock_guard lock(mutex);
        ++idles;
        ran.notify_all();
    });
    file.state = 1;
    save.SaveAndWait();
    EXPECT_TRUE(waitForIdles(1));
    file.state = 2;
    save.SaveAndWait();
    // The second run of the hook has to follow the second write, so the hook is not used up after
    // its first call.
    EXPECT_TRUE(waitForIdles(2));
    EXPECT_EQ(file.written, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace zl
