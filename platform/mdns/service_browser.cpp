/*
 * Browses for one service type and reports services as they appear and vanish. Avahi's results
 * enter at OnResult, which keeps the list of present services and queues an event; Deliver later
 * marks the whole burst and posts one user call per event. When the daemon is lost or the search
 * fails, Stop turns the present list into removals, so a user who follows the events ends with an
 * empty list. A running connection leads to Start again.
 */
#include "platform/mdns/service_browser.h"

#include <avahi-client/lookup.h>

#include <algorithm>
#include <iostream>
#include <tuple>
#include <vector>

#include "platform/mdns/deferred_calls.h"
#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/mdns_names.h"

namespace zl {

namespace {
struct BrowserDeleter {
    void operator()(AvahiServiceBrowser* browser) const { avahi_service_browser_free(browser); }
};

// Leaves out the flags local and ownService, so a removal matches its earlier report even when
// those differ.
bool SameService(const BrowseEvent& a, const BrowseEvent& b) {
    return std::tie(a.name, a.type, a.domain, a.interfaceIndex) ==
           std::tie(b.name, b.type, b.domain, b.interfaceIndex);
}
}  // namespace

struct ServiceBrowser::State {
    State(std::shared_ptr<MdnsConnection> from, std::string browsedType, std::string browsedDomain,
          Callback report)
        : connection(std::move(from)),
          type(std::move(browsedType)),
          domain(std::move(browsedDomain)),
          callback(std::move(report)),
          deferred(connection->Loop()) {}

    // Declared first so that it is destroyed last: deferred takes its loop from it, and the
    // browser is freed while its client still exists.
    std::shared_ptr<MdnsConnection> connection;
    const std::string type;
    const std::string domain;
    Callback callback;
    DeferredCalls deferred;
    std::unique_ptr<AvahiServiceBrowser, BrowserDeleter> browser;
    std::shared_ptr<void> observation;
    // What was reported present, once per report, so that a lost search can take it all back.
    std::vector<BrowseEvent> present;
    // Events of the current burst, handed out together on the next loop round.
    std::vector<BrowseEvent> burst;
    bool failureReported = false;

    void Start();
    void Stop();
    void ReportFailure();
    void Queue(BrowseEvent event);
    void Deliver();
    void OnResult(AvahiIfIndex interfaceIndex, AvahiBrowserEvent browserEvent, const char* name,
                  const char* serviceType, const char* serviceDomain, AvahiLookupResultFlags flags);

