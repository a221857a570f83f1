/*
 * Announces this computer's sharing and upload services over Bonjour, counts the services found on
 * the network, and turns a service name into an address to connect to. Results for sharing
 * services change a count per name, gather news in two guarded sets and post an event at the end
 * of a burst; the Take functions then empty the sets. This copy's own service is kept out of the
 * list, so its name waits in gUnsettledNames while the registration is open. A resolve for a host
 * record ends in a login dialog, a client session or a failed attempt.
 */
#include "sharing/bonjour_services.h"

#include <netinet/in.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "core/cocoa_bridge.h"
#include "core/host_tables.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "events/sharing_client_events.h"
#include "platform/desktop/computer_name.h"
#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/service_advertiser.h"
#include "platform/mdns/service_browser.h"
#include "platform/mdns/service_resolver.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/guarded.h"
#include "platform/runtime/main_thread.h"
#include "sharing/favourites.h"
#include "sharing/sharing_client.h"

namespace zl {

namespace {

// The stream-error domain that registration failures are reported in.
constexpr int kNetServicesErrorDomain = 10;

using ServiceCounts = std::map<std::string, std::int32_t, std::less<>>;
using NameSet = std::optional<std::set<std::string, std::less<>>>;

// Never held while another region is taken.
constexpr LockRank kAppearedServiceNamesRank{100, "appeared service names"};
constexpr LockRank kVanishedServiceNamesRank{101, "vanished service names"};

// Main thread only, but for the two sets.
std::unique_ptr<ServiceAdvertiser> gSharingService;
std::unique_ptr<ServiceAdvertiser> gUploadService;
std::unique_ptr<ServiceBrowser> gServiceBrowserRef;
std::unique_ptr<ServiceBrowser> gULServiceBrowserRef;
// How many results stand for each name. One service can be reported more than once, for instance
// on two network interfaces, so a name is gone when its last result is removed. There is no value
// while not browsing.
std::optional<ServiceCounts> gServiceDictionary;
std::optional<ServiceCounts> gULServiceDictionary;
// No value means not browsing, an empty set means browsing with no news; TakeAll hands that
// difference to its caller.
Guarded<NameSet> gAppearedServiceNames(kAppearedServiceNamesRank);
Guarded<NameSet> gVanishedServiceNames(kVanishedServiceNamesRank);
// A name entered a set in the current burst of browser results: the burst's end posts once.
bool gAppearedPostPending = false;
bool gVanishedPostPending = false;

void PostSharingClientEvent(SharingClientEventKind kind) {
    Event event(kEventClassSharingClient, kind);
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

// Three results with moreComing true, true and false, where the first set `pending`, give one
// event, after the third. The flag is cleared through the reference before the post, so the next
// burst starts afresh.
void PostAtBurstEnd(bool moreComing, bool& pending, SharingClientEventKind kind) {
    if (moreComing || !pending) {
        return;
    }
    pending = false;
    PostSharingClientEvent(kind);
}

void AddToSet(Guarded<NameSet>& set, std::string_view name) {
    set.With([&](NameSet& names) {
        if (names) {
            names->emplace(name);
        }
    });
}

std::optional<std::vector<std::string>> TakeAll(Guarded<NameSet>& set) {
    return set.With([](NameSet& names) -> std::optional<std::vector<std::string>> {
        if (!names) {
            return std::nullopt;
        }
        std::vector<std::string> taken(names->begin(), names->end());
        names->clear();
        return taken;
    });
}

// The daemon's own-service flag is not used: it goes by name, so while this copy's service
// still probes for a name that a peer holds, the peer's service carries it too.
void SharingBrowserCallback(const BrowseEvent& event) {
    if (event.removed) {
        NoteServiceDisappeared(event.name, event.moreComing);
    } else {
        NoteServiceAppeared(event.name, event.moreComing);
    }
}

// Only once announced: until then the name asked for may still go to a peer that holds it.
bool IsOwnServiceName(std::string_view name) {
    return gSharingService && gSharingService->Established() && gSharingService->Name() == name;
}

// Services listed under the name this copy's service asks for before the daemon has settled
// it: they are this copy's own once it is announced under that name, a peer's once it is not.
std::map<std::string, int, std::less<>> gUnsettledNames;

bool IsUnsettledOwnName(std::string_view name) {
    return gSharingService && !gSharingService->Established() && gSharingService->Name() == name;
}

// After each turn of this copy's registration: what is no longer unsettled is listed or dropped.
void SettleUnsettledNames() {
    // The map is moved aside because the loop puts names that are still open back into
    // gUnsettledNames.
    auto held = std::exchange(gUnsettledNames, {});
    for (const auto& [name, count] : held) {
        if (IsUnsettledOwnName(name)) {
            gUnsettledNames.emplace(name, count);
        } else if (!IsOwnServiceName(name)) {
            // A peer's service is replayed once per held result, so that its count matches the
            // removals to come: two results held for "Studio" while this copy ends up under
            // another name list it with a count of 2.
            for (int instance = 0; instance < count; ++instance) {
                NoteServiceAppeared(name, false);
            }
        }
    }
}

// Announced under `name`: a service of that name listed before was this copy's own.
void ForgetOwnService(const std::string& name) {
    // The whole count goes at once. Later removals of the name then find no entry and change
    // nothing.
    if (!gServiceDictionary || gServiceDictionary->erase(name) == 0) {
        return;
    }
    // The name may still be waiting to be taken as new, so it is withdrawn. It is reported as
    // vanished if a host record exists for it, and the event is posted directly, as this is no
    // burst of browser results.
    gAppearedServiceNames.With([&](NameSet& names) {
        if (names) {
            names->erase(name);
        }
    });
    if (gRendezvousHosts.contains(name)) {
        AddToSet(gVanishedServiceNames, name);
        PostSharingClientEvent(kSharingServicesVanished);
    }
}

// A clash is only noted: the service goes on under its new name. Any other failure ends it.
void HandleRegisterEvent(const ServiceAdvertiser::Event& event, void (*unregister)()) {
    if (event.kind == ServiceAdvertiser::Event::Kind::kRenamed) {
        std::fprintf(stderr, "kCFNetServicesErrorCollision occured\n");
    } else if (event.kind == ServiceAdvertiser::Event::Kind::kFailed) {
        unregister();
        std::fprintf(stderr, "MyRegisterCallback returned (domain = %d, error = %ld)\n",
                     kNetServicesErrorDomain, static_cast<long>(event.code));
    }
}

void MyRegisterCallback(const ServiceAdvertiser::Event& event) {
    if (event.kind == ServiceAdvertiser::Event::Kind::kEstablished) {
        ForgetOwnService(event.name);
    }
    HandleRegisterEvent(event, UnregisterSharingService);
    // Comes last, as it goes by the registration's new state: after a failure the service is gone,
    // so held names are listed as a peer's.
    SettleUnsettledNames();
}

void MyULRegisterCallback(const ServiceAdvertiser::Event& event) {
    HandleRegisterEvent(event, UnregisterUploadService);
}

bool Register(std::unique_ptr<ServiceAdvertiser>& service, const char* type, std::uint16_t port,
              ServiceAdvertiser::Callback callback) {
    if (service) {
        // A second registration changes the port and keeps the running service with its first
        // callback; the new callback is dropped.
        service->SetPort(port);
        return true;
    }
    // Announced under the name people gave this computer; the daemon's host name without one.
    service = std::make_unique<ServiceAdvertiser>(
        MdnsConnection::ForCurrentThread(),
        ServiceRegistration{type, ComputerName().value_or(""), "", port, {}}, std::move(callback));
    return true;
}

void UploadBrowserCallback(const BrowseEvent& event) {
    NoteUploadService(event.name, event.removed, event.moreComing);
}

// Takes one from a name's count; false for a name that has none.
bool Uncount(ServiceCounts& counts, std::string_view name) {
    const auto found = counts.find(name);
    if (found == counts.end()) {
        return false;
    }
    // An entry is erased at zero, so a name found in the map has at least one service.
    if (--found->second <= 0) {
        counts.erase(found);
    }
    return true;
}

BonjourResolve ResolveSharingService(const std::string& serviceName, std::uint16_t portOffset,
                                     ResolvedTargetCallback done) {
    // A resolve that fails gives kNotFound; one that succeeds without an IPv4 address and a port
    // that fits gives kNoUsableAddress.
    return std::make_unique<ServiceResolver>(
        MdnsConnection::ForCurrentThread(), serviceName, kSharingServiceType, kBonjourResolveDomain,
        AddressFamily::kIPv4, [portOffset, done = std::move(done)](const ResolveResult& result) {
            const auto* service = std::get_if<ResolvedService>(&result);
            if (!service) {
                done({ResolvedTarget::Outcome::kNotFound, {}});
                return;
            }
            const auto target = CopyResolvedAddress(*service, portOffset);
            done(target ? ResolvedTarget{ResolvedTarget::Outcome::kFound, *target}
                        : ResolvedTarget{ResolvedTarget::Outcome::kNoUsableAddress, {}});
        });
}

// The account of the connection: the favourite's when the record names one that has a user,
// else "Guest" with the empty password and the favourite that matches that login.
void ApplyFavouriteAccount(RendezvousHost& record, ClientSessionRequest& request) {
    request.user = "Guest";
    if (!record.favouriteName) {
        request.favouriteName = FindMatchingFavourite(record.serviceName, "Guest", "", true);
        return;
    }
    gFavourites.With([&](const FavouriteTable& favourites) {
        const auto found = favourites.find(*record.favouriteName);
        // The record can name a favourite that is not in the table; the login then stays "Guest",
        // with no favourite named.
        if (found == favourites.end()) {
            return;
        }
        request.favouriteName = found->first;
        // A favourite without a user still lends its name to the request, but the login stays
        // "Guest".
        if (!found->second.user.empty()) {
            request.user = found->second.user;
            request.password = found->second.password;
        }
    });
    // Used for one connection: the next one searches by the Guest login unless a favourite is set
    // again.
    record.favouriteName.reset();
}

void StartRendezvousSession(RendezvousHost& record, const std::string& address) {
    auto request = std::make_shared<ClientSessionRequest>();
    request->address = address;
    request->serviceName = record.serviceName;
    request->silent = record.silent;
    ApplyFavouriteAccount(record, *request);
    if (!request->silent) {
        request->progressWindow =
            Service<ConnectionWindows>().ShowConnectionProgressWindow(address, request);
    }
    StartSharingClientTask(std::move(request));
}

void HandleServiceResolved(const std::string& serviceName, const ResolvedTarget& resolved) {
    // Found by name, not by a kept reference, as the record may have been removed meanwhile.
    // Without a resolver the attempt was called off, and its result is ignored.
    const auto found = gRendezvousHosts.find(serviceName);
    if (found == gRendezvousHosts.end() || !found->second.resolver) {
        return;
    }
    RendezvousHost& record = found->second;
    // Ends with this call: the resolver is done and may go once nothing of it runs any more.
    const std::shared_ptr<ServiceResolver> finished = std::move(record.resolver);
    if (resolved.outcome != ResolvedTarget::Outcome::kFound) {
        record.connecting = false;
        return;
    }
    if (record.askLogin) {
        record.connecting = Service<CocoaCommandWindows>().ShowRendezvousConnectDialog(
            resolved.target, record.serviceName);
    } else {
        StartRendezvousSession(record, resolved.target);
    }
    // The flags are used up by this connection, so a later one is neither silent nor asked for a
    // login unless they are set again.
    record.silent = false;
    record.askLogin = false;
}

}  // namespace

bool RegisterSharingService(std::uint16_t port) {
    return Register(gSharingService, kSharingServiceType, port, MyRegisterCallback);
}

void UnregisterSharingService() {
    gSharingService.reset();
    // With the advertiser gone, no name can be this copy's own, so the held ones are listed as
    // peers'.
    SettleUnsettledNames();
}

bool RegisterUploadService(std::uint16_t port) {
    return Register(gUploadService, kUploadServiceType, port, MyULRegisterCallback);
}

void UnregisterUploadService() {
    gUploadService.reset();
}

bool IsUploadServiceRegistered() {
    return gUploadService != nullptr;
}

std::optional<std::string> OwnComputerName() {
    if (!gSharingService || gSharingService->Name().empty()) {
        return std::nullopt;
    }
    return gSharingService->Name();
}

bool StartBrowsingSharingServices() {
    if (gServiceBrowserRef) {
        return true;
    }
    // Counts and sets come first: while they are missing, the results the browser brings are
    // ignored.
    gServiceDictionary.emplace();
    gAppearedServiceNames.With([](NameSet& names) { names.emplace(); });
    gVanishedServiceNames.With([](NameSet& names) { names.emplace(); });
    gServiceBrowserRef = std::make_unique<ServiceBrowser>(
        MdnsConnection::ForCurrentThread(), kSharingServiceType, "", SharingBrowserCallback);
    return true;
}

void StopBrowsingSharingServices() {
    if (!gServiceBrowserRef) {
        return;
    }
    // The browser goes first, then what its results fill; readers get no value from here on. The
    // records in gRendezvousHosts are left alone.
    gServiceBrowserRef.reset();
    gAppearedServiceNames.With([](NameSet& names) { names.reset(); });
    gVanishedServiceNames.With([](NameSet& names) { names.reset(); });
    gServiceDictionary.reset();
    gUnsettledNames.clear();
    gAppearedPostPending = false;
    gVanishedPostPending = false;
}

bool StartBrowsingUploadServices() {
    if (gULServiceBrowserRef) {
        return true;
    }
    gULServiceDictionary.emplace();
    gULServiceBrowserRef = std::make_unique<ServiceBrowser>(
        MdnsConnection::ForCurrentThread(), kUploadServiceType, "", UploadBrowserCallback);
    return true;
}

void StopBrowsingUploadServices() {
    gULServiceBrowserRef.reset();
    gULServiceDictionary.reset();
}

void NoteServiceAppeared(std::string_view name, bool moreComing) {
    // Held back rather than listed, since a result under this name can be this copy's own service.
    // SettleUnsettledNames decides once the registration reports.
    if (gServiceDictionary && IsUnsettledOwnName(name)) {
        ++gUnsettledNames[std::string(name)];
    } else if (gServiceDictionary && IsPresentableServiceName(name) && !IsOwnServiceName(name)) {
        ++(*gServiceDictionary)[std::string(name)];
        // A name that already has a host record is counted but not reported as new.
        if (!gRendezvousHosts.contains(name)) {
            AddToSet(gAppearedServiceNames, name);
            gAppearedPostPending = true;
        }
    }
    // Also after a result that entered nothing, so a burst never leaves its names unposted.
    PostAtBurstEnd(moreComing, gAppearedPostPending, kSharingServicesAppeared);
}

void NoteServiceDisappeared(std::string_view name, bool moreComing) {
    // Held results are taken back first, so that one removed before the registration settles is
    // not replayed as a peer.
    if (const auto held = gUnsettledNames.find(name); held != gUnsettledNames.end()) {
        if (--held->second == 0) {
            gUnsettledNames.erase(held);
        }
    } else if (gServiceDictionary && gServiceDictionary->contains(name)) {
        Uncount(*gServiceDictionary, name);
        // With a count of 2, the first removal leaves 1 and reports nothing; the second erases the
        // entry and reports the name. A name that came and went before the sets were taken can be
        // in both.
        if (!gServiceDictionary->contains(name)) {
            AddToSet(gVanishedServiceNames, name);
            gVanishedPostPending = true;
            if (auto found = gRendezvousHosts.find(name);
                found != gRendezvousHosts.end() && found->second.resolver) {
                // HandleServiceResolved ignores an attempt without a resolver, so `connecting` has
                // to be cleared here.
                found->second.resolver.reset();
                found->second.connecting = false;
            }
        }
    }
    PostAtBurstEnd(moreComing, gVanishedPostPending, kSharingServicesVanished);
}

void NoteUploadService(std::string_view name, bool removed, bool moreComing) {
    if (gULServiceDictionary && IsPresentableServiceName(name)) {
        if (removed) {
            Uncount(*gULServiceDictionary, name);
        } else {
            ++(*gULServiceDictionary)[std::string(name)];
        }
    }
    // Posted at the end of every burst, also when the counts stayed as they were.
    if (!moreComing) {
        PostConnectedHostListChanged();
    }
}

std::optional<ServiceCounts> SharingServiceCounts() {
    return gServiceDictionary;
}

std::optional<ServiceCounts> UploadServiceCounts() {
    return gULServiceDictionary;
}

std::optional<std::vector<std::string>> TakeAppearedServiceNames() {
    return TakeAll(gAppearedServiceNames);
}

std::optional<std::vector<std::string>> TakeVanishedServiceNames() {
    return TakeAll(gVanishedServiceNames);
}

bool IsPresentableServiceName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    // U8_NEXT moves `i` past a whole sequence, two bytes for a precomposed "é", so the loop has no
    // step of its own. Malformed UTF-8 gives a negative code and refuses the name.
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
        // Refuses tabs and line breaks, and invisible characters such as the zero-width joiner
        // U+200D, which also rules out emoji joined with it.
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
            return false;
        }
    }
    return true;
}

