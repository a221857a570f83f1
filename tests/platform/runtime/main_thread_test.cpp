/*
 * Checks how the main thread's event loop, calls from other threads and notifications work
 * together. Events reach the main queue from timers, workers and handlers, and the loop sends them
 * on to the handlers of their target. A quit is an event too, so a handler may refuse it, and an
 * accepted one ends the innermost application loop. Work from other threads runs only while the
 * main thread runs its loop or dispatches events, so the tests must do one of these before they
 * expect a result.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/main_thread.h"
#include "platform/runtime/notification_center.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

constexpr FourCharCode kKWIN = FourCC("KWIN");
constexpr EventTypeSpec kQuitEvent{kEventClassApplication, kEventAppQuit};

// The application's own main loop is built on this contract: a 'KWIN' event posted at high
// priority starts a pump inside RunApplicationEventLoop, and the pump ends on the quit event
// that the next handler (the standard application handler) accepted.
int RunPumpedEventLoop() {
    // Counts the events that the inner pump receives. The event that starts the pump is not among
    // them, because the outer loop takes it.
    int pumpedEvents = 0;
    EventHandlerRef loopStart;
    const OSStatus installed = InstallEventHandler(
        MainEventTarget(), {{kKWIN, kKWIN}},
        [&](HandlerCall&, Event&) {
            bool quit = false;
            // Lives only as long as this handler call. Its handler refers to quit, which is
            // declared earlier and so is destroyed after it; a second run then starts without an
            // old watcher.
            EventHandlerRef watchQuit;
            const OSStatus status = InstallEventHandler(
                MainEventTarget(), {kQuitEvent},
                [&quit](HandlerCall& call, Event& event) {
                    // Asks the next handler first, because a quit counts only once it is accepted.
                    // After a refusal quit stays false and the pump goes on.
                    const OSStatus next = call.CallNextHandler(event);
                    if (next == noErr) {
                        quit = true;
                    }
                    return next;
                },
                watchQuit);
            if (status != noErr) {
                return status;
            }
            const auto dispatcher = EventDispatcherTarget();
            // Checked after each event, not during one, so the quit event is counted too.
            while (!quit) {
                Event event;
                if (ReceiveNextEvent(kEventDurationForever, event) == noErr) {
                    ++pumpedEvents;
                    SendEventToEventTarget(event, dispatcher);
                }
            }
            return noErr;
        },
        loopStart);
    EXPECT_EQ(installed, noErr);
    // High priority lets the start event overtake lower-priority events that are already waiting.
    EXPECT_EQ(MainEventQueue()->Post(Event(kKWIN, kKWIN), EventPriority::kHigh), noErr);
    RunApplicationEventLoop();
    return pumpedEvents;
}

TEST(RuntimeMainThread, PumpedLoopRunsTwiceEndedByATimerQuit) {
    for (int run = 0; run < 2; ++run) {
        // Set up before the loop runs, so the quit arrives from inside it. The second run shows
        // that the first left no handler, event or quit state behind.
        auto quitTimer =
            RunLoop::Main().AddTimer(1ms, 0s, [](RunLoopTimer&) { QuitApplicationEventLoop(); });
        EXPECT_EQ(RunPumpedEventLoop(), 1) << "run " << run;  // the quit event itself
    }
    EXPECT_EQ(MainEventQueue()->Count(), 0u);
}

TEST(RuntimeMainThread, RefusedQuitKeepsThePumpGoing) {
    int refusals = 0;
    EventHandlerRef quitWarning;  // installed before the pump's watcher, so it is "next"
    InstallEventHandler(
        MainEventTarget(), {kQuitEvent},
        [&](HandlerCall&, Event&) {
            ++refusals;
            // Removes itself while it is running, so the second quit goes on to the standard
            // handler. The pump therefore sees two quits, of which one was refused.
            quitWarning.Remove();
            QuitApplicationEventLoop();  // the user confirms later
            return userCanceledErr;
        },
        quitWarning);
    std::thread worker([] { QuitApplicationEventLoop(); });
    EXPECT_EQ(RunPumpedEventLoop(), 2);
    worker.join();
    EXPECT_EQ(refusals, 1);
}

TEST(RuntimeMainThread, NestedApplicationLoopsEndInnermostFirst) {
    std::vector<std::string> order;
    EventHandlerRef nester;
    InstallEventHandler(
        MainEventTarget(), {{FourCC("Nest"), 1}},
        [&](HandlerCall&, Event&) {
            order.push_back("inner start");
            // Queued before the inner loop starts, so that loop finds it at once and ends. The
            // quit posted after "inner end" is then left for the outer loop.
            QuitApplicationEventLoop();
            RunApplicationEventLoop();
            order.push_back("inner end");
            QuitApplicationEventLoop();
            return noErr;
        },
        nester);
    MainEventQueue()->Post(Event(FourCC("Nest"), 1));
    RunApplicationEventLoop();
    order.push_back("outer end");
    EXPECT_EQ(order, (std::vector<std::string>{"inner start", "inner end", "outer end"}));
    // No application loop runs: the standard handler leaves the quit alone.
    Event quit(kEventClassApplication, kEventAppQuit);
    EXPECT_EQ(SendEventToEventTarget(quit, MainEventTarget()), eventNotHandledErr);
}

TEST(RuntimeMainThread, RunOnMainThreadFromAWorker) {
    std::thread::id ranOn;
    bool ran = false;  // main thread only
    std::atomic<int> valueSeenByWorker{0};
    std::thread worker([&] {
        int value = 0;
        RunOnMainThread([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
            value = 7;
        });
        valueSeenByWorker = value;  // the call has run when RunOnMainThread returns
    });
    // The main loop has to run before the join: the worker is blocked until its function has run
    // here, so joining first would leave both threads waiting for each other.
    EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return ran; }, 10s));
    worker.join();
    EXPECT_EQ(valueSeenByWorker, 7);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    bool direct = false;
    RunOnMainThread([&] { direct = true; });  // on the main thread: at once
    EXPECT_TRUE(direct);
}

TEST(RuntimeMainThread, PostingToTheMainQueueWakesTheMainLoop) {
    std::thread worker([] {
        Event event(FourCC("ZLDc"), 0);
        MainEventQueue()->Post(std::move(event));
    });
    // The main thread waits inside ReceiveNextEvent, so the worker's post must end that wait well
    // before the ten seconds are over.
    Event event;
    EXPECT_EQ(ReceiveNextEvent(10s, event), noErr);
    EXPECT_EQ(event.Class(), FourCC("ZLDc"));
    worker.join();
}

TEST(RuntimeNotificationCenter, WorkerPostArrivesOnTheMainThreadWithWhatItSays) {
    auto& center = LocalNotificationCenter::Default();
    // Only the address matters: it identifies the observer when it is removed.
    int observer = 0;
    std::vector<std::thread::id> deliveredOn;
    std::vector<std::string> infos;
    center.AddObserver(&observer, "active downloads change", [&](const LocalNotification& note) {
        EXPECT_EQ(note.name, "active downloads change");
        deliveredOn.push_back(std::this_thread::get_id());
        // A post without info leaves the std::any empty, so the cast gives null and "none" is
        // recorded.
        const auto* info = std::any_cast<std::string>(&note.info);
        infos.push_back(info ? *info : "none");
    });
    center.Post("active downloads change");  // main thread: at once
    ASSERT_EQ(deliveredOn.size(), 1u);

    std::thread worker(
        [&] { center.Post("active downloads change", nullptr, std::string("3 running")); });
    // The join returns although nothing has been delivered yet, so a post from a worker does not
    // wait for its observers.
    worker.join();
    EXPECT_EQ(deliveredOn.size(), 1u);  // waits in the main queue
    Event event;
    ASSERT_EQ(ReceiveNextEvent(10s, event), noErr);
    // Receiving the event is not enough; the observer is called when the event is dispatched, and
    // so on this thread.
    SendEventToEventTarget(event, EventDispatcherTarget());
    ASSERT_EQ(deliveredOn.size(), 2u);
    EXPECT_EQ(deliveredOn[1], std::this_thread::get_id());
    EXPECT_EQ(infos, (std::vector<std::string>{"none", "3 running"}));

    center.RemoveObserver(&observer);
    center.Post("active downloads change");
    EXPECT_EQ(deliveredOn.size(), 2u);
}

TEST(RuntimeNotificationCenter, ObserversByNameAndObject) {
    auto& center = LocalNotificationCenter::Default();
    int windowA = 0;
    int windowB = 0;
    int server = 0;
    std::vector<std::string> seen;
    center.AddObserver(&windowA, "Running upload servers changed",
                       [&](const LocalNotification&) { seen.push_back("A"); });
    // The last argument limits this observer to posts that name the server as their object. The
    // first observer has no such limit.
    center.AddObserver(
        &windowB, "Running upload servers changed",
        [&](const LocalNotification&) { seen.push_back("B"); }, &server);
    center.AddObserver(&windowB, "active uploads change",
                       [&](const LocalNotification&) { seen.push_back("B uploads"); });
    // The four posts give A, then A and B, then A again, then B uploads. The first names no
    // object, so B is left out.
    center.Post("Running upload servers changed");
    center.Post("Running upload servers changed", &server);
    // Removing by name ends one registration of windowB and leaves its other one for uploads in
    // place.
    center.RemoveObserver(&windowB, "Running upload servers changed");
    center.Post("Running upload servers changed", &server);
    center.Post("active uploads change");
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "A", "B", "A", "B uploads"}));
}

}  // namespace
}  // namespace zl