    static void BrowserCallback(AvahiServiceBrowser* /*browser*/, AvahiIfIndex interfaceIndex,
                                AvahiProtocol /*protocol*/, AvahiBrowserEvent browserEvent,
                                const char* name, const char* serviceType,
                                const char* serviceDomain, AvahiLookupResultFlags flags,
                                void* userdata) {
        static_cast<State*>(userdata)->OnResult(interfaceIndex, browserEvent, name, serviceType,
                                                serviceDomain, flags);
    }
};

void ServiceBrowser::State::Start() {
    AvahiClient* client = connection->Client();
    // An existing browser is kept, because a second one would report the same services again.
    if (!client || browser) {
        return;
    }
    const std::string avahiType = AvahiServiceType(type);
    browser.reset(avahi_service_browser_new(
        client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, avahiType.c_str(), AvahiDomainOrNull(domain),
        static_cast<AvahiLookupFlags>(0), BrowserCallback, this));
    if (!browser) {
        ReportFailure();
    }
}

// Once per outage; the search is tried again when the daemon comes back.
void ServiceBrowser::State::ReportFailure() {
    if (failureReported) {
        return;
    }
    failureReported = true;
    std::cerr << "mDNS: browsing for " << type << " failed (" << connection->LastError()
              << "); it starts again when the daemon comes back\n";
}

// Everything reported present is taken back; the search starts again with the daemon.
void ServiceBrowser::State::Stop() {
    browser.reset();
    // The list is emptied before the removals are queued, so a second Stop finds nothing to take
    // back. The clear() is needed because a moved-from vector has no promised content.
    auto gone = std::move(present);
    present.clear();
    for (auto& event : gone) {
        event.removed = true;
        Queue(std::move(event));
    }
}

void ServiceBrowser::State::Queue(BrowseEvent event) {
    burst.push_back(std::move(event));
    // Only the first event of a burst posts Deliver; the others join it. Three results that arrive
    // before the loop comes round give one Deliver with three events.
    if (burst.size() == 1) {
        deferred.Post([this] { Deliver(); });
    }
}

void ServiceBrowser::State::Deliver() {
    // Emptying the burst first lets the next Queue see size 1 again and post its own Deliver. That
    // one lands behind the calls posted below, which keeps the events in order.
    auto events = std::move(burst);
    burst.clear();
    for (std::size_t i = 0; i < events.size(); ++i) {
        // True for all but the last event: a burst of three gives true, true, false, so the user
        // can hold back a refresh until the end.
        events[i].moreComing = i + 1 < events.size();
    }
    // One call each: the callback may destroy the browser, and DeferredCalls then drops the rest.
    for (auto& event : events) {
        deferred.Post([this, event = std::move(event)] { callback(event); });
    }
}

void ServiceBrowser::State::OnResult(AvahiIfIndex interfaceIndex, AvahiBrowserEvent browserEvent,
                                     const char* name, const char* serviceType,
                                     const char* serviceDomain, AvahiLookupResultFlags flags) {
    if (browserEvent == AVAHI_BROWSER_FAILURE) {
        ReportFailure();
        Stop();
        return;
    }
    // Avahi's other events, such as the end of the cached results, describe no service.
    if (browserEvent != AVAHI_BROWSER_NEW && browserEvent != AVAHI_BROWSER_REMOVE) {
        return;
    }
    // A result proves the search works, so a later failure gets its own message.
    failureReported = false;
    BrowseEvent event;
    event.removed = browserEvent == AVAHI_BROWSER_REMOVE;
    // Avahi may pass null for these strings, and a std::string must not be built from null.
    event.name = name ? name : "";
    event.type = serviceType ? serviceType : "";
    event.domain = serviceDomain ? serviceDomain : "";
    event.interfaceIndex = interfaceIndex;
    event.local = (flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0;
    event.ownService = (flags & AVAHI_LOOKUP_RESULT_OUR_OWN) != 0;
    if (event.removed) {
        const auto found = std::find_if(present.begin(), present.end(),
                                        [&](const auto& seen) { return SameService(seen, event); });
        // Nothing is reported for a service that is not listed, for instance one already taken
        // back by Stop.
        if (found == present.end()) {
            return;
        }
        // Erases one entry, not all that match. Avahi reports a service separately for IPv4 and
        // IPv6, and the protocol is not kept: two reports on one interface make two entries, and
        // the first removal leaves one.
        present.erase(found);
    } else {
        // Copied here because the event itself is moved into the queue below.
        present.push_back(event);
    }
    Queue(std::move(event));
}

ServiceBrowser::ServiceBrowser(std::shared_ptr<MdnsConnection> connection, std::string type,
                               std::string domain, Callback callback)
    : state_(std::make_unique<State>(std::move(connection), std::move(type), std::move(domain),
                                     std::move(callback))) {
    State* state = state_.get();
    state->observation = state->connection->Observe([state](bool running) {
        if (running) {
            state->Start();
        } else {
            state->Stop();
        }
    });
    // Covers a connection that was already running, as Observe passes on changes only.
    state->Start();
}

ServiceBrowser::~ServiceBrowser() {
    // The observation goes first so that no state change can start a new search. Stop is not used,
    // so destroying the browser sends no removals; events still queued are dropped with deferred.
    state_->observation.reset();
    state_->browser.reset();
}

bool ServiceBrowser::Searching() const {
    // Turns false when the daemon is lost or the search fails, and true again once Start succeeds.
    return state_->browser != nullptr;
}

}  // namespace zl
