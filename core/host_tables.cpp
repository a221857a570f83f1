/*
 * Keeps the shared tables of connected hosts, Rendezvous hosts, favourites, sensitive servers,
 * transfer counts and certificates, and takes hosts out of them on disconnect. Most lookups run
 * inside With on a guarded table and return a copy or a shared pointer, so results stay usable
 * after the call; the Rendezvous map has no such guard. A disconnect either shows a confirmation
 * and stops, or cancels uploads, updates the table, posts row changes to the main list, releases
 * the favourite and announces the new host list.
 */
#include "core/host_tables.h"

#include <algorithm>

#include "core/cocoa_bridge.h"
#include "core/main_list_changes.h"
#include "core/row_ids.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "events/application_events.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/notification_center.h"

namespace zl {

Guarded<ConnectedHostTable> gConnectedHosts(kConnectedHostsRank);
std::map<std::string, RendezvousHost, std::less<>> gRendezvousHosts;
Guarded<FavouriteTable> gFavourites(kFavouritesRank);
Guarded<std::vector<std::string>> gSensitiveServers(kSensitiveServersRank);
Guarded<HostCounts> gHostTransferCounts(kHostTransferCountsRank);
Guarded<CertificateTable> gSavedCertificates(kSavedCertificatesRank);

// The returned shared pointer keeps the host alive even when a disconnect erases it from the table
// meanwhile. An unknown ID gives null.
std::shared_ptr<ConnectedHost> FindConnectedHost(std::uint32_t hostID) {
    return gConnectedHosts.With([&](const ConnectedHostTable& hosts) {
        const auto found = hosts.find(hostID);
        return found == hosts.end() ? nullptr : found->second;
    });
}

// The name is copied while the host's lock is held, so the caller never reads a string that is
// being replaced.
std::optional<std::string> ToldNameOf(const ConnectedHost& host) {
    const RegionGuard guard(host.lock);
    return host.displayName;
}

std::string DisplayNameOf(const ConnectedHost& host) {
    return ToldNameOf(host).value_or(host.hostName);
}

std::uint32_t NewFavouriteKey() {
    static std::atomic<std::uint32_t> last{0};
    // Counting up before returning makes 1 the first key, and the atomic keeps two simultaneous
    // callers from getting the same one.
    return ++last;
}

// The table is ordered by name, so finding a key means walking it. The result is a copy: changing
// it does not change the stored favourite.
std::optional<Favourite> CopyFavouriteOfKey(std::uint32_t key) {
    return gFavourites.With([&](const FavouriteTable& table) -> std::optional<Favourite> {
        for (const auto& [name, entry] : table) {
            if (entry.key == key) {
                return entry;
            }
        }
        return std::nullopt;
    });
}

std::uintptr_t RowOf(const ConnectedHost& host) {
    return RowIDOfKey({.kind = RowKind::kHost, .id = host.hostID});
}

std::uintptr_t RowOf(const RendezvousHost& entry) {
    return RowIDOfKey({.kind = RowKind::kRendezvous, .name = entry.serviceName});
}

std::uintptr_t RowOf(const Favourite& favourite) {
    return RowIDOfKey({.kind = RowKind::kFavourite, .id = favourite.key});
}

namespace {

constexpr std::size_t kKeychainFieldMax = 255;

bool ShouldAsk(bool ask) {
    // Both must agree: a caller passing false is never held up by the preference, and one passing
    // true asks only when the preference is on.
    return ask && GetDefaultsBool("prompt on disconnect");
}

bool ShouldCancelUploads(bool cancelUploads) {
    // Either is enough here, unlike ShouldAsk: the preference can cancel uploads even when the
    // caller passed false.
    return cancelUploads || GetDefaultsBool("cancel uploads on disconnect");
}

// Clears the favourite's mark of the host it belongs to and redraws its row.
void ReleaseFavouriteLink(const ConnectedHost& host) {
    if (!host.favouriteName) {
        return;
    }
    // The row is worked out inside the call while the entry is at hand, and the list change is
    // posted after it. A favourite that has gone from the table gives no row, so nothing is
    // redrawn.
    const std::optional<std::uintptr_t> row = gFavourites.With([&](FavouriteTable& favourites) {
        const auto found = favourites.find(*host.favouriteName);
        if (found == favourites.end()) {
            return std::optional<std::uintptr_t>();
        }
        found->second.connected = false;
        found->second.host.reset();
        return std::optional<std::uintptr_t>(RowOf(found->second));
    });
    if (row && Service<QueueView>().IsContainerShown(kMyServersContainer)) {
        PostMainListChange(MainListChange::RowsChanged({*row}));
    }
}

void RemoveFromConnectedHosts(std::uint32_t hostID) {
    gConnectedHosts.Lock()->erase(hostID);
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
    // Entries are dropped at zero, so a host without transfers has no entry: 2 becomes 1 and
    // stays, 1 becomes 0 and is erased. Decrementing an absent host does nothing.
    if (found != counts.end() && --found->second <= 0) {
        counts.erase(found);
    }
}

}  // namespace

// The caller must hold its own shared pointer, not pass the one inside the table: the table entry
// is erased halfway and the host is still used afterwards. A null or busy host is left alone.
void DisconnectHost(const std::shared_ptr<ConnectedHost>& host, bool ask, bool cancelUploads) {
    if (!host || host->busy) {
        return;
    }
    if (ShouldAsk(ask)) {
        // Nothing has been changed yet when the question is shown. The host is named by its ID
        // here; the Rendezvous variant passes 0 and the service name instead.
        Service<QueueDialogs>().ShowDisconnectConfirmation(host->hostID, std::nullopt);
        return;
    }
    if (ShouldCancelUploads(cancelUploads)) {
        Service<RemoteHosts>().CancelUploadsForConnection(*host);
    }
    // The index is looked up before anything is removed, because it selects the host's container
    // below. A negative index means there is no container to update.
    const int index = Service<RemoteHosts>().FindHostIndexByID(host->hostID);
    RemoveFromConnectedHosts(host->hostID);
    if (index >= 0 && Service<QueueView>().IsContainerShown(kFirstHostContainer +
                                                            static_cast<std::uint32_t>(index))) {
        PostMainListChange(MainListChange::RowsRemoved({RowOf(*host)}));
        PostMainListChange(MainListChange::CountChanged());
    }
    ReleaseFavouriteLink(*host);
    Service<RemoteHosts>().RemoveConnectedHost(host->hostID);
    LocalNotificationCenter::Default().Post("ConnectedHostListChanged");
}

void DisconnectRendezvousHost(RendezvousHost* entry, bool ask, bool cancelUploads) {
    if (!entry || !entry->connectedHost || entry->connectedHost->busy) {
        return;
    }
    if (ShouldAsk(ask)) {
        Service<QueueDialogs>().ShowDisconnectConfirmation(0, entry->serviceName);
        return;
    }
    // This copy keeps the host alive through the steps below, after both the table and the entry
    // have let go of it.
    const std::shared_ptr<ConnectedHost> host = entry->connectedHost;
    if (ShouldCancelUploads(cancelUploads)) {
        Service<RemoteHosts>().CancelUploadsForConnection(*host);
    }
    const int index = Service<RemoteHosts>().FindHostIndexByName(entry->serviceName);
    RemoveFromConnectedHosts(host->hostID);
    const bool shown = index >= 0 && Service<QueueView>().IsContainerShown(
                                         kFirstHostContainer + static_cast<std::uint32_t>(index));
    if (shown) {
        // The Rendezvous entry itself stays listed, so its container is closed rather than its row
        // removed.
        PostMainListChange(MainListChange::ContainerClosed(RowOf(*entry)));
        PostMainListChange(MainListChange::CountChanged());
    }
    ReleaseFavouriteLink(*host);
    entry->connectedHost.reset();
    if (shown) {
        // Posted only after the link is reset, so the redrawn row belongs to an entry that no
        // longer has a host.
        PostMainListChange(MainListChange::RowsChanged({RowOf(*entry)}));
    }
    LocalNotificationCenter::Default().Post("ConnectedHostListChanged");
}

void DisconnectAllHosts() {
    // Copied first: a confirmed disconnect changes the table.
    std::vector<std::shared_ptr<ConnectedHost>> hosts;
    gConnectedHosts.With([&](const ConnectedHostTable& connected) {
        for (const auto& [id, host] : connected) {
            // Hosts with a service name are left out; they are reached through their entries in
            // DisconnectAllRendezvousHosts.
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
    // Disconnecting only clears the entry's host and erases nothing from this map, so it can be
    // walked directly.
    for (auto& [name, entry] : gRendezvousHosts) {
        DisconnectRendezvousHost(&entry, true, false);
    }
}

std::optional<std::string> FindFavouriteByLogin(std::string_view address, std::string_view user,
                                                std::string_view password) {
    // An empty user and "guest" are both looked up as "Guest"; any other spelling is compared as
    // it is. The password must match exactly, for guests too.
    const std::string_view login = (user.empty() || user == "guest") ? "Guest" : user;
    return gFavourites.With([&](const FavouriteTable& favourites) -> std::optional<std::string> {
        for (const auto& [name, favourite] : favourites) {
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
        // Entries of another type are skipped, so the result can be shorter than the stored array.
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
    return gSensitiveServers.With([&](const std::vector<std::string>& servers) {
        return std::any_of(servers.begin(), servers.end(), [&](const std::string& entry) {
            return entry.starts_with('.') ? host.ends_with(entry) : host == entry;
        });
    });
}

// The shared count changes under its guard; the optional task counts are changed outside it, so
// the caller answers for access to them. Each increment needs a decrement with the same host and
// task counts.
void IncrementHostCount(std::string_view host, HostCounts* taskCounts) {
    gHostTransferCounts.With([&](HostCounts& counts) { Increment(counts, host); });
    if (taskCounts) {
        Increment(*taskCounts, host);
    }
}

void DecrementHostCount(std::string_view host, HostCounts* taskCounts) {
    gHostTransferCounts.With([&](HostCounts& counts) { Decrement(counts, host); });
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

// Gives the highest single count, not the sum: hosts with 3 and 1 transfers give 3. Hosts without
// an entry count as 0, as does an empty list.
int GetMaxHostCountOfHosts(const std::vector<std::string_view>& hosts) {
    return gHostTransferCounts.With([&](const HostCounts& counts) {
        int most = 0;
        for (const std::string_view host : hosts) {
            const auto found = counts.find(host);
            if (found != counts.end()) {
                most = std::max(most, found->second);
            }
        }
        return most;
    });
}

CertificateTable SavedCertificatesFromDictionary(const Dictionary& stored) {
    CertificateTable certificates;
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
    return gSavedCertificates.With([&](const CertificateTable& certificates) {
        const auto found = certificates.find(url.Host());
        return found == certificates.end() ? std::nullopt : std::optional<Bytes>(found->second);
    });
}

void SetSavedCertificate(const Url& url, const Bytes& data) {
    if (url.Host().empty()) {
        return;
    }
    // A certificate already kept for this host is replaced. The event below is posted even when
    // the data is the same.
    gSavedCertificates.Lock()->insert_or_assign(std::string(url.Host()), data);
    Event event(kEventClassCertificates, kEventCertificatesChanged);
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

void StoreSavedCertificatesPreference() {
    gSavedCertificates.With([](const CertificateTable& certificates) {
        Dictionary stored;
        for (const auto& [host, data] : certificates) {
            stored.emplace(host, Value::Data(data));
        }
        Preferences().Set("saved certs", Value::MakeDictionary(std::move(stored)));
    });
}

OSStatus FindInternetPassword(std::string_view server, FourCharCode protocol, bool& found,
                              std::string& account, std::string& password) {
    // The outputs are cleared first, so every failing return leaves found false and both strings
    // empty.
    found = false;
    account.clear();
    password.clear();
    InternetPasswordAttributes item;
    std::string secret;
    // A port is cut off: "ftp.example.com:2121" is looked up as "ftp.example.com". Without a colon
    // the whole string is kept, and ":21" leaves nothing.
    const std::string host(server.substr(0, server.find(':')));
    // An empty server would match the item of any server.
    if (host.empty()) {
        return errSecItemNotFound;
    }
    if (const OSStatus status = FindInternetPassword({host, protocol}, &item, &secret);
        status != noErr) {
        return status;
    }
    // Longer values are cut to their first 255 bytes without an error.
    account = item.account.substr(0, kKeychainFieldMax);
    password = secret.substr(0, kKeychainFieldMax);
    found = true;
    return noErr;
}

}  // namespace zl
