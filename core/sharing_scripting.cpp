/*
 * Answers the scripting suite's Apple events. SharingScriptingHandler maps an event key to a
 * handler, which reads its parameters, works on the shared host and favourite tables or asks a
 * service, and puts the result in the reply's direct object. Handlers return noErr even when the
 * request fails, so a script learns of failure from a negative number or a message text. Where a
 * handler needs both tables, it locks the hosts before the favourites, and new handlers must keep
 * that order.
 */
#include "core/sharing_scripting.h"

#include <cstdio>
#include <map>

#include "core/host_tables.h"
#include "core/main_list_changes.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/appleevents/apple_event.h"

namespace zl {

namespace {

constexpr FourCharCode kSuite = FourCC("ZeES");
constexpr AEKeyword keyUser = FourCC("User");
constexpr AEKeyword keyPassword = FourCC("Pass");
constexpr AEKeyword keyHost = FourCC("Host");
constexpr std::size_t kMaxAddressBytes = 300;
constexpr std::uint32_t kMyServersContainer = 7;
// Folders with a smaller uid are left out of the folder listing, although their items still appear
// in the item listings.
constexpr std::uint32_t kFirstUserFolder = 0x100000;

void ReplyLong(AppleEvent& reply, std::int32_t value) {
    reply.PutParam(keyDirectObject, Descriptor::Long(value));
}

void ReplyText(AppleEvent& reply, const std::string& text) {
    reply.PutParam(keyDirectObject, Descriptor::Text(text));
}

// Left-aligned in a field of `width` characters, as "%-20@" pads.
std::string Padded(const std::string& text, std::size_t width) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so the width is in code points: "é" is
    // two bytes but one character, and gets 19 spaces in a field of 20. Text that already fills
    // the field is returned whole, not cut.
    std::size_t characters = 0;
    for (unsigned char byte : text) {
        characters += (byte & 0xC0) != 0x80;
    }
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

// Takes the table rather than the lock, so the caller must hold the hosts lock during the look-up.
// The result shares ownership of the host and is null for an unknown id.
std::shared_ptr<ConnectedHost> FindHost(const ConnectedHostTable& hosts, std::uint32_t hostID) {
    const auto found = hosts.find(hostID);
    return found == hosts.end() ? nullptr : found->second;
}

std::shared_ptr<ConnectedHost> HostOf(const ConnectedHostTable& hosts, const AppleEvent& event,
                                      AEKeyword key) {
    // An event without a usable id gives null, just as an id that no host has, so callers need a
    // single test.
    const auto id = event.MagnitudeParam(key);
    return id ? FindHost(hosts, *id) : nullptr;
}

// With id 3, host "mac", port 80, told name "Den" and user "guest" the line reads "hostID = 3, Den
// @ mac:80, logged in as: guest". It ends in a carriage return, while the favourite, folder and
// item lines end in a line feed.
std::string HostLine(const ConnectedHost& host) {
    const std::string id = std::to_string(host.hostID);
    const std::string address = host.hostName + ":" + std::to_string(host.port);
    const std::optional<std::string> told = ToldNameOf(host);
    const std::string shown = told ? *told + " @ " + address : address;
    return "hostID = " + id + ", " + shown + ", logged in as: " + host.user + "\r";
}

std::string FavouriteLine(const Favourite& favourite) {
    return "Name: " + Padded(favourite.name, 20) + "\tHost:" + Padded(favourite.address, 20) +
           "\tUser:" + Padded(favourite.user, 20) +
           (favourite.connected ? "\tConnected:Yes\n" : "\tConnected:No\n");
}

std::string FolderLine(std::uint32_t hostID, std::uint32_t uid, const std::string& name) {
    return "Host: " + std::to_string(hostID) + "\tid:" + std::to_string(uid) + "\t" + name + "\n";
}

// Mirrors that are not dictionaries or have no "url" string are skipped. The carriage return goes
// only between URLs, so an item with several mirrors still makes one line ended by a line feed.
std::string JoinedURLs(const Array& mirrors) {
    std::string urls;
    for (const Value& mirror : mirrors) {
        const Dictionary* entry = mirror.AsDictionary();
        const std::string* url = entry ? FindString(*entry, "url") : nullptr;
        if (url) {
            urls += (urls.empty() ? "" : "\r") + *url;
        }
    }
    return urls;
}

std::string RemoteItemLine(std::uint32_t hostID, const RemoteHosts::SharedItem& item) {
    return "Host: " + std::to_string(hostID) + "\t" + std::to_string(item.uid) + "\t" +
           JoinedURLs(item.mirrors) + "\n";
}

OSStatus HandleListHostsEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    std::string text;
    // Held until the reply is written, because the loop walks the live table. Without hosts the
    // reply is an empty text.
    const auto hosts = gConnectedHosts.Lock();
    for (const auto& [id, host] : *hosts) {
        text += HostLine(*host);
    }
    ReplyText(reply, text);
    return noErr;
}

OSStatus HandleConnectHostEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const auto address = event.TextParam(keyDirectObject);
    // The limit counts bytes, and a longer address is refused rather than shortened.
    if (!address || address->size() > kMaxAddressBytes) {
        ReplyLong(reply, -1);
        return noErr;
    }
    // A missing user or password is passed on as an empty string. No result is looked at, so the 0
    // below says that the session was asked for, not that the host answered.
    Service<RemoteHosts>().StartSilentClientSession(*address, event.TextParam(keyUser).value_or(""),
                                                    event.TextParam(keyPassword).value_or(""),
                                                    std::nullopt);
    ReplyLong(reply, 0);
    return noErr;
}

