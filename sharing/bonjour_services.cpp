#include "sharing/bonjour_services.h"

#include <netinet/in.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <limits>
#include <set>

#include "core/cocoa_bridge.h"
#include "core/host_tables.h"
#include "events/sharing_client_events.h"
#include "platform/desktop/computer_name.h"
#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/service_advertiser.h"
#include "platform/mdns/service_browser.h"
#include "platform/mdns/service_resolver.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/guarded.h"
#include "platform/runtime/main_thread.h"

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
std::optional<ServiceCounts> gServiceDictionary;
std::optional<ServiceCounts> gULServiceDictionary;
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
    HandleRegisterEvent(event, UnregisterSharingService);
}

void MyULRegisterCallback(const ServiceAdvertiser::Event& event) {
    HandleRegisterEvent(event, UnregisterUploadService);
}

bool Register(std::unique_ptr<ServiceAdvertiser>& service, const char* type, std::uint16_t port,
              ServiceAdvertiser::Callback callback) {
    if (service) {
        service->SetPort(port);
        return true;
    }
    // Announced under the name people gave this computer; the daemon's host name without one.
    service = std::make_unique<ServiceAdvertiser>(
        MdnsConnection::ForCurrentThread(),
        ServiceRegistration{type, ComputerName().value_or(""), "", port, {}}, std::move(callback));
    return true;
}

void SharingBrowserCallback(const BrowseEvent& event) {
    if (event.removed) {
        NoteServiceDisappeared(event.name, event.moreComing);
    } else {
        NoteServiceAppeared(event.name, event.moreComing);
    }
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
    if (--found->second <= 0) {
        counts.erase(found);
    }
    return true;
}

BonjourResolve ResolveSharingService(const std::string& serviceName, std::uint16_t portOffset,
                                     ResolvedTargetCallback done) {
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

}  // namespace

bool RegisterSharingService(std::uint16_t port) {
    return Register(gSharingService, kSharingServiceType, port, MyRegisterCallback);
}

void UnregisterSharingService() {
    gSharingService.reset();
}

bool RegisterUploadService(std::uint16_t port) {
    return Register(gUploadService, kUploadServiceType, port, MyULRegisterCallback);
}

void UnregisterUploadService() {
    gUploadService.reset();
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
    gServiceBrowserRef.reset();
    gAppearedServiceNames.With([](NameSet& names) { names.reset(); });
    gVanishedServiceNames.With([](NameSet& names) { names.reset(); });
    gServiceDictionary.reset();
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
    const auto own = OwnComputerName();
    if (gServiceDictionary && IsPresentableServiceName(name) && !(own && *own == name)) {
        ++(*gServiceDictionary)[std::string(name)];
        if (!gRendezvousHosts.contains(name)) {
            AddToSet(gAppearedServiceNames, name);
            gAppearedPostPending = true;
        }
    }
    // Also after a result that entered nothing, so a burst never leaves its names unposted.
    PostAtBurstEnd(moreComing, gAppearedPostPending, kSharingServicesAppeared);
}

void NoteServiceDisappeared(std::string_view name, bool moreComing) {
    if (gServiceDictionary && gServiceDictionary->contains(name)) {
        Uncount(*gServiceDictionary, name);
        if (!gServiceDictionary->contains(name)) {
            AddToSet(gVanishedServiceNames, name);
            gVanishedPostPending = true;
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
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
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

std::optional<std::string> CopyResolvedAddress(const ResolvedService& service,
                                               std::uint16_t portOffset) {
    for (const auto& address : service.addresses) {
        if (address.family != AF_INET || address.text.empty()) {
            continue;
        }
        const unsigned port = unsigned{address.port} + portOffset;
        if (port > std::numeric_limits<std::uint16_t>::max()) {
            return std::nullopt;
        }
        return address.text + ":" + std::to_string(port);
    }
    return std::nullopt;
}

}  // namespace zl
