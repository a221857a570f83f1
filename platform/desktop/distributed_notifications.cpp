/*
 * Posting opens a bus connection for one signal, flushes it and closes again. Observing keeps a
 * connection with a match rule and ties its descriptor and its deadline to the run loop. Either
 * one wakes Process, which lets sd-bus read, runs the callback for the arrivals OnSignal has
 * counted, then sets the watch and timer for the next wake-up. All of this state sits in
 * Connection, and the loop's callbacks reach it through a weak pointer.
 */
#include "platform/desktop/distributed_notifications.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <chrono>

#include "platform/desktop/sd_bus_handles.h"
#include "platform/runtime/run_loop.h"

namespace zl {
namespace {

constexpr const char* kPath = "/com/quarnel/Zephlow/DistributedNotifications";
constexpr const char* kInterface = "com.quarnel.Zephlow.DistributedNotifications";
constexpr const char* kMember = "Posted";

// sd-bus reports failure as a negative errno, so the sign is turned before the conversion.
OSStatus OpenSessionBus(BusPtr& bus) {
    sd_bus* raw = nullptr;
    const int result = sd_bus_open_user(&raw);
    bus.reset(raw);
    return result < 0 ? OSStatusFromErrno(-result) : noErr;
}

// Translates poll bits into the loop's own flags; bits other than POLLIN and POLLOUT are dropped.
std::uint32_t ToFdEvents(int pollEvents) {
    return ((pollEvents & POLLIN) ? kFdRead : 0u) | ((pollEvents & POLLOUT) ? kFdWrite : 0u);
}

// sd-bus gives its deadlines on the monotonic clock in microseconds.
Duration DelayUntilMonotonic(std::uint64_t usec) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                                  static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    // The subtraction is unsigned and would wrap for a deadline already past, so that case gives
    // zero. A deadline of 2,500,000 at 2,000,000 gives 500 ms.
    return usec <= nowUsec ? Duration::zero() : std::chrono::microseconds(usec - nowUsec);
}

}  // namespace

OSStatus PostDistributedNotification(std::string_view name) {
    BusPtr bus;
    if (const OSStatus opened = OpenSessionBus(bus); opened != noErr) {
        return opened;
    }
    // A string_view need not end in NUL, which the "s" argument requires.
    const std::string text(name);
    int result = sd_bus_emit_signal(bus.get(), kPath, kInterface, kMember, "s", text.c_str());
    if (result >= 0) {
        // Emitting may only queue the signal; the flush writes it out and brings a write error
        // into the result.
        result = sd_bus_flush(bus.get());
    }
    return result < 0 ? OSStatusFromErrno(-result) : noErr;
}

// The bus connection and its place on the loop; shared with the loop's callbacks, so it lives
// through a callback that ends the observer.
struct DistributedNotificationObserver::Connection {
    RunLoop* loop = nullptr;
    BusPtr bus;
    // Declared after `bus`, so it is destroyed first and the match goes before the connection.
    SlotPtr match;
    std::shared_ptr<FdWatch> watch;
    std::shared_ptr<RunLoopTimer> timer;
    std::function<void()> process;
    std::function<void()> posted;
    int arrived = 0;
    bool open = true;

    static int OnSignal(sd_bus_message* /*message*/, void* userdata, sd_bus_error* /*error*/) {
        // Only counts, because posted() may close the connection and must not do so inside
        // sd_bus_process. Returning 0 leaves the message to other handlers.
        ++static_cast<Connection*>(userdata)->arrived;
        return 0;
    }

    // Lets the bus do its work, then calls back once per arrival, outside sd-bus's own calls.
    static void Process(const std::shared_ptr<Connection>& self) {
        // One call does at most one piece of work, so it repeats until nothing is left (0) or an
        // error (negative) comes back.
        while (self->open && sd_bus_process(self->bus.get(), nullptr) > 0) {
        }
        // `open` is read again before each call because posted() may destroy the observer, which
        // runs Close. With three arrivals and a close in the first callback, the other two are not
        // delivered.
        while (self->open && self->arrived > 0) {
            --self->arrived;
            self->posted();
        }
        if (self->open) {
            self->Rearm();
        }
    }

    // Must run after each round of processing, since the events and the deadline sd-bus wants
    // change with its state.
    void Rearm() {
        const int events = sd_bus_get_events(bus.get());
        watch->SetEvents(events < 0 ? 0u : ToFdEvents(events));
        std::uint64_t deadline = 0;
        // UINT64_MAX means sd-bus has no deadline; a timer set earlier is then left as it is.
        if (sd_bus_get_timeout(bus.get(), &deadline) < 0 || deadline == UINT64_MAX) {
            return;
        }
        if (timer) {
            timer->SetNextFireIn(DelayUntilMonotonic(deadline));
        } else {
            timer = loop->AddTimer(DelayUntilMonotonic(deadline), Duration::zero(),
                                   [process = process](RunLoopTimer&) { process(); });
        }
    }

    // Clearing `open` stops the loops in Process; removing the watch and timer stops further
    // wake-ups.
    void Close() {
        open = false;
        if (watch) {
            watch->Remove();
        }
        if (timer) {
            timer->Invalidate();
        }
    }
};

DistributedNotificationObserver::DistributedNotificationObserver(RunLoop& loop, std::string name,
                                                                 std::function<void()> posted)
    : loop_(loop), name_(std::move(name)), posted_(std::move(posted)) {}

DistributedNotificationObserver::~DistributedNotificationObserver() {
    if (connection_) {
        connection_->Close();
    }
}

OSStatus DistributedNotificationObserver::Start() {
    auto connection = std::make_shared<Connection>();
    connection->posted = posted_;
    if (const OSStatus opened = OpenSessionBus(connection->bus); opened != noErr) {
        return opened;
    }
    // Only this notification wakes us: the bus filters on the name.
    const std::string rule = std::string("type='signal',interface='") + kInterface + "',member='" +
                             kMember + "',arg0='" + name_ + "'";
    sd_bus_slot* slot = nullptr;
    // sd-bus keeps this raw pointer as userdata. It stays valid because moving the shared_ptr
    // later does not move the Connection itself.
    const int added = sd_bus_add_match(connection->bus.get(), &slot, rule.c_str(),
                                       &Connection::OnSignal, connection.get());
    connection->match.reset(slot);
    if (added < 0) {
        return OSStatusFromErrno(-added);
    }
    // Connection owns the watch, the timer and `process`; a shared_ptr captured in them would form
    // a cycle and the Connection would never be freed.
    const std::weak_ptr<Connection> weak = connection;
    connection->loop = &loop_;
    connection->process = [weak] {
        // The locked pointer keeps the Connection alive until Process returns, even when posted()
        // destroys the observer.
        if (const auto self = weak.lock()) {
            Connection::Process(self);
        }
    };
    connection->watch =
        loop_.AddFdWatch(sd_bus_get_fd(connection->bus.get()), kFdRead,
                         [process = connection->process](FdWatch&, std::uint32_t) { process(); });
    if (!connection->watch) {
        return paramErr;
    }
    // Stored only once each step has succeeded, so a failed Start leaves `connection_` as it was.
    connection_ = std::move(connection);
    // Signals read while the match was being added wait in the bus's queue.
    Connection::Process(connection_);
    return noErr;
}

}  // namespace zl