OSStatus HandleConnectFavouriteEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const auto name = event.TextParam(keyDirectObject);
    // The temporary lock ends with this condition, so ConnectToFavourite runs without the
    // favourites locked here.
    if (!name || gFavourites.Lock()->count(*name) == 0) {
        ReplyLong(reply, -1);
        return noErr;
    }
    Service<RemoteHosts>().ConnectToFavourite(*name, true);
    ReplyLong(reply, 0);
    return noErr;
}

OSStatus HandleDisconnectHostEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const auto hosts = gConnectedHosts.Lock();
    const auto host = HostOf(*hosts, event, keyDirectObject);
    if (!host) {
        ReplyLong(reply, -1);
        return noErr;
    }
    // A host with a service name is disconnected through its entry in gRendezvousHosts, any other
    // directly. The reply of -1 above is kept for an id that no connected host has.
    if (host->serviceName) {
        const auto found = gRendezvousHosts.find(*host->serviceName);
        if (found != gRendezvousHosts.end()) {
            DisconnectRendezvousHost(&found->second, false, false);
        }
    } else {
        DisconnectHost(host, false, false);
    }
    ReplyLong(reply, 0);
    return noErr;
}

OSStatus HandleRefreshHostEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const auto hosts = gConnectedHosts.Lock();
    const auto host = HostOf(*hosts, event, keyDirectObject);
    if (host) {
        Service<RemoteHosts>().RefreshRemoteHost(host->hostID);
    }
    ReplyLong(reply, host ? 0 : -1);
    return noErr;
}

// Tries the base name first, then adds numbers from 1: with "Den" and "Den 1" taken the result is
// "Den 2". The caller must hold the favourites lock while this reads the table.
std::string UnusedFavouriteName(const FavouriteTable& favourites, const std::string& base) {
    if (!favourites.count(base)) {
        return base;
    }
    for (int number = 1;; ++number) {
        std::string name = base + " " + std::to_string(number);
        if (!favourites.count(name)) {
            return name;
        }
    }
}

OSStatus HandleAddFavouriteEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const auto hosts = gConnectedHosts.Lock();
    const auto host = HostOf(*hosts, event, keyDirectObject);
    if (!host) {
        ReplyLong(reply, -1);
        return noErr;
    }
    // A host that already has a favourite is left as it is and still answers 0, so repeating the
    // event adds no second entry.
    if (!host->favouriteName) {
        // A host with a service name is stored under that name, another as "host:port"; the last
        // argument of AddFavourite tells the two kinds apart. The same text serves as the
        // favourite's name when the host told none.
        const std::string address = host->serviceName
                                        ? *host->serviceName
                                        : host->hostName + ":" + std::to_string(host->port);
        const std::string name = gFavourites.With([&](const FavouriteTable& favourites) {
            return UnusedFavouriteName(favourites, ToldNameOf(*host).value_or(address));
        });
        Service<RemoteHosts>().AddFavourite(name, address, host->user, host->password,
                                            host->serviceName.has_value());
        // The lock was released around AddFavourite, so the entry is looked up again by name, and
        // without one the host stays unlinked. The link goes both ways: the favourite holds the
        // host, and the host holds the favourite's name.
        gFavourites.With([&](FavouriteTable& favourites) {
            if (auto favourite = favourites.find(name); favourite != favourites.end()) {
                favourite->second.host = host;
                favourite->second.connected = true;
                host->favouriteName = name;
            }
        });
    }
    ReplyLong(reply, 0);
    return noErr;
}

OSStatus HandleRemoveFavouriteEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const auto name = event.TextParam(keyDirectObject);
    if (!name) {
        // -2 says that the event carried no name, -1 further down that no favourite has the name.
        ReplyLong(reply, -2);
        return noErr;
    }
    const bool removed = gFavourites.With([&](FavouriteTable& favourites) {
        const auto found = favourites.find(*name);
        if (found == favourites.end()) {
            return false;
        }
        // The row is taken from the entry, so this has to come before the erase destroys it. The
        // list is told only while it shows the favourites' container.
        if (Service<QueueView>().IsContainerShown(kMyServersContainer)) {
            PostMainListChange(MainListChange::RowsRemoved({RowOf(found->second)}));
        }
        favourites.erase(found);
        return true;
    });
    if (!removed) {
        ReplyLong(reply, -1);
        return noErr;
    }
    // Saved only after a real removal, and after the favourites lock has been released.
    Service<RemoteHosts>().SaveFavourites();
    ReplyLong(reply, 0);
    return noErr;
}

