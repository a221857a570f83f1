#include "core/host_tables.h"

#include <algorithm>

#include "core/cocoa_bridge.h"
#include "core/critical_regions.h"
#include "core/services.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/notification_center.h"

namespace zl {

std::map<std::uint32_t, std::shared_ptr<ConnectedHost>> gConnectedHosts;
std::map<std::string, RendezvousHost, std::less<>> gRendezvousHosts;
std::map<std::string, Favourite, std::less<>> gFavourites;
std::vector<std::string> gSensitiveServers;
HostCounts gHostTransferCounts;
std::map<std::string, Bytes, std::less<>> gSavedCertificates;

namespace {

constexpr std::size_t kKeychainFieldMax = 255;

std::uintptr_t RowID(const void* record) {
    return reinterpret_cast<std::uintptr_t>(record);
}

bool ShouldAsk(bool ask) {
    return ask && GetDefaultsBool("prompt on disconnect");
}

bool ShouldCancelUploads(bool cancelUploads) {
    return cancelUploads || GetDefaultsBool("cancel uploads on disconnect");
}

// Clears the favourite's mark of the host it belongs to and redraws its row.
void ReleaseFavouriteLink(const ConnectedHost& host) {
    if (!host.favouriteName) {
        return;
    }
    const std::optional<std::uintptr_t> row = InRegion(gFavouritesLock, [&] {
        const auto found = gFavourites.find(*host.favouriteName);
        if (found == gFavourites.end()) {
            return std::optional<std::uintptr_t>();
        }
        found->second.connected = false;
        found->second.host.reset();
        return std::optional<std::uintptr_t>(RowID(&found->second));
    });
    if (row && GetServices().queue->IsContainerShown(kMyServersContainer)) {
        GetServices().windows->UpdateChangedRows({*row});
    }
}

void RemoveFromConnectedHosts(std::uint32_t hostID) {
    InRegion(gConnectedHostsLock, [&] { gConnectedHosts.erase(hostID); });
}

void Increment(HostCounts& counts, std::string_view host) {
    const auto found = counts.find(host);
    if (found == counts.end()) {
        counts.emplace(std::string(host), 1);
    } else {
        ++found->second;
    }
}

void Decrement(HostCounts& counts, std::string_view host) {
    const auto found = counts.find(host);
    if (found != counts.end() && --found->second <= 0) {
        counts.erase(found);
    }
}

}  // namespace

void DisconnectHost(const std::shared_ptr<ConnectedHost>& host, bool ask, bool cancelUploads) {
    if (!host || host->busy) {
        return;
    }
    Services& services = GetServices();
    if (ShouldAsk(ask)) {
        services.windows->ShowDisconnectConfirmation(host->hostID, std::nullopt);
        return;
    }
    if (ShouldCancelUploads(cancelUploads)) {
        services.sharing->CancelUploadsForConnection(*host);
    }
    const int index = services.sharing->FindHostIndexByID(host->hostID);
    RemoveFromConnectedHosts(host->hostID);
    if (index >= 0 &&
        services.queue->IsContainerShown(kFirstHostContainer + static_cast<std::uint32_t>(index))) {
        services.windows->RemoveMainListRows({RowID(host.get())});
        services.windows->UpdateItemCount();
    }
    ReleaseFavouriteLink(*host);
    services.sharing->RemoveConnectedHost(host->hostID);
    LocalNotificationCenter::Default().Post("ConnectedHostListChanged");
}

void DisconnectRendezvousHost(RendezvousHost* entry, bool ask, bool cancelUploads) {
    if (!entry || !entry->connectedHost || entry->connectedHost->busy) {
        return;
    }
    Services& services = GetServices();
    if (ShouldAsk(ask)) {
        services.windows->ShowDisconnectConfirmation(0, entry->serviceName);
        return;
    }
    const std::shared_ptr<ConnectedHost> host = entry->connectedHost;
    if (ShouldCancelUploads(cancelUploads)) {
        services.sharing->CancelUploadsForConnection(*host);
    }
    const int index = services.sharing->FindHostIndexByName(entry->serviceName);
    RemoveFromConnectedHosts(host->hostID);
    const bool shown = index >= 0 && services.queue->IsContainerShown(
                                         kFirstHostContainer + static_cast<std::uint32_t>(index));
    if (shown) {
        services.windows->CloseMainListContainer(RowID(entry));
        services.windows->UpdateItemCount();
    }
    ReleaseFavouriteLink(*host);
    entry->connectedHost.reset();
    if (shown) {
        services.windows->UpdateChangedRows({RowID(entry)});
    }
    LocalNotificationCenter::Default().Post("ConnectedHostListChanged");
}

void DisconnectAllHosts() {
    // Copied first: a confirmed disconnect changes the table.
    std::vector<std::shared_ptr<ConnectedHost>> hosts;
    InRegion(gConnectedHostsLock, [&] {
        for (const auto& [id, host] : gConnectedHosts) {
            if (!host->serviceName) {
                hosts.push_back(host);
            }
        }
    });
    for (const auto& host : hosts) {
        DisconnectHost(host, true, false);
    }
}

void DisconnectAllRendezvousHosts() {
    for (auto& [name, entry] : gRendezvousHosts) {
        DisconnectRendezvousHost(&entry, true, false);
    }
}

std::optional<std::string> FindFavouriteByLogin(std::string_view address, std::string_view user,
                                                std::string_view password) {
    const std::string_view login = (user.empty() || user == "guest") ? "Guest" : user;
    return InRegion(gFavouritesLock, [&]() -> std::optional<std::string> {
        for (const auto& [name, favourite] : gFavourites) {
            if (favourite.address == address && favourite.user == login &&
                favourite.password == password) {
                return name;
            }
        }
        return std::nullopt;
    });
}

std::vector<std::string> SensitiveServersFromArray(const Array& stored) {
    std::vector<std::string> servers;
    for (const Value& entry : stored) {
        if (const std::string* text = entry.AsString()) {
            servers.push_back(*text);
        }
    }
    return servers;
}

Array SensitiveServersToArray(const std::vector<std::string>& servers) {
    Array out;
    for (const std::string& server : servers) {
        out.push_back(Value::String(server));
    }
    return out;
}

bool IsSensitiveHost(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    return InRegion(gSensitiveServersLock, [&] {
        return std::any_of(
            gSensitiveServers.begin(), gSensitiveServers.end(), [&](const std::string& entry) {
                return entry.starts_with('.') ? host.ends_with(entry) : host == entry;
            });
    });
}

void IncrementHostCount(std::string_view host, HostCounts* taskCounts) {
    InRegion(gHostTransferCountsLock, [&] { Increment(gHostTransferCounts, host); });
    if (taskCounts) {
        Increment(*taskCounts, host);
    }
}

void DecrementHostCount(std::string_view host, HostCounts* taskCounts) {
    InRegion(gHostTransferCountsLock, [&] { Decrement(gHostTransferCounts, host); });
    if (taskCounts) {
        Decrement(*taskCounts, host);
    }
}

void IncrementHostCountForURL(const Url& url, HostCounts* taskCounts) {
    if (!url.Host().empty()) {
        IncrementHostCount(url.Host(), taskCounts);
    }
}

void DecrementHostCountForURL(const Url& url, HostCounts* taskCounts) {
    if (!url.Host().empty()) {
        DecrementHostCount(url.Host(), taskCounts);
    }
}

int GetMaxHostCountOfHosts(const std::vector<std::string_view>& hosts) {
    return InRegion(gHostTransferCountsLock, [&] {
        int most = 0;
        for (const std::string_view host : hosts) {
            const auto found = gHostTransferCounts.find(host);
            if (found != gHostTransferCounts.end()) {
                most = std::max(most, found->second);
            }
        }
        return most;
    });
}

std::map<std::string, Bytes, std::less<>> SavedCertificatesFromDictionary(
    const Dictionary& stored) {
    std::map<std::string, Bytes, std::less<>> certificates;
    for (const auto& [host, value] : stored) {
        if (const Bytes* data = value.AsData()) {
            certificates.emplace(host, *data);
        }
    }
    return certificates;
}

std::optional<Bytes> CopySavedCertificate(const Url& url) {
    if (url.Host().empty()) {
        return std::nullopt;
    }
    return InRegion(gSavedCertificatesLock, [&]() -> std::optional<Bytes> {
        const auto found = gSavedCertificates.find(url.Host());
        return found == gSavedCertificates.end() ? std::nullopt
                                                 : std::optional<Bytes>(found->second);
    });
}

void SetSavedCertificate(const Url& url, const Bytes& data) {
    if (url.Host().empty()) {
        return;
    }
    InRegion(gSavedCertificatesLock,
             [&] { gSavedCertificates.insert_or_assign(std::string(url.Host()), data); });
    Event event(kEventClassCertificates, kEventCertificatesChanged);
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

void StoreSavedCertificatesPreference() {
    InRegion(gSavedCertificatesLock, [] {
        Dictionary stored;
        for (const auto& [host, data] : gSavedCertificates) {
            stored.emplace(host, Value::Data(data));
        }
        Preferences().Set("saved certs", Value::MakeDictionary(std::move(stored)));
    });
}

OSStatus FindInternetPassword(std::string_view server, FourCharCode protocol, bool& found,
                              std::string& account, std::string& password) {
    found = false;
    account.clear();
    password.clear();
    InternetPasswordAttributes item;
    std::string secret;
    const std::string host(server.substr(0, server.find(':')));
    // An empty server would match the item of any server.
    if (host.empty()) {
        return errSecItemNotFound;
    }
    if (const OSStatus status = FindInternetPassword({host, protocol}, &item, &secret);
        status != noErr) {
        return status;
    }
    account = item.account.substr(0, kKeychainFieldMax);
    password = secret.substr(0, kKeychainFieldMax);
    found = true;
    return noErr;
}

}  // namespace zl
