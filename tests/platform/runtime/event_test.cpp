/*
 * Covers events from posting to handling. A thread posts to an event queue; ReceiveNextEvent takes
 * the next event by priority and runs the thread's loop while it waits, so timers and posts from
 * other threads can arrive. An event sent to a target goes through that target's handlers, newest
 * first, and then to the parent targets until one handles it. Parameters travel inside the event
 * with their types, which also lets a handler answer the sender.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/runtime/event_queue.h"
#include "platform/runtime/event_target.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

constexpr FourCharCode kTest = FourCC("Test");
constexpr FourCharCode kSender = FourCC("Sndr");
constexpr FourCharCode kSequence = FourCC("Sequ");

TEST(RuntimeEventQueue, PriorityOrderThenPostingOrderAcrossThreads) {
    auto queue = MainEventQueue();
    constexpr int kThreads = 4;
    constexpr int kEach = 60;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([queue, t] {
            for (int i = 0; i < kEach; ++i) {
                // The event's kind repeats its priority as a number, so the receiving side can
                // check the order. Each thread posts 20 events at each of the three priorities.
                const auto priority = static_cast<EventPriority>(i % 3);
                Event event(kTest, static_cast<std::uint32_t>(priority));
                event.SetParameter(kSender, kTypeSInt32, std::int32_t{t});
                event.SetParameter(kSequence, kTypeSInt32, std::int32_t{i});
                ASSERT_EQ(queue->Post(std::move(event), priority), noErr);
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    ASSERT_EQ(queue->Count(), static_cast<std::size_t>(kThreads * kEach));
    // Starts at the highest priority that is posted, so the first event passes whichever thread
    // sent it.
    std::uint32_t lastPriority = 2;
    // Indexed by priority and then by sender, because posting order is only defined within such a
    // pair: at priority 2 one sender's numbers run 2, 5, 8 and so on. Starting at -1 lets sequence
    // 0 pass.
    std::vector<std::vector<std::int32_t>> lastSequence(3, std::vector<std::int32_t>(kThreads, -1));
    for (int n = 0; n < kThreads * kEach; ++n) {
        Event event;
        // With no waiting time, the call can only return an event that is already in the queue.
        ASSERT_EQ(ReceiveNextEvent(0s, event), noErr);
        std::int32_t sender = -1;
        std::int32_t sequence = -1;
        ASSERT_EQ(event.GetParameter(kSender, sender), noErr);
        ASSERT_EQ(event.GetParameter(kSequence, sequence), noErr);
        EXPECT_LE(event.Kind(), lastPriority) << "a lower priority came first";
        lastPriority = event.Kind();
        EXPECT_GT(sequence, lastSequence[event.Kind()][sender]) << "posting order broken";
        lastSequence[event.Kind()][sender] = sequence;
    }
    Event none;
    EXPECT_EQ(ReceiveNextEvent(1ms, none), eventLoopTimedOutErr);
}

TEST(RuntimeEventQueue, FlushByClassAndQuitWhileWaiting) {
    auto queue = CurrentEventQueue();
    queue->Post(Event(kTest, 1));
    queue->Post(Event(FourCC("Othr"), 1), EventPriority::kLow);
    queue->Post(Event(kTest, 2), EventPriority::kHigh);
    // Removes both kTest events although their priorities differ. The low-priority event of the
    // other class is all that remains.
    queue->FlushEventsOfClass(kTest);
    Event event;
    ASSERT_EQ(ReceiveNextEvent(0s, event), noErr);
    EXPECT_EQ(event.Class(), FourCC("Othr"));
    auto quitter = RunLoop::Current().AddTimer(
        1ms, 0s, [](RunLoopTimer&) { QuitEventLoop(RunLoop::Current()); });
    // The queue is empty and the wait has no limit, so this returns only because the waiting runs
    // the loop, which fires the timer that quits it.
    EXPECT_EQ(ReceiveNextEvent(kEventDurationForever, event), eventLoopQuitErr);
}

TEST(RuntimeEventQueue, TaskQueueRunsItsLoopWhileWaiting) {
    // A task waits on its own queue while its timer and the main thread's post arrive.
    std::shared_ptr<EventQueue> taskQueue;
    // Set after taskQueue has been assigned. The main thread reads taskQueue only once it has seen
    // true here, so this flag is what keeps the two threads from racing on the pointer.
    std::atomic<bool> ready{false};
    std::vector<std::uint32_t> got;
    std::thread task([&] {
        taskQueue = CurrentEventQueue();
        // The timer belongs to the task's loop, so it can fire only while the task waits in
        // ReceiveNextEvent.
        auto timer = RunLoop::Current().AddTimer(
            1ms, 0s, [&](RunLoopTimer&) { taskQueue->Post(Event(kTest, 1)); });
        ready = true;
        for (int i = 0; i < 2; ++i) {
            Event event;
            ASSERT_EQ(ReceiveNextEvent(10s, event), noErr);
            got.push_back(event.Kind());
        }
    });
    ASSERT_TRUE(test::WaitUntil([&] { return ready.load(); }));
    taskQueue->Post(Event(kTest, 2));
    task.join();
    ASSERT_EQ(got.size(), 2u);
    // The timer and the main thread post independently, so either may be first; the test asks only
    // that both arrived.
    EXPECT_NE(got[0], got[1]);
    taskQueue->Post(Event(kTest, 3));  // the task is gone: nothing to wake, no crash
}

TEST(RuntimeEventTarget, HandlersNewestFirstAndPassingOn) {
    auto target = EventTarget::Create();
    std::vector<std::string> calls;
    EventHandlerRef bottom;
    EventHandlerRef middle;
    EventHandlerRef top;
    ASSERT_EQ(InstallEventHandler(
                  target, {{kTest, 1}},
                  [&](HandlerCall&, Event&) {
                      calls.push_back("bottom");
                      return noErr;
                  },
                  bottom),
              noErr);
    InstallEventHandler(
        target, {{kTest, 1}, {kTest, 2}},
        [&](HandlerCall&, Event&) {
            calls.push_back("middle");
            return eventNotHandledErr;  // passes on
        },
        middle);
    InstallEventHandler(
        target, {{kTest, 1}},
        [&](HandlerCall& call, Event& event) {
            calls.push_back("top");
            // Runs the rest of the chain inside this handler. That is why "top saw noErr" comes
            // last, after middle has declined and bottom has handled the event.
            const OSStatus below = call.CallNextHandler(event);
            calls.push_back(below == noErr ? "top saw noErr" : "top saw error");
            return below;
        },
        top);
    Event event(kTest, 1);
    EXPECT_EQ(SendEventToEventTarget(event, target), noErr);
    EXPECT_EQ(calls, (std::vector<std::string>{"top", "middle", "bottom", "top saw noErr"}));

    calls.clear();
    Event other(kTest, 2);
    // Only middle listens for kind 2. It declines, and with no handler or parent left the sender
    // is told that the event was not handled.
    EXPECT_EQ(SendEventToEventTarget(other, target), eventNotHandledErr);
    EXPECT_EQ(calls, std::vector<std::string>{"middle"});

    calls.clear();
    // With middle and bottom gone, top is the only handler left, so its CallNextHandler finds
    // nobody and returns an error.
    middle.Remove();
    bottom = EventHandlerRef();  // dropping a ref removes its handler
    EXPECT_EQ(SendEventToEventTarget(event, target), eventNotHandledErr);
    EXPECT_EQ(calls, (std::vector<std::string>{"top", "top saw error"}));
}

TEST(RuntimeEventTarget, UnhandledEventGoesToTheParent) {
    // The chain runs from control through window to application. The window gets no handler, so
    // the event must pass through it.
    auto application = EventTarget::Create();
    auto window = EventTarget::Create(application);
    auto control = EventTarget::Create(window);
    std::vector<std::string> calls;
    EventHandlerRef atControl;
    EventHandlerRef atApplication;
    InstallEventHandler(
        control, {{kTest, 1}},
        [&](HandlerCall&, Event&) {
            calls.push_back("control");
            return eventNotHandledErr;
        },
        atControl);
    InstallEventHandler(
        application, {{kTest, 1}},
        [&](HandlerCall&, Event& event) {
            calls.push_back("application");
            // The handler works on the sender's own event, not on a copy, so a parameter set here
            // can be read after the send returns.
            event.SetParameter(kEventParamDirectObject, kTypeBoolean, true);
            return noErr;
        },
        atApplication);
    Event event(kTest, 1);
    EXPECT_EQ(SendEventToEventTarget(event, control), noErr);
    EXPECT_EQ(calls, (std::vector<std::string>{"control", "application"}));
    bool answered = false;
    EXPECT_EQ(event.GetParameter(kEventParamDirectObject, answered), noErr);
    EXPECT_TRUE(answered);
    // No target in the chain listens for kind 9, so the search ends at the top unhandled.
    Event refused(kTest, 9);
    EXPECT_EQ(SendEventToEventTarget(refused, control), eventNotHandledErr);
}

TEST(RuntimeEventTarget, TaskEventsFollowTheirPostTarget) {
    auto controller = EventTarget::Create();
    int handled = 0;
    EventHandlerRef ref;
    InstallEventHandler(
        controller, {{FourCC("ZLCo"), 1}},
        [&](HandlerCall&, Event&) {
            ++handled;
            return noErr;
        },
        ref);
    // DispatchTaskEvent takes the destination from the event itself. Without one the event is
    // unhandled and the counter stays at 1.
    Event withTarget(FourCC("ZLCo"), 1);
    withTarget.SetPostTarget(controller);
    EXPECT_EQ(DispatchTaskEvent(withTarget), noErr);
    Event withoutTarget(FourCC("ZLCo"), 1);
    EXPECT_EQ(DispatchTaskEvent(withoutTarget), eventNotHandledErr);
    EXPECT_EQ(handled, 1);

    // The event outlives its target: it is dropped, not sent into freed memory.
    ref.Remove();
    // Releases the last owner. The event does not keep its target alive, so PostTarget gives null
    // from here on.
    controller.reset();
    EXPECT_EQ(withTarget.PostTarget(), nullptr);
    EXPECT_EQ(DispatchTaskEvent(withTarget), eventNotHandledErr);
}

TEST(RuntimeEvent, TypedParameters) {
    Event event(kTest, 1);
    event.SetParameter(FourCC("UID "), kTypeUInt32, std::uint32_t{0xDEADBEEF});
    event.SetParameter(FourCC("Name"), kTypeCFString, std::string("file.zip"));
    event.SetParameter(FourCC("Data"), kTypeData, std::vector<std::uint8_t>{1, 2, 3});
    // The event shares ownership of the record, so the pointer that comes back refers to the same
    // int.
    auto record = std::make_shared<int>(42);
    event.SetParameter(FourCC("Con&"), kTypeVoidPtr, std::shared_ptr<void>(record));
    std::uint32_t uid = 0;
    EXPECT_EQ(event.GetParameter(FourCC("UID "), uid), noErr);
    EXPECT_EQ(uid, 0xDEADBEEF);
    EXPECT_EQ(event.FindParameter(FourCC("UID "))->type, kTypeUInt32);
    // Asking for a signed value where an unsigned one is stored is an error, not a conversion,
    // although both have 32 bits.
    std::int32_t wrongType = 0;
    EXPECT_EQ(event.GetParameter(FourCC("UID "), wrongType), errAECoercionFail);
    std::string name;
    EXPECT_EQ(event.GetParameter(FourCC("Name"), name), noErr);
    EXPECT_EQ(name, "file.zip");
    std::shared_ptr<void> back;
    EXPECT_EQ(event.GetParameter(FourCC("Con&"), back), noErr);
    EXPECT_EQ(*static_cast<int*>(back.get()), 42);
    // A missing parameter has its own error, distinct from one of the wrong type.
    EXPECT_EQ(event.GetParameter(FourCC("none"), name), eventParameterNotFoundErr);
    event.RemoveParameter(FourCC("Name"));
    EXPECT_FALSE(event.HasParameter(FourCC("Name")));
}

}  // namespace
}  // namespace zl