BonjourResolve ResolveRendezvousAddress(const std::string& serviceName,
                                        ResolvedTargetCallback done) {
    return ResolveSharingService(serviceName, 0, std::move(done));
}

BonjourResolve ResolveUploadTarget(const std::string& serviceName, ResolvedTargetCallback done) {
    // The transfer server that takes uploads listens on the sharing port plus one.
    return ResolveSharingService(serviceName, 1, std::move(done));
}

void ResolveRendezvousHost(RendezvousHost& record) {
    if (record.connectedHost) {
        return;
    }
    record.connecting = true;
    record.resolver.reset();
    record.resolver = ResolveRendezvousAddress(
        record.serviceName, [name = record.serviceName](const ResolvedTarget& resolved) {
            HandleServiceResolved(name, resolved);
        });
}

void CancelAllRendezvousResolves() {
    for (auto& [name, record] : gRendezvousHosts) {
        record.resolver.reset();
    }
}

std::optional<std::string> CopyResolvedAddress(const ResolvedService& service,
                                               std::uint16_t portOffset) {
    for (const auto& address : service.addresses) {
        if (address.family != AF_INET || address.text.empty()) {
            continue;
        }
        // Added in a wider type: port 65,535 with an offset of 1 makes 65,536 and gives nothing,
        // where 16 bits would wrap to 0. Port 7,000 gives 7,001. The first IPv4 address with a
        // text decides; later ones are not tried.
        const unsigned port = unsigned{address.port} + portOffset;
        if (port > std::numeric_limits<std::uint16_t>::max()) {
            return std::nullopt;
        }
        return address.text + ":" + std::to_string(port);
    }
    return std::nullopt;
}

}  // namespace zl
