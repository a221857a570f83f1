/*
 * Turns requests to connect into sharing client sessions, each described by one
 * ClientSessionRequest that StartSharingClientTask takes over. A login to a known address starts
 * at once, and a watched one gets its progress window first. A Bonjour computer has no address
 * yet, so the choices for its session are left on its RendezvousHost record and
 * ResolveRendezvousHost carries on from there. Refreshing a connected host runs another session
 * under the same host ID, after closing its open container and emptying its folder list.
 */
#include "sharing/client_launchers.h"

#include <memory>
#include <vector>

#include "core/containers.h"
#include "core/host_tables.h"
#include "core/main_list_changes.h"
#include "core/seams/queue.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/prefs/preferences.h"
#include "sharing/bonjour_services.h"
#include "sharing/favourites.h"
#include "sharing/remote_host_list.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_protocol.h"

namespace zl {

namespace {

std::shared_ptr<ClientSessionRequest> MakeRequest(const std::string& address,
                                                  const std::string& user,
                                                  const std::string& password, bool silent) {
    auto request = std::make_shared<ClientSessionRequest>();
    request->address = address;
    request->user = user;
    request->password = password;
    request->silent = silent;
    return request;
}

void ConnectToRendezvousFavourite(const Favourite& favourite, bool silent) {
    // For a Bonjour favourite, `address` holds the service name, which is the key of
    // gRendezvousHosts, and not an "address:port".
    const auto found = gRendezvousHosts.find(favourite.address);
    if (found == gRendezvousHosts.end()) {
        if (!silent) {
            Service<Alerts>().RunModalAlert("The computer named " + favourite.address +
                                            " could not be found on the network.");
        }
        return;
    }
    RendezvousHost& record = found->second;
    if (const auto& host = record.connectedHost) {
        Service<Alerts>().RunModalAlert("You are already connected to " + favourite.address +
                                        " as " + host->user +
                                        ". You need to disconnect first in order to "
                                        "re-establish a new connection to " +
                                        favourite.address + ".");
        return;
    }
    // Must come before the fields below are written, or they would change the login of the attempt
    // already under way.
    if (record.connecting) {
        return;
    }
    // The session that follows is silent and logs in with the favourite's account.
    record.favouriteName = favourite.name;
    record.askLogin = false;
    record.silent = true;
    ResolveRendezvousHost(record);
}

void CloseShownContainer(std::int32_t index, std::uintptr_t row) {
    // The sign is tested before the cast, because -1 would become 4294967295 and name an unrelated
    // container. Index 2 is looked up as kFirstHostContainer + 2.
    if (index >= 0 && Service<QueueView>().IsContainerShown(kFirstHostContainer +
                                                            static_cast<std::uint32_t>(index))) {
        PostMainListChange(MainListChange::ContainerClosed(row));
    }
}

// A Bonjour computer's re-read counts as its connecting; false when one is under way.
bool BeginRendezvousRefresh(const std::string& serviceName) {
    const auto found = gRendezvousHosts.find(serviceName);
    if (found == gRendezvousHosts.end() || found->second.connecting) {
        return false;
    }
    // While this is set, another refresh and both ways of connecting to this computer return
    // early.
    found->second.connecting = true;
    CloseShownContainer(FindHostIndexByName(serviceName), RowOf(found->second));
    return true;
}

// A session the user watches gets its progress window before it starts.
void StartWatchedSession(std::shared_ptr<ClientSessionRequest> request) {
    // The window is given the request itself, so it has to be made before the move below empties
    // the pointer.
    request->progressWindow =
        Service<ConnectionWindows>().ShowConnectionProgressWindow(request->address, request);
    StartSharingClientTask(std::move(request));
}

}  // namespace

void StartSilentClientSession(const std::string& address, const std::string& user,
                              const std::string& password,
                              const std::optional<std::string>& favouriteName) {
    // The user name goes in as given and no favourite is looked up, unlike in StartClientSession.
    auto request = MakeRequest(address, user, password, true);
    request->favouriteName = favouriteName;
    StartSharingClientTask(std::move(request));
}

void StartClientSession(const std::string& address, const std::string& user,
                        const std::string& password,
                        const std::optional<std::string>& favouriteName,
                        const std::optional<std::string>& serviceName,
                        std::function<void()> connected) {
    auto request = MakeRequest(address, LoginAccountName(user), password, false);
    request->serviceName = serviceName;
    request->connected = std::move(connected);
    // The lookup uses request->user, the name LoginAccountName returned, and not the raw argument.
    // A Bonjour computer is matched by its service name, because its resolved address is not what
    // a favourite stores; the last argument says which of the two is passed.
    request->favouriteName =
        favouriteName ? favouriteName
                      : FindMatchingFavourite(serviceName ? serviceName : address, request->user,
                                              password, serviceName.has_value());
    StartWatchedSession(std::move(request));
}

void ConnectToFavourite(const std::string& name, bool silent) {
    const auto favourite = CopyOfFavourite(name);
    if (!favourite || favourite->connected) {
        return;
    }
    // A Bonjour favourite has to be resolved before a session can start; the other two branches
    // can use the stored address directly.
    if (favourite->rendezvous) {
        ConnectToRendezvousFavourite(*favourite, silent);
    } else if (silent) {
        StartSilentClientSession(favourite->address, favourite->user, favourite->password, name);
    } else {
        StartClientSession(favourite->address, favourite->user, favourite->password, name,
                           std::nullopt);
    }
}

void ConnectToRendezvousHost(RendezvousHost& record, bool asGuest) {
    // `connecting` covers a session under way and `resolver` a resolve that has not answered yet.
    if (record.connecting || record.resolver) {
        return;
    }
    // The record outlives one attempt, so what an earlier favourite login left in it is
    // overwritten; otherwise this login could run silently or under that favourite.
    record.silent = false;
    record.favouriteName.reset();
    record.askLogin = !asGuest;
    ResolveRendezvousHost(record);
}

void AutoConnectSavedHosts() {
    const Value saved = Preferences().Copy("Hosts2");
    // `names` points into `saved`, which therefore has to live until the loop ends. A missing or
    // differently typed preference connects nothing, and entries that are not strings are skipped.
    const Array* names = saved.AsArray();
    if (!names) {
        return;
    }
    for (const Value& name : *names) {
        if (const std::string* text = name.AsString()) {
            ConnectToFavourite(*text, true);
        }
    }
}

void RefreshRemoteHost(std::uint32_t hostID) {
    const auto host = FindConnectedHost(hostID);
    if (!host || host->busy) {
        return;
    }
    if (host->serviceName) {
        // Gives up before anything is cleared when the computer has left the Bonjour table or is
        // already connecting.
        if (!BeginRendezvousRefresh(*host->serviceName)) {
            return;
        }
    } else {
        CloseShownContainer(FindHostIndexByID(hostID), RowOf(*host));
    }
    // The new session logs in with what the connected host remembers: host name "mac" and port
    // 7000 give "mac:7000".
    auto request = MakeRequest(host->hostName + ":" + std::to_string(host->port), host->user,
                               host->password, false);
    request->hostID = hostID;
    request->favouriteName = host->favouriteName;
    request->serviceName = host->serviceName;
    {
        // The old listing is emptied before the session starts, so nothing the session stores can
        // be wiped by it. The inner scope releases the lock before the window is shown and the
        // task started.
        const RegionGuard guard(host->lock);
        host->displayName.reset();
        host->folders.clear();
    }
    StartWatchedSession(std::move(request));
    PostMainListChange(MainListChange::CountChanged());
}

void RefreshConnectedHosts(bool rendezvousHosts) {
    std::vector<std::uint32_t> ids;
    gConnectedHosts.With([&](const ConnectedHostTable& hosts) {
        for (const auto& [id, host] : hosts) {
            if (host && host->serviceName.has_value() == rendezvousHosts) {
                ids.push_back(id);
            }
        }
    });
    // Refreshing waits until With has returned, since RefreshRemoteHost looks up each host again
    // and posts list changes. An ID whose host has gone by then is passed over there.
    for (const std::uint32_t id : ids) {
        RefreshRemoteHost(id);
    }
}

}  // namespace zl