OSStatus HandleListFavouritesEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    std::string text;
    gFavourites.With([&](const FavouriteTable& favourites) {
        for (const auto& [name, favourite] : favourites) {
            text += FavouriteLine(favourite);
        }
    });
    ReplyText(reply, text);
    return noErr;
}

// The host's shared folders, when a host has that id; looked up under the hosts lock.
std::optional<std::vector<RemoteHosts::SharedFolder>> SharedFoldersOf(
    std::optional<std::uint32_t> hostID) {
    const auto hosts = gConnectedHosts.Lock();
    // A missing id ends the same way as an unknown one. Callers rely on this: once they have
    // folders, they may dereference their own hostID.
    if (!hostID || !FindHost(*hosts, *hostID)) {
        return std::nullopt;
    }
    return Service<RemoteHosts>().CopyHostSharedFolders(*hostID);
}

OSStatus HandleListRemoteItemsEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const auto hostID = event.MagnitudeParam(keyDirectObject);
    const auto folders = SharedFoldersOf(hostID);
    if (!folders) {
        ReplyText(reply, "No host found for the UID supplied");
        return noErr;
    }
    std::string text;
    for (const auto& folder : *folders) {
        for (const auto& item : folder.items) {
            text += RemoteItemLine(*hostID, item);
        }
    }
    ReplyText(reply, text);
    return noErr;
}

OSStatus HandleListRemoteFolderEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const auto hostID = event.MagnitudeParam(keyHost);
    const auto folders = SharedFoldersOf(hostID);
    if (!folders) {
        ReplyText(reply, "No host found for the UID supplied");
        return noErr;
    }
    // Here the direct object names the folder and keyHost the host. A missing folder id gets the
    // same reply as an unknown one, while a folder without items gives an empty text.
    const auto folderID = event.MagnitudeParam(keyDirectObject);
    for (const auto& folder : *folders) {
        if (folderID && folder.uid == *folderID) {
            std::string text;
            for (const auto& item : folder.items) {
                text += RemoteItemLine(*hostID, item);
            }
            ReplyText(reply, text);
            return noErr;
        }
    }
    ReplyText(reply, "No folder found for the UID supplied");
    return noErr;
}

OSStatus HandleListRemoteFoldersEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const auto hostID = event.MagnitudeParam(keyDirectObject);
    const auto folders = SharedFoldersOf(hostID);
    if (!folders) {
        ReplyText(reply, "No host found for the hostID supplied");
        return noErr;
    }
    // The heading is written before any folder is looked at, so a host with no folder to list
    // answers with the heading alone.
    std::string text = "Shared folders on host:\n";
    for (const auto& folder : *folders) {
        if (folder.uid >= kFirstUserFolder) {
            text += FolderLine(*hostID, folder.uid, folder.name);
        }
    }
    ReplyText(reply, text);
    return noErr;
}

OSStatus HandleBandwidthStatusEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    // There is no history until the speed monitor has started.
    const auto speed = Service<SpeedMonitor>().SpeedHistory();
    if (!speed) {
        ReplyText(reply, "No monitoring data available\n");
        return noErr;
    }
    char line[160];
    // Speeds are kept in bytes per second and printed in units of 1024, so a current speed of 1536
    // prints as 1.5.
    std::snprintf(line, sizeof line,
                  "1 second average: %.1f, 5 minute average: %.1lf, 15 minute average: %.1lf",
                  static_cast<double>(static_cast<float>(speed->current) / 1024),
                  speed->fiveMinutes / 1024, speed->fifteenMinutes / 1024);
    ReplyText(reply, line);
    return noErr;
}

}  // namespace

std::optional<AppleEventHandler> SharingScriptingHandler(AppleEventKey key) {
    // Built once, on the first call. "DFav" leads to the disconnect handler, which takes a host id
    // and not a favourite's name.
    static const std::map<AppleEventKey, AppleEventHandler> handlers = {
        {{kSuite, FourCC("LHos")}, HandleListHostsEvent},
        {{kSuite, FourCC("CHos")}, HandleConnectHostEvent},
        {{kSuite, FourCC("CFav")}, HandleConnectFavouriteEvent},
        {{kSuite, FourCC("DFav")}, HandleDisconnectHostEvent},
        {{kSuite, FourCC("AdFv")}, HandleAddFavouriteEvent},
        {{kSuite, FourCC("ReFv")}, HandleRemoveFavouriteEvent},
        {{kSuite, FourCC("LiFv")}, HandleListFavouritesEvent},
        {{kSuite, FourCC("LRQ ")}, HandleListRemoteItemsEvent},
        {{kSuite, FourCC("LRFC")}, HandleListRemoteFolderEvent},
        {{kSuite, FourCC("LRem")}, HandleListRemoteFoldersEvent},
        {{kSuite, FourCC("RrfH")}, HandleRefreshHostEvent},
        {{kSuite, FourCC("BWSt")}, HandleBandwidthStatusEvent},
    };
    const auto found = handlers.find(key);
    if (found == handlers.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace zl
