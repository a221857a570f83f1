#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers.h"
#include "core/lock_order.h"
#include "platform/net/url.h"
#include "platform/runtime/critical_region.h"
#include "platform/runtime/four_char_code.h"
#include "platform/values/value.h"

namespace zl {

// One download of a connected host's listing, as the main list and the scripts show it.
struct RemoteItem {
    std::uint32_t uid = 0;
    std::uint32_t folder = 0;
    std::string name;  // sanitised
    std::vector<std::string> urls;
    std::optional<std::string> referer;
    std::int32_t downloadCount = 0;
    std::int64_t fileSize = -1;
    std::uint16_t flags = 0;
    std::int32_t connections = 0;
    // Seconds since 1 January 1904, as listed.
    std::uint32_t startDate = 0;
    std::uint32_t endDate = 0;
};
inline constexpr std::uint16_t kRemoteItemCompleteFlag = 4;
inline constexpr std::uint16_t kRemoteItemFetchableFlag = 8;
// The row's URL is its own (a received file) and is fetched as it is.
inline constexpr std::uint16_t kRemoteItemOwnURLFlag = 16;

// One shared folder of a connected host; folder 22 holds its received files.
struct RemoteFolder {
    std::uint32_t uid = 0;
    std::string name;
    std::uint32_t flags = 0;  // 4: the account may fetch its items
    std::map<std::uint32_t, RemoteItem> items;
};

// A computer this copy is logged in to through the sharing protocol. The sharing client makes
// it; disconnecting takes it out of the tables, and it ends with its last reference.
struct ConnectedHost {
    std::uint32_t hostID = 0;  // key of gConnectedHosts
    std::string hostName;      // the address without the port
    std::int32_t port = 2550;
    std::string user;
    std::string password;  // in memory only
    // Written by the host's session on its own thread: read it only through ToldNameOf or
    // DisplayNameOf, and change it only under `lock`.
    std::optional<std::string> displayName;
    std::optional<std::string> serviceName;    // none unless found through Bonjour
    std::optional<std::string> favouriteName;  // main thread, once the host is in the table
    // Guards `folders` and `displayName` on every thread.
    mutable CriticalRegion lock;
    std::map<std::uint32_t, RemoteFolder> folders;
    // The rights of the first login: 1 lets this copy send files to the host.
    std::uint32_t rights = 0;
    // Set while a sharing client task works on the host: it is then neither refreshed nor
    // disconnected.
    std::atomic<bool> busy{false};
    // Taken out of the tables while a session still worked on it: the session's end leaves it
    // out.
    std::atomic<bool> detached{false};
    // Main thread: the host's rows have been listed; its row is open.
    bool listed = false;
    bool expanded = false;
};

class ServiceResolver;

// A computer seen through Bonjour, and the connection made to it, if any. Main thread only.
struct RendezvousHost {
    std::string serviceName;
    std::shared_ptr<ConnectedHost> connectedHost{};
    // A resolve, an open connect dialog or a running session: opening or connecting again
    // waits for its end.
    bool connecting = false;
    // Once resolved, ask for an account instead of connecting.
    bool askLogin = true;
    bool silent = false;
    // The resolve under way; dropping it cancels it.
    std::shared_ptr<ServiceResolver> resolver{};
    // The favourite whose account the next connection uses.
    std::optional<std::string> favouriteName{};
};

// A key no other favourite of this run has: the favourite's row keeps it through a rename.
std::uint32_t NewFavouriteKey();

// A saved computer of My Servers.
struct Favourite {
    std::string name;
    std::string address;  // "host:port", or the Bonjour service name
    std::string user;
    std::string password;  // in memory only
    bool rendezvous = false;
    // `connected` and `host` always change together.
    bool connected = false;
    std::shared_ptr<ConnectedHost> host;
    std::uint32_t key = NewFavouriteKey();
};

// The connected hosts; the sharing client adds to it from its task.
using ConnectedHostTable = std::map<std::uint32_t, std::shared_ptr<ConnectedHost>>;
extern Guarded<ConnectedHostTable> gConnectedHosts;
// The connected host of that ID; null when there is none. Any thread.
std::shared_ptr<ConnectedHost> FindConnectedHost(std::uint32_t hostID);
// The name a connected host told, none before its session read it; and the name it is shown
// by: the one it told, else its address. Read under the host's lock, since a refresh of the
// host rewrites it on the session's thread.
std::optional<std::string> ToldNameOf(const ConnectedHost& host);
std::string DisplayNameOf(const ConnectedHost& host);
// Bonjour service name -> entry; main thread only.
extern std::map<std::string, RendezvousHost, std::less<>> gRendezvousHosts;
// The main-list rows of the host records.
std::uintptr_t RowOf(const ConnectedHost& host);
std::uintptr_t RowOf(const RendezvousHost& entry);
std::uintptr_t RowOf(const Favourite& favourite);
// Name -> favourite; changed on the main thread, searched from the sharing client's task.

using FavouriteTable = std::map<std::string, Favourite, std::less<>>;
extern Guarded<FavouriteTable> gFavourites;
// The favourite of that key, copied under the table's lock; none when it has gone.
std::optional<Favourite> CopyFavouriteOfKey(std::uint32_t key);

// Disconnecting; main thread. Nothing happens for no host or a busy one. With `ask` and the
// user default "prompt on disconnect" on, the confirmation opens instead and calls back.
void DisconnectHost(const std::shared_ptr<ConnectedHost>& host, bool ask, bool cancelUploads);
void DisconnectRendezvousHost(RendezvousHost* entry, bool ask, bool cancelUploads);
void DisconnectAllHosts();
void DisconnectAllRendezvousHosts();

// The name of the first favourite with exactly this address, user and password (an empty user
// or "guest" counts as "Guest"); any thread.
std::optional<std::string> FindFavouriteByLogin(std::string_view address, std::string_view user,
                                                std::string_view password);

// The sensitive servers ("blackList"): an entry that begins with "." stands for every host
// ending with it, any other for that exact host.
extern Guarded<std::vector<std::string>> gSensitiveServers;
// The entries of a stored "blackList" (strings only) and back.
std::vector<std::string> SensitiveServersFromArray(const Array& stored);
Array SensitiveServersToArray(const std::vector<std::string>& servers);

// Any thread. A URL without a host is never sensitive.
bool IsSensitiveHost(std::string_view host);
// True when the host of some mirror's `url` (a Url) is sensitive.
template <typename MirrorRange>
bool ContainsSensitiveURL(const MirrorRange& mirrors) {
    for (const auto& mirror : mirrors) {
        if (IsSensitiveHost(mirror.url.Host())) {
            return true;
        }
    }
    return false;
}

// Active transfers per host; a host is present only while its count is above 0.
using HostCounts = std::map<std::string, int, std::less<>>;
extern Guarded<HostCounts> gHostTransferCounts;

// Any thread. The second table belongs to one download and is changed outside the lock.
void IncrementHostCount(std::string_view host, HostCounts* taskCounts = nullptr);
void DecrementHostCount(std::string_view host, HostCounts* taskCounts = nullptr);
// Nothing for a URL without a host.
void IncrementHostCountForURL(const Url& url, HostCounts* taskCounts = nullptr);
void DecrementHostCountForURL(const Url& url, HostCounts* taskCounts = nullptr);
// The largest count among these hosts; 0 when none is counted.
int GetMaxHostCountOfHosts(const std::vector<std::string_view>& hosts);
// The same over the hosts of the mirrors' `url` (a Url).
template <typename MirrorRange>
int GetMaxHostCount(const MirrorRange& mirrors) {
    std::vector<std::string_view> hosts;
    for (const auto& mirror : mirrors) {
        hosts.push_back(mirror.url.Host());
    }
    return GetMaxHostCountOfHosts(hosts);
}

// Accepted server certificates: host -> DER.
using CertificateTable = std::map<std::string, Bytes, std::less<>>;
extern Guarded<CertificateTable> gSavedCertificates;
CertificateTable SavedCertificatesFromDictionary(const Dictionary& stored);

// Any thread. The data stored for the URL's host, or none.
std::optional<Bytes> CopySavedCertificate(const Url& url);
// Stores the data for the URL's host and asks the main thread ('ZLP&' kind 1) to write "saved
// certs"; nothing for a URL without a host.
void SetSavedCertificate(const Url& url, const Bytes& data);
// The main thread's answer to 'ZLP&' kind 1: the table into the preference "saved certs".
void StoreSavedCertificatesPreference();

// The first internet password of the keychain for the host part of `server` ("host:port" or
// "host") and the protocol; account and password cut to 255 bytes. Any failure leaves found
// false and both strings empty; the result tells "no such item" (errSecItemNotFound) from a
// keychain that could not be asked.
OSStatus FindInternetPassword(std::string_view server, FourCharCode protocol, bool& found,
                              std::string& account, std::string& password);

}  // namespace zl
