/*
 * Lets the Avahi client library wait on file descriptors and timeouts through a RunLoop. The
 * constructor fills an AvahiPoll table with the free functions here; the two that create objects
 * find the loop through the table's userdata, and the others work from the struct Avahi hands
 * back. Loop callbacks hold raw pointers to those structs, so the free functions stop the loop
 * source before they delete the struct.
 */
#include "platform/mdns/avahi_poll.h"

#include <sys/time.h>

#include <chrono>

#include "platform/runtime/run_loop.h"

// Avahi declares these as opaque global structs; the poll provider defines them. Avahi owns
// each from its *_new to its *_free call.
struct AvahiWatch {
    zl::RunLoop* loop = nullptr;
    std::shared_ptr<zl::FdWatch> watch;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    // The events last delivered, kept because Avahi asks for them through WatchGetEvents while its
    // callback runs. They are not the events it asked to wait for.
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
};

struct AvahiTimeout {
    zl::RunLoop* loop = nullptr;
    std::shared_ptr<zl::RunLoopTimer> timer;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace zl {

namespace {

std::uint32_t ToFdEvents(AvahiWatchEvent events) {
    std::uint32_t wanted = 0;
    if (events & AVAHI_WATCH_IN) {
        wanted |= kFdRead;
    }
    if (events & AVAHI_WATCH_OUT) {
        wanted |= kFdWrite;
    }
    return wanted;
}

AvahiWatchEvent ToAvahiEvents(std::uint32_t ready) {
    int events = 0;
    if (ready & kFdRead) {
        events |= AVAHI_WATCH_IN;
    }
    if (ready & kFdWrite) {
        events |= AVAHI_WATCH_OUT;
    }
    return static_cast<AvahiWatchEvent>(events);
}

AvahiWatch* WatchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                     AvahiWatchCallback callback, void* userdata) {
    auto* poll = static_cast<AvahiRunLoopPoll*>(api->userdata);
    auto watch = std::make_unique<AvahiWatch>();
    watch->loop = &poll->Loop();
    watch->callback = callback;
    watch->userdata = userdata;
    // release() below keeps the address, so the pointer captured here stays good once Avahi owns
    // the struct. If the loop gives no watch, the unique_ptr deletes the struct and Avahi gets
    // null.
    AvahiWatch* raw = watch.get();
    // Avahi may free the watch inside this callback, so nothing touches it after the call.
    watch->watch = poll->Loop().AddFdWatch(
        fd, ToFdEvents(events), [raw](FdWatch& fdWatch, std::uint32_t ready) {
            raw->happened = ToAvahiEvents(ready);
            raw->callback(raw, fdWatch.Fd(), raw->happened, raw->userdata);
        });
    if (!watch->watch) {
        return nullptr;
    }
    return watch.release();
}

void WatchUpdate(AvahiWatch* watch, AvahiWatchEvent events) {
    watch->watch->SetEvents(ToFdEvents(events));
}

AvahiWatchEvent WatchGetEvents(AvahiWatch* watch) {
    return watch->happened;
}

void WatchFree(AvahiWatch* watch) {
    watch->watch->Remove();
    // The temporary takes the pointer and deletes the struct at the end of this statement.
    std::unique_ptr<AvahiWatch>{watch};
}

// Avahi's times are absolute wall-clock times of gettimeofday.
Duration DelayUntil(const timeval& when) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // The microsecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2 s minus
    // 800000 us, so 1.2 s. A time already past gives a negative sum, which becomes zero and fires
    // at once.
    const auto delay = std::chrono::seconds(when.tv_sec - now.tv_sec) +
                       std::chrono::microseconds(when.tv_usec - now.tv_usec);
    return std::max(Duration::zero(), std::chrono::duration_cast<Duration>(delay));
}

void TimeoutUpdate(AvahiTimeout* timeout, const timeval* when) {
    // The old timer goes even when a new time follows, so a timeout has at most one live timer. A
    // null time stops here and leaves the timeout disabled.
    if (timeout->timer) {
        timeout->timer->Invalidate();
        timeout->timer.reset();
    }
    if (!when) {
        return;
    }
    timeout->timer = timeout->loop->AddTimer(DelayUntil(*when), Duration::zero(),
                                             [timeout](RunLoopTimer& timer) {
                                                 // Fired timeouts stay disabled until updated.
                                                 timer.Invalidate();
                                                 // This stays the last step, since Avahi may free or
                                                 // update the timeout from inside the callback.
                                                 timeout->callback(timeout, timeout->userdata);
                                             });
}

AvahiTimeout* TimeoutNew(const AvahiPoll* api, const timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* poll = static_cast<AvahiRunLoopPoll*>(api->userdata);
    auto timeout =
        std::make_unique<AvahiTimeout>(AvahiTimeout{&poll->Loop(), nullptr, callback, userdata});
    TimeoutUpdate(timeout.get(), when);
    return timeout.release();
}

void TimeoutFree(AvahiTimeout* timeout) {
    TimeoutUpdate(timeout, nullptr);
    std::unique_ptr<AvahiTimeout>{timeout};
}

}  // namespace

AvahiRunLoopPoll::AvahiRunLoopPoll(RunLoop& loop) : loop_(loop) {
    api_.userdata = this;
    api_.watch_new = WatchNew;
    api_.watch_update = WatchUpdate;
    api_.watch_get_events = WatchGetEvents;
    api_.watch_free = WatchFree;
    api_.timeout_new = TimeoutNew;
    api_.timeout_update = TimeoutUpdate;
    api_.timeout_free = TimeoutFree;
}

}  // namespace zl
