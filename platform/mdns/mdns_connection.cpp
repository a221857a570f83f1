/*
 * Keeps one Avahi client alive on a run loop and turns its states into a single running flag that
 * observers follow. Connect makes the client, Avahi reports to OnClientState, and SetRunning
 * passes on real changes. A failed client is replaced from a timer, which leads back to Connect.
 * Avahi and the timer hold raw pointers to State, so it lives on the heap at a fixed address and
 * the destructor stops both before it goes.
 */
#include "platform/mdns/mdns_connection.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

#include <iostream>
#include <vector>

#include "platform/mdns/avahi_poll.h"
#include "platform/runtime/run_loop.h"

namespace zl {

namespace {
struct ClientDeleter {
    void operator()(AvahiClient* client) const { avahi_client_free(client); }
};
}  // namespace

struct MdnsConnection::State {
    explicit State(RunLoop& loop) : poll(loop) {}

    // Declared before client so that it is destroyed after it: freeing the client still goes
    // through this poll table.
    AvahiRunLoopPoll poll;
    Options options;
    std::unique_ptr<AvahiClient, ClientDeleter> client;
    // Avahi calls back before avahi_client_new returns, so the client is taken from there.
    AvahiClient* current = nullptr;
    bool running = false;
    // Whether the present client has ever run; it decides how long OnClientState waits before
    // replacing it.
    bool reachedRunning = false;
    // Set by the first report and cleared on running, so the several paths that notice one outage
    // print one message.
    bool outageReported = false;
    std::shared_ptr<RunLoopTimer> reconnectTimer;
    std::vector<std::weak_ptr<StateCallback>> observers;

    void Connect();
    void ScheduleReconnect(Duration delay);
    void OnClientState(AvahiClient* client, AvahiClientState clientState);
    void SetRunning(bool nowRunning);
    void ReportOutage(const std::string& why);

    static void ClientCallback(AvahiClient* from, AvahiClientState clientState, void* userdata) {
        static_cast<State*>(userdata)->OnClientState(from, clientState);
    }
};

void MdnsConnection::State::ReportOutage(const std::string& why) {
    if (outageReported) {
        return;
    }
    outageReported = true;
    std::cerr << "mDNS: " << why << "; service discovery is off until the daemon is reachable\n";
}

void MdnsConnection::State::Connect() {
    int error = 0;
    // NO_FAIL: with the bus up but no daemon yet, the client waits for the daemon to appear.
    AvahiClient* made =
        avahi_client_new(poll.Api(), AVAHI_CLIENT_NO_FAIL, ClientCallback, this, &error);
    if (!made) {
        ReportOutage(std::string("cannot reach the system bus (") + avahi_strerror(error) + ")");
        ScheduleReconnect(options.retryInterval);
        return;
    }
    client.reset(made);
    current = made;
    if (avahi_client_get_state(made) == AVAHI_CLIENT_CONNECTING) {
        ReportOutage("the Avahi daemon is not running");
    }
}

void MdnsConnection::State::ScheduleReconnect(Duration delay) {
    // One timer serves all retries, made at first need and armed again later. It fires outside
    // Avahi's callbacks, which is what allows it to free the old client before Connect makes the
    // next.
    if (!reconnectTimer) {
        reconnectTimer = poll.Loop().AddTimer(delay, Duration::zero(), [this](RunLoopTimer&) {
            current = nullptr;
            client.reset();
            Connect();
        });
        return;
    }
    reconnectTimer->SetNextFireIn(delay);
}

void MdnsConnection::State::OnClientState(AvahiClient* from, AvahiClientState clientState) {
    current = from;
    switch (clientState) {
        case AVAHI_CLIENT_S_RUNNING:
            if (outageReported) {
                std::cerr << "mDNS: the Avahi daemon is reachable again\n";
                outageReported = false;
            }
            reachedRunning = true;
            SetRunning(true);
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // The daemon is choosing its host name again; records are made once it has one.
            SetRunning(false);
            break;
        case AVAHI_CLIENT_CONNECTING:
            SetRunning(false);
            ReportOutage("the Avahi daemon is not running");
            break;
        case AVAHI_CLIENT_FAILURE:
            // Observers are told now, while the failed client still exists, so they can free the
            // groups and browsers they made on it before the timer frees the client itself.
            SetRunning(false);
            ReportOutage(std::string("lost the Avahi daemon (") +
                         avahi_strerror(avahi_client_errno(from)) + ")");
            // The client cannot be freed inside its own callback. A new one waits for the
            // daemon by itself, so only a client that never ran waits before the next try.
            ScheduleReconnect(reachedRunning ? Duration::zero() : options.retryInterval);
            // The next client has to earn the zero delay again: if it fails before running, its
            // replacement waits retryInterval, 5 seconds by default, so repeated failures do not
            // spin the loop.
            reachedRunning = false;
            break;
    }
}

void MdnsConnection::State::SetRunning(bool nowRunning) {
    if (running == nowRunning) {
        return;
    }
    running = nowRunning;
    std::erase_if(observers, [](const auto& weak) { return weak.expired(); });
    // The loop walks a copy because an observer may call Observe and grow the vector. Each entry
    // is locked only when its turn comes, so one dropped by an earlier observer is skipped, and
    // one added during the round waits for the next change.
    const auto current = observers;
    for (const auto& weak : current) {
        if (const auto observer = weak.lock()) {
            (*observer)(nowRunning);
        }
    }
}

MdnsConnection::MdnsConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

MdnsConnection::~MdnsConnection() {
    // The timer's callback holds a raw pointer to State and would otherwise fire after it is gone.
    if (state_->reconnectTimer) {
        state_->reconnectTimer->Invalidate();
    }
    state_->observers.clear();
    state_->client.reset();
}

std::shared_ptr<MdnsConnection> MdnsConnection::Create(Options options) {
    auto state = std::make_shared<State>(RunLoop::Current());
    state->options = options;
    // Avahi may report running from inside this call, before anyone can observe it. Code that
    // observes the connection must therefore also try Client() once by itself.
    state->Connect();
    return std::shared_ptr<MdnsConnection>(new MdnsConnection(std::move(state)));
}

std::shared_ptr<MdnsConnection> MdnsConnection::ForCurrentThread() {
    // Weak, so the connection ends with its last user on the thread and the next call makes a
    // fresh one.
    thread_local std::weak_ptr<MdnsConnection> shared;
    auto connection = shared.lock();
    if (!connection) {
        connection = Create();
        shared = connection;
    }
    return connection;
}

bool MdnsConnection::Running() const {
    return state_->running;
}

std::string MdnsConnection::HostName() const {
    AvahiClient* client = Client();
    const char* name = client ? avahi_client_get_host_name(client) : nullptr;
    return name ? name : "";
}

std::string MdnsConnection::LastError() const {
    AvahiClient* client = Client();
    return client ? avahi_strerror(avahi_client_errno(client)) : "the Avahi daemon is not running";
}

std::shared_ptr<void> MdnsConnection::Observe(StateCallback changed) {
    // The handle is the callback itself, and the list holds it weakly. Dropping the handle expires
    // the entry, which SetRunning erases at the next change. The present state is not reported
    // here.
    auto observer = std::make_shared<StateCallback>(std::move(changed));
    state_->observers.push_back(observer);
    return observer;
}

AvahiClient* MdnsConnection::Client() const {
    // The running flag guards the pointer: a client that is still connecting or has failed is not
    // handed out, though current may point to it.
    return state_->running ? state_->current : nullptr;
}

RunLoop& MdnsConnection::Loop() const {
    return state_->poll.Loop();
}

}  // namespace zl
