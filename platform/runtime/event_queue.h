#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/event.h"
#include "platform/runtime/run_loop.h"

namespace zl {

enum class EventPriority { kLow = 0, kStandard = 1, kHigh = 2 };

// Waiting "forever" for an event.
inline constexpr Duration kEventDurationForever = Duration::max();

// The event queue of one thread's run loop. Post from any thread; Receive on the owning thread,
// where the wait runs that loop (its timers, fd watches and sources keep working meanwhile).
class EventQueue {
  public:
    explicit EventQueue(RunLoop& loop);
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    OSStatus Post(Event event, EventPriority priority = EventPriority::kStandard);
    // Takes the next event: high before standard before low, in posting order within one
    // priority. eventLoopTimedOutErr after `timeout`, eventLoopQuitErr when the loop was
    // stopped (QuitEventLoop) while waiting.
    OSStatus Receive(Duration timeout, Event& out);
    // Takes the next event, as Receive does, without waiting and without running the loop,
    // passing over those that `keep` holds where they are; false when none is left.
    bool TakeWaiting(Event& out, const std::function<bool(const Event&)>& keep);
    // Drops every queued event of that class.
    void FlushEventsOfClass(FourCharCode eventClass);
    std::size_t Count() const;

  private:
    bool TakeNext(Event& out);

    std::weak_ptr<RunLoopCore> loop_;
    RunLoop& owner_;
    mutable std::mutex mutex_;
    std::array<std::deque<Event>, 3> queues_;  // indexed by priority
};

// The calling thread's event queue (made with its run loop on first use, kept until the thread
// ends). Another thread posts to it through the shared pointer.
std::shared_ptr<EventQueue> CurrentEventQueue();
// The main thread's queue, which workers post to; receiving from it runs the main loop.
std::shared_ptr<EventQueue> MainEventQueue();
// Receives from the calling thread's queue.
OSStatus ReceiveNextEvent(Duration timeout, Event& out);
// Makes the loop's current receive or run end with eventLoopQuitErr.
void QuitEventLoop(RunLoop& loop);

}  // namespace zl
