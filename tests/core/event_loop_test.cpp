/*
 * Checks when the main event loop ends and what the two timer callbacks do on a tick. The loop
 * test really runs the pump, with a short timer inside it asking to quit. The timer tests instead
 * call ListRefreshTimer and AutosaveTimer directly, so each tick happens exactly where the test
 * wants it. Those two install fake services, which are global, and put the null ones back at the
 * end.
 */
#include "core/event_loop.h"

#include <gtest/gtest.h>
#include <algorithm>

#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "tests/support/main_list_changes_recorder.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

TEST(RunEventLoop, RefusedQuitKeepsThePumpGoingAndEachRunStandsAlone) {
    int refusals = 0;
    EventHandlerRef refuseOnce;
    // The first quit request ends here with userCanceledErr. Later ones are passed to the next
    // handler, which lets the loop finish.
    ASSERT_EQ(InstallEventHandler(
                  MainEventTarget(), {{kEventClassApplication, kEventAppQuit}},
                  [&](HandlerCall& call, Event& event) {
                      if (refusals++ == 0) {
                          return userCanceledErr;
                      }
                      return call.CallNextHandler(event);
                  },
                  refuseOnce),
              noErr);
    int ticks = 0;
    auto timer = RunLoop::Main().AddTimer(1ms, 1ms, [&](RunLoopTimer&) {
        // Tick 1 asks and is refused, tick 2 only shows that the pump still runs, and tick 3 asks
        // again and is accepted. That makes two requests in all.
        if (++ticks == 1 || ticks == 3) {
            QuitApplicationEventLoop();
        }
    });
    RunEventLoop();
    EXPECT_EQ(refusals, 2);
    EXPECT_GE(ticks, 3) << "the pump went on after the refused quit";

    // A second run installs its own handlers and ends on the next accepted quit.
    ticks = 0;
    // With the refusing handler gone and `ticks` back at 0, the first tick of the second run is
    // enough to end it.
    refuseOnce.Remove();
    RunEventLoop();
    EXPECT_GE(ticks, 1);
    // The timer's callback refers to the local `ticks`, so it must not fire after this function
    // returns.
    timer->Invalidate();
}

// One object serves as both windows and queue, so a single Install covers both roles.
struct RefreshServices : NullWindows, NullQueue {
    bool visible = false;
    int active = 0;
    std::vector<std::vector<std::uintptr_t>> redraws;
    int dockUpdates = 0;
    bool IsQueueWindowVisible() const override { return visible; }
    void UpdateDockTile() override { ++dockUpdates; }
    int ActiveDownloadCount() const override { return active; }
    bool IsContainerShown(std::uint32_t container) const override { return container == 1; }
    // Download 8 was removed after its row changed.
    std::optional<std::uintptr_t> RowOfDownload(std::uint32_t uid) const override {
        return uid == 8 ? std::nullopt : std::optional<std::uintptr_t>(0x1000 + uid);
    }
    test::MainListChangesRecorder changes{[this](const MainListChange& change) {
        if (change.what == MainListChange::What::kRowsChanged) {
            redraws.push_back(change.rows);
        }
    }};
};

TEST(ListRefreshTimer, RedrawsChangedRowsOnceWhenVisibleAndRunning) {
    auto fake = std::make_shared<RefreshServices>();
    ServiceSet services = NullServices();
    services.Install(fake);
    InstallServices(services);
    // Only supplies the timer argument; it is not due for an hour and no loop runs here.
    auto timer = RunLoop::Main().AddTimer(1h, 0ms, [](RunLoopTimer&) {});

    gChangedElements = {7, 8, 9};
    gDockTileDirty = true;
    ListRefreshTimer(*timer);  // nothing running: rows wait, the Dock tile still updates
    EXPECT_TRUE(fake->redraws.empty());
    EXPECT_EQ(fake->dockUpdates, 1);
    EXPECT_FALSE(gDockTileDirty);

    fake->active = 1;
    ListRefreshTimer(*timer);  // running but the window is hidden
    EXPECT_TRUE(fake->redraws.empty());
    // Rows that could not be redrawn stay in the set, so the change is not lost while the window
    // is hidden.
    EXPECT_EQ(gChangedElements.size(), 3u);

    fake->visible = true;
    const auto tick = gRowAnimationTick;
    ListRefreshTimer(*timer);
    ASSERT_EQ(fake->redraws.size(), 1u);
    std::vector<std::uintptr_t> redrawn = fake->redraws[0];
    // The order in which the changed rows are reported is not part of the check.
    std::sort(redrawn.begin(), redrawn.end());
    // Download 8 has no row and is left out, yet its uid is cleared from the set with the others.
    EXPECT_EQ(redrawn, (std::vector<std::uintptr_t>{0x1007, 0x1009}));
    EXPECT_TRUE(gChangedElements.empty());
    // The counter is one byte and wraps; without the cast, 255 + 1 would be compared as 256 with
    // 0.
    EXPECT_EQ(gRowAnimationTick, static_cast<std::uint8_t>(tick + 1));
    EXPECT_EQ(fake->dockUpdates, 1);
    InstallServices(NullServices());
}

TEST(AutosaveTimer, WritesStatisticsEvenWhenNothingChanged) {
    struct Core : NullApplicationServices {
        int statistics = 0;
        void SaveStatistics() override { ++statistics; }
    };
    struct Queue : NullQueue {
        int saves = 0;
        void SaveQueueFileSoon() override { ++saves; }
    };
    auto core = std::make_shared<Core>();
    auto queue = std::make_shared<Queue>();
    ServiceSet services = NullServices();
    services.Install(core);
    services.Install(queue);
    InstallServices(services);
    auto timer = RunLoop::Main().AddTimer(1h, 0ms, [](RunLoopTimer&) {});
    AutosaveTimer(*timer);
    EXPECT_EQ(core->statistics, 1);
    // The queue is saved only on a change, unlike the statistics.
    EXPECT_EQ(queue->saves, 0);
    InstallServices(NullServices());
}

}  // namespace
}  // namespace zl
