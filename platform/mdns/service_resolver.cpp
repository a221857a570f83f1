/*
 * Runs one Avahi lookup for a named service and hands the result, good or bad, to a callback
 * through the event loop. The constructor subscribes to daemon state changes and then tries to
 * start; without a client the lookup stays idle until the observer hears that the daemon runs.
 * Avahi's answer reaches State through a static callback and ends in Finish, which drops the
 * resolver and the subscription and posts the result. If the daemon goes away before that, the
 * resolver is discarded and a later start begins afresh.
 */
#include "platform/mdns/service_resolver.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <sys/socket.h>

#include "platform/mdns/deferred_calls.h"
#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/mdns_names.h"

namespace zl {

namespace {
struct ResolverDeleter {
    // Freeing an Avahi resolver also ends its callbacks, so resetting the pointer that uses this
    // deleter is how a running lookup is cancelled.
    void operator()(AvahiServiceResolver* resolver) const { avahi_service_resolver_free(resolver); }
};

AvahiProtocol ToAvahiProtocol(AddressFamily family) {
    switch (family) {
        case AddressFamily::kIPv4:
            return AVAHI_PROTO_INET;
        case AddressFamily::kIPv6:
            return AVAHI_PROTO_INET6;
        case AddressFamily::kAny:
            break;
    }
    return AVAHI_PROTO_UNSPEC;
}

std::vector<std::string> TxtEntries(AvahiStringList* txt) {
    std::vector<std::string> entries;
    for (AvahiStringList* entry = txt; entry; entry = avahi_string_list_get_next(entry)) {
        // TXT strings carry a length and may hold zero bytes, so the size is passed along instead
        // of relying on a terminator.
        entries.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(entry)),
                             avahi_string_list_get_size(entry));
    }
    return entries;
}

ResolvedAddress ToResolvedAddress(const AvahiAddress& address, std::uint16_t port) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, &address);
    return {address.proto == AVAHI_PROTO_INET ? AF_INET : AF_INET6, text, port};
}
}  // namespace

struct ServiceResolver::State {
    State(std::shared_ptr<MdnsConnection> from, ResolvedService wanted, AddressFamily addressFamily,
          Callback report)
        : connection(std::move(from)),
          service(std::move(wanted)),
          family(addressFamily),
          callback(std::move(report)),
          deferred(connection->Loop()) {}

    // Stays ahead of `deferred`: members are initialised in declaration order, and `deferred` asks
    // this pointer for its loop.
    std::shared_ptr<MdnsConnection> connection;
    ResolvedService service;
    const AddressFamily family;
    Callback callback;
    DeferredCalls deferred;
    std::unique_ptr<AvahiServiceResolver, ResolverDeleter> resolver;
    std::shared_ptr<void> observation;
    bool finished = false;

    void Start();
    void Finish(ResolveResult result);
    void OnResult(AvahiResolverEvent resolverEvent, const char* hostName,
                  const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                  AvahiLookupResultFlags flags);

    static void ResolverCallback(AvahiServiceResolver* /*resolver*/, AvahiIfIndex /*interface*/,
                                 AvahiProtocol /*protocol*/, AvahiResolverEvent resolverEvent,
                                 const char* /*name*/, const char* /*type*/, const char* /*domain*/,
                                 const char* hostName, const AvahiAddress* address,
                                 std::uint16_t port, AvahiStringList* txt,
                                 AvahiLookupResultFlags flags, void* userdata) {
        static_cast<State*>(userdata)->OnResult(resolverEvent, hostName, address, port, txt, flags);
    }
};

void ServiceResolver::State::Start() {
    AvahiClient* client = connection->Client();
    // Nothing to start without a client (the observer calls again once the daemon runs), while a
    // lookup is under way, or after the result was given.
    if (!client || resolver || finished) {
        return;
    }
    const std::string avahiType = AvahiServiceType(service.type);
    // `family` limits only the address asked for; the protocol argument before the name stays
    // unspecified, so an IPv4 address may be learned over IPv6 traffic.
    resolver.reset(avahi_service_resolver_new(
        client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service.name.c_str(), avahiType.c_str(),
        AvahiDomainOrNull(service.domain), ToAvahiProtocol(family),
        static_cast<AvahiLookupFlags>(0), ResolverCallback, this));
    if (!resolver) {
        Finish(ResolveFailure{connection->LastError()});
    }
}

void ServiceResolver::State::Finish(ResolveResult result) {
    // Keeps a later Start from running a second lookup, which would report twice.
    finished = true;
    resolver.reset();
    observation.reset();
    // Posted, not called here: Start can fail while the constructor still runs and the caller has
    // no object yet, and a callback that destroys the resolver would leave OnResult returning into
    // a dead State.
    deferred.Post([this, result = std::move(result)] { callback(result); });
}

void ServiceResolver::State::OnResult(AvahiResolverEvent resolverEvent, const char* hostName,
                                      const AvahiAddress* address, std::uint16_t port,
                                      AvahiStringList* txt, AvahiLookupResultFlags flags) {
    if (resolverEvent != AVAHI_RESOLVER_FOUND) {
        Finish(ResolveFailure{connection->LastError()});
        return;
    }
    // Name, type and domain stay as the caller gave them, so an empty domain is empty in the
    // result too. The first answer ends the lookup, so `addresses` holds at most one entry, also
    // for kAny.
    ResolvedService found = service;
    found.hostName = hostName ? hostName : "";
    found.port = port;
    if (address) {
        found.addresses.push_back(ToResolvedAddress(*address, port));
    }
    found.txt = TxtEntries(txt);
    found.local = (flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0;
    Finish(std::move(found));
}

ServiceResolver::ServiceResolver(std::shared_ptr<MdnsConnection> connection, std::string name,
                                 std::string type, std::string domain, AddressFamily family,
                                 Callback callback) {
    ResolvedService wanted;
    wanted.name = std::move(name);
    wanted.type = std::move(type);
    wanted.domain = std::move(domain);
    state_ = std::make_unique<State>(std::move(connection), std::move(wanted), family,
                                     std::move(callback));
    // The observer is in place before the first Start, because a Start that fails at once resets
    // `observation`; assigned afterwards, it would stay subscribed for a finished lookup.
    State* state = state_.get();
    // A daemon that goes away takes the lookup with it; it starts over when the daemon is back.
    state->observation = state->connection->Observe([state](bool running) {
        if (running) {
            state->Start();
        } else {
            // Start refuses to run while a resolver is held, so the old one has to go for the
            // restart to work.
            state->resolver.reset();
        }
    });
    state->Start();
}

ServiceResolver::~ServiceResolver() {
    // The observer goes first, so that no report from the daemon can start a new lookup after the
    // old one is freed.
    state_->observation.reset();
    state_->resolver.reset();
}

}  // namespace zl
