/*
 * Brings work from other threads to the main thread and runs the application's event loop there.
 * Posted calls travel as events through the main queue and run when the dispatcher reaches them.
 * Blocking calls go into a list of their own, drained by a source on the main run loop, so they
 * need the loop to run but no event to be dispatched. A quit event ends the application loop by
 * reaching the standard handler, which sets a flag belonging to the innermost running loop.
 */
#include "platform/runtime/main_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace zl {
namespace {

// Deliveries that workers post through the main queue.
constexpr FourCharCode kEventClassMainThreadCall = FourCC("ZLmc");
constexpr std::uint32_t kEventMainThreadCall = 1;

using MainThreadCall = std::function<void()>;

// The frames of the running RunApplicationEventLoop calls, innermost last (main thread only).
std::vector<bool*>& ApplicationLoopFrames() {
    static std::vector<bool*> frames;
    return frames;
}

OSStatus StandardApplicationHandler(HandlerCall&, Event&) {
    auto& frames = ApplicationLoopFrames();
    if (frames.empty()) {
        return eventNotHandledErr;
    }
    *frames.back() = true;
    return noErr;
}

OSStatus RunPostedCall(Event& event) {
    if (event.Class() != kEventClassMainThreadCall) {
        return eventNotHandledErr;
    }
    // The parameter is type-erased, so the cast below relies on PostToMainThread storing a
    // MainThreadCall under this event class.
    std::shared_ptr<void> call;
    if (event.GetParameter(kEventParamDirectObject, call) == noErr && call) {
        (*static_cast<MainThreadCall*>(call.get()))();
    }
    return noErr;
}

// Blocking calls from workers, run by a source on the main loop.
struct PendingCall {
    MainThreadCall fn;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

struct MainCallQueue {
    std::mutex mutex;
    std::deque<std::shared_ptr<PendingCall>> calls;
    std::shared_ptr<RunLoopSource> source;

    // Each call leaves the list before it runs, so a nested drain cannot run it twice. It runs
    // with the list unlocked, so workers can add calls meanwhile, and this loop picks those up
    // too.
    void RunAll() {
        for (;;) {
            std::shared_ptr<PendingCall> call;
            {
                std::lock_guard lock(mutex);
                if (calls.empty()) {
                    return;
                }
                call = std::move(calls.front());
                calls.pop_front();
            }
            call->fn();
            {
                // Setting the flag under the call's mutex keeps the waiter from missing the
                // notification between testing the flag and falling asleep. The waiter may return
                // before notify_all, so the local shared pointer is what keeps the condition
                // variable alive.
                std::lock_guard lock(call->mutex);
                call->finished = true;
            }
            call->done.notify_all();
        }
    }
};

MainCallQueue& MainCalls() {
    static MainCallQueue queue;
    // Initialising a local static happens once even when several workers arrive together, so the
    // source is added a single time and is in place before anyone signals it.
    static const bool attached = [] {
        queue.source = RunLoopSource::Create([] { queue.RunAll(); });
        RunLoop::Main().AddSource(queue.source);
        return true;
    }();
    (void)attached;
    return queue;
}

}  // namespace

std::shared_ptr<EventTarget> MainEventTarget() {
    static const std::shared_ptr<EventTarget> target = [] {
        auto application = EventTarget::Create();
        // Static because the reference removes its handler when destroyed; a plain local would
        // uninstall it on leaving this lambda.
        static EventHandlerRef standardHandler;
        InstallEventHandler(application, {{kEventClassApplication, kEventAppQuit}},
                            StandardApplicationHandler, standardHandler);
        return application;
    }();
    return target;
}

std::shared_ptr<EventTarget> EventDispatcherTarget() {
    static const std::shared_ptr<EventTarget> dispatcher =
        EventTarget::CreateWithDefault(nullptr, [](Event& event) {
            // Posted calls are caught before any target is looked up, so they do not pass through
            // the application target's handlers.
            if (event.Class() == kEventClassMainThreadCall) {
                return RunPostedCall(event);
            }
            auto target = event.PostTarget();
            return (target ? target : MainEventTarget())->Send(event);
        });
    return dispatcher;
}

void RunApplicationEventLoop() {
    bool quit = false;
    // Each running loop registers its own flag, so with two nested loops the first quit event
    // handled ends the inner one and the second ends the outer one.
    ApplicationLoopFrames().push_back(&quit);
    while (!quit) {
        Event event;
        // Only the flag ends this loop; a receive that fails, for instance with eventLoopQuitErr,
        // is followed by another.
        if (MainEventQueue()->Receive(kEventDurationForever, event) == noErr) {
            SendEventToEventTarget(event, EventDispatcherTarget());
        }
    }
    ApplicationLoopFrames().pop_back();
}

void QuitApplicationEventLoop() {
    MainEventQueue()->Post(Event(kEventClassApplication, kEventAppQuit));
}

void QuitApplication() {
    Event quit(kEventClassApplication, kEventAppQuit);
    quit.SetParameter(kEventParamQuitsApplication, kTypeBoolean, true);
    MainEventQueue()->Post(std::move(quit));
}

bool DispatchWaitingMainEvents() {
    bool applicationQuits = false;
    // Runs under the queue's mutex and sees the same kept quit again on each pass, which the |=
    // makes harmless. The final pass, which finds nothing to take, has looked at every event still
    // queued, so the result covers all quits left there.
    const auto keepQuits = [&applicationQuits](const Event& next) {
        if (next.Class() != kEventClassApplication || next.Kind() != kEventAppQuit) {
            return false;
        }
        applicationQuits |=
            next.FindParameterValue<bool>(kEventParamQuitsApplication).value_or(false);
        return true;
    };
    const auto dispatcher = EventDispatcherTarget();
    Event event;
    while (MainEventQueue()->TakeWaiting(event, keepQuits)) {
        SendEventToEventTarget(event, dispatcher);
    }
    return applicationQuits;
}

void RunOnMainThread(std::function<void()> fn) {
    // Waiting below on the main thread would block the very loop that has to run the call.
    if (IsMainThread()) {
        fn();
        return;
    }
    auto call = std::make_shared<PendingCall>();
    call->fn = std::move(fn);
    MainCallQueue& queue = MainCalls();
    {
        std::lock_guard lock(queue.mutex);
        queue.calls.push_back(call);
    }
    // Signalled after the push, so the drain it starts can find the call. If an earlier drain has
    // already taken it, this one just finds less to do.
    queue.source->Signal();
    std::unique_lock lock(call->mutex);
    // The predicate also covers a call that finished before the wait began.
    call->done.wait(lock, [&] { return call->finished; });
}

void PostToMainThread(std::function<void()> fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    Event event(kEventClassMainThreadCall, kEventMainThreadCall);
    event.SetParameter(kEventParamDirectObject, kTypeVoidPtr,
                       std::shared_ptr<void>(std::make_shared<MainThreadCall>(std::move(fn))));
    MainEventQueue()->Post(std::move(event));
}

}  // namespace zl
