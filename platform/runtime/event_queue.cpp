/*
 * Keeps events in one deque per priority behind a single mutex, and pairs them with a run loop so
 * that waiting for an event keeps the loop working. Posting appends the event and then wakes the
 * loop; receiving alternates between looking for an event and running the loop for one round. The
 * mutex is released before the wake and before each round, so callbacks run by the loop can post
 * to this same queue.
 */
#include "platform/runtime/event_queue.h"

#include <algorithm>

#include "platform/runtime/run_loop_core.h"

namespace zl {

EventQueue::EventQueue(RunLoop& loop) : loop_(loop.core_), owner_(loop) {}

EventQueue::~EventQueue() = default;

OSStatus EventQueue::Post(Event event, EventPriority priority) {
    // A value outside the enumeration is refused before it can index the array: 3 fails the check,
    // and so does -1, which becomes a huge unsigned number.
    const auto index = static_cast<std::size_t>(priority);
    if (index >= queues_.size()) {
        return paramErr;
    }
    {
        std::lock_guard lock(mutex_);
        queues_[index].push_back(std::move(event));
    }
    if (auto core = loop_.lock()) {
        core->Wake();
    }
    return noErr;
}

bool EventQueue::TakeNext(Event& out) {
    return TakeWaiting(out, [](const Event&) { return false; });
}

// The predicate runs with the queue's mutex held, so it must not call back into this queue. A kept
// event does not block those behind it or those of lower priority.
bool EventQueue::TakeWaiting(Event& out, const std::function<bool(const Event&)>& keep) {
    std::lock_guard lock(mutex_);
    for (auto queue = queues_.rbegin(); queue != queues_.rend(); ++queue) {
        const auto next = std::find_if_not(queue->begin(), queue->end(), keep);
        if (next != queue->end()) {
            out = std::move(*next);
            queue->erase(next);
            return true;
        }
    }
    return false;
}

OSStatus EventQueue::Receive(Duration timeout, Event& out) {
    const auto deadline = RealDeadlineAfter(timeout);
    const bool forever = timeout == kEventDurationForever;
    bool ranOnce = false;
    for (;;) {
        if (TakeNext(out)) {
            return noErr;
        }
        // Looked at only once no event is waiting, so queued events are handed out before a stop
        // ends the receive.
        if (owner_.TakeStopRequest()) {
            return eventLoopQuitErr;
        }
        const auto now = std::chrono::steady_clock::now();
        // With a zero timeout the first pass gets past this check because nothing has run yet; the
        // loop runs once without waiting, the queue is searched again, and only then does the
        // receive time out.
        if (!forever && now >= deadline && ranOnce) {
            return eventLoopTimedOutErr;
        }
        // Even a receive that does not wait gives the loop one round.
        owner_.RunOnce(forever ? std::nullopt
                               : std::optional<Duration>(
                                     std::max(Duration::zero(), Duration(deadline - now))));
        ranOnce = true;
    }
}

void EventQueue::FlushEventsOfClass(FourCharCode eventClass) {
    std::lock_guard lock(mutex_);
    for (auto& queue : queues_) {
        std::erase_if(queue, [&](const Event& event) { return event.Class() == eventClass; });
    }
}

std::size_t EventQueue::Count() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& queue : queues_) {
        count += queue.size();
    }
    return count;
}

std::shared_ptr<EventQueue> MainEventQueue() {
    // Never destroyed, like the main run loop: workers may post to it while the process exits.
    static const auto* const queue =
        new std::shared_ptr<EventQueue>(std::make_shared<EventQueue>(RunLoop::Main()));
    return *queue;
}

std::shared_ptr<EventQueue> CurrentEventQueue() {
    if (IsMainThread()) {
        return MainEventQueue();
    }
    thread_local const std::shared_ptr<EventQueue> queue =
        std::make_shared<EventQueue>(RunLoop::Current());
    return queue;
}

OSStatus ReceiveNextEvent(Duration timeout, Event& out) {
    return CurrentEventQueue()->Receive(timeout, out);
}

void QuitEventLoop(RunLoop& loop) {
    loop.Stop();
}

}  // namespace zl
