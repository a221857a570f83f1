/*
 * Applies session reports and Bonjour service changes to what the main thread shows: the
 * favourites, the connected-host table, the Bonjour records and the host lists.
 * HandleSharingClientEvent sorts events by kind, and the value of a session report then decides
 * between a progress step, SessionConnected, the login window and SessionFailed. The last two
 * steps of a session's life look its host up again by id, because a vanished service may have
 * taken it out of the table in between. Rows are named with RowOf while their record or host still
 * exists, so removals are posted before the erasing.
 */
#include "sharing/sharing_client_events.h"

#include <memory>

#include "core/cocoa_bridge.h"
#include "core/containers.h"
#include "core/host_tables.h"
#include "core/log.h"
#include "core/main_list_changes.h"
#include "core/seams/queue.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "events/sharing_client_events.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "platform/strings/localized_strings.h"
#include "sharing/bonjour_services.h"
#include "sharing/remote_host_list.h"
#include "sharing/sharing_client.h"

namespace zl {

namespace {

// Index 0 is the first host container and index 2 lies two after it. A negative index would name a
// container before the first, which is why HostContainerShown tests the sign before it calls this.
std::uint32_t HostContainer(std::int32_t index) {
    return kFirstHostContainer + static_cast<std::uint32_t>(index);
}

bool HostContainerShown(std::int32_t index) {
    return index >= 0 && Service<QueueView>().IsContainerShown(HostContainer(index));
}

void RedrawFavouriteRow(const Favourite& favourite) {
    if (Service<QueueView>().IsContainerShown(kMyServersContainer)) {
        PostMainListChange(MainListChange::RowsChanged({RowOf(favourite)}));
    }
}

void LinkFavourite(const std::shared_ptr<ConnectedHost>& host) {
    if (!host->favouriteName) {
        return;
    }
    gFavourites.With([&](FavouriteTable& favourites) {
        // The favourite is looked up, not created, so one that is no longer in the table when the
        // login succeeds gets no new entry.
        if (auto found = favourites.find(*host->favouriteName); found != favourites.end()) {
            found->second.host = host;
            found->second.connected = true;
            RedrawFavouriteRow(found->second);
        }
    });
}

// Only a favourite that no other connection holds lets go.
void UnlinkFavourite(const std::optional<std::string>& name, std::uint32_t hostID) {
    if (!name) {
        return;
    }
    gFavourites.With([&](FavouriteTable& favourites) {
        auto found = favourites.find(*name);
        if (found == favourites.end()) {
            return;
        }
        Favourite& favourite = found->second;
        // If host 7 holds the favourite and a new connection with id 0 fails, 7 differs from 0 and
        // the link stays. With no host linked, the code goes on and still clears the connected
        // flag.
        if (favourite.host && favourite.host->hostID != hostID) {
            return;
        }
        favourite.host.reset();
        favourite.connected = false;
        RedrawFavouriteRow(favourite);
    });
}

std::shared_ptr<ConnectedHost> FindHost(std::uint32_t hostID) {
    if (hostID == 0) {
        return nullptr;
    }
    // The lock lasts only for this lookup. Callers get a shared pointer, so they can call
    // TakeOutOfTable, which locks again, and go on using the host after it has left the table.
    const auto hosts = gConnectedHosts.Lock();
    const auto found = hosts->find(hostID);
    return found == hosts->end() ? nullptr : found->second;
}

void TakeOutOfTable(std::uint32_t hostID) {
    gConnectedHosts.Lock()->erase(hostID);
}

void ServicesAppeared() {
    const auto names = TakeAppearedServiceNames();
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        // A name that already has a record is skipped, so a repeated notice neither adds a second
        // host-list entry nor disturbs a record that may hold a connection.
        if (gRendezvousHosts.contains(name)) {
            continue;
        }
        RendezvousHost& record =
            gRendezvousHosts.emplace(name, RendezvousHost{.serviceName = name}).first->second;
        // The host-list entry has to exist before the next line asks for its index by name.
        AddRendezvousHost(name);
        if (HostContainerShown(FindHostIndexByName(name))) {
            PostMainListChange(MainListChange::RowsAdded(0, {RowOf(record)}));
        }
    }
    PostConnectedHostListChanged();
}

// A connection that a session still works on is left to the session's end, which then keeps it
// out of the table.
void DropRendezvousConnection(const std::shared_ptr<ConnectedHost>& host) {
    host->detached = true;
    TakeOutOfTable(host->hostID);
    UnlinkFavourite(host->favouriteName, host->hostID);
    PostConnectedHostListChanged();
}

void ServicesVanished() {
    const auto names = TakeVanishedServiceNames();
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        RemoveRendezvousHost(name);
        const auto found = gRendezvousHosts.find(name);
        if (found == gRendezvousHosts.end()) {
            continue;
        }
        // The row and the connection are both read from the record, so erasing it comes last in
        // this loop.
        PostMainListChange(MainListChange::RowsRemoved({RowOf(found->second)}));
        if (found->second.connectedHost) {
            DropRendezvousConnection(found->second.connectedHost);
        }
        gRendezvousHosts.erase(found);
    }
    PostConnectedHostListChanged();
}

// The Bonjour computer's row shows the folders its connection listed: opened again, it is
// filled from the connection.
void ShowHostFolders(std::uintptr_t row) {
    PostMainListChange(MainListChange::ContainerClosed(row));
    Service<MainList>().OpenMainListRow(row);
    PostMainListChange(MainListChange::RowsChanged({row}));
}

void SessionConnected(const ClientSessionRequest& request) {
    const std::shared_ptr<ConnectedHost> host = FindHost(request.hostID);
    if (!host) {
        // The host can be gone already, for example when DropRendezvousConnection ran while the
        // session was still working. There is nothing left to link, and only the count is
        // refreshed.
        PostMainListChange(MainListChange::CountChanged());
        return;
    }
    host->busy = false;
    if (host->serviceName && !gRendezvousHosts.contains(*host->serviceName)) {
        // The computer went away while the session logged in.
        TakeOutOfTable(host->hostID);
        PostConnectedHostListChanged();
        PostMainListChange(MainListChange::CountChanged());
        return;
    }
    // Linking waits until the check above has passed; otherwise a favourite would show as
    // connected to a host that was just taken out of the table.
    LinkFavourite(host);
    std::int32_t index = -1;
    if (host->serviceName) {
        // A Bonjour computer got its host-list entry in ServicesAppeared, so its index is only
        // looked up here. A host without a service name is added in the other branch.
        index = FindHostIndexByName(*host->serviceName);
        host->listed = true;
        if (auto found = gRendezvousHosts.find(*host->serviceName);
            found != gRendezvousHosts.end()) {
            found->second.connectedHost = host;
            found->second.connecting = false;
            if (HostContainerShown(index)) {
                ShowHostFolders(RowOf(found->second));
            }
        }
    } else {
        index = AddConnectedHost(host->hostID);
        Service<SourceList>().SetSourceListRowLabel(HostContainer(index), DisplayNameOf(*host));
        host->listed = true;
        if (HostContainerShown(index)) {
            PostMainListChange(MainListChange::RowsAdded(0, {RowOf(*host)}));
        }
    }
    Service<QueueWindow>().OpenCollapsedSourceList();
    // The selection moves only for a session that is not silent, and only to a host with a valid
    // index that is not on show already.
    if (!request.silent && index >= 0 && !HostContainerShown(index)) {
        Service<SourceList>().SelectSourceListRow(HostContainer(index));
    }
    PostConnectedHostListChanged();
    PostMainListChange(MainListChange::CountChanged());
}

std::string FailureText(const ClientSessionRequest& request, std::int32_t result) {
    // A request for the service Studio that ends with -1 names Studio and closes with "Error :
    // -1". The address is used only when there is no service name, and the text in `failure` goes
    // to the log, not here.
    return "Zephlow is unable to connect to " + request.serviceName.value_or(request.address) +
           ". The remote machine may be offline, or Zephlow may not be currently running on "
           "it.\rError : " +
           std::to_string(result);
}

// Every failed connection is logged, silent ones too: a script's or the auto-connect's
// connection has no other place to tell it.
void LogFailure(const ClientSessionRequest& request, std::int32_t result) {
    // A cancelled session leaves no log line, and SessionFailed shows no alert for it either.
    if (result == kClientSessionCancelled) {
        return;
    }
    // Without a failure text the number stands in for it, so result -2 is logged as "error -2".
    AddLogMessage(
        true, "Could not connect to " + request.serviceName.value_or(request.address) + ": " +
                  (request.failure.empty() ? "error " + std::to_string(result) : request.failure));
}

void SessionFailed(const ClientSessionRequest& request, std::int32_t result) {
    LogFailure(request, result);
    // A malformed reply is logged but raises no alert. A refused login that may be retried does
    // not come this way, as HandleSessionReport returns before calling this function.
    const bool quiet = result == kClientSessionMalformed || result == kClientSessionCancelled;
    if (!quiet && !request.silent) {
        Service<Alerts>().ShowStandardAlert(FailureText(request, result));
    }
    UnlinkFavourite(request.favouriteName, request.hostID);
    const std::shared_ptr<ConnectedHost> host = FindHost(request.hostID);
    if (request.serviceName) {
        if (auto found = gRendezvousHosts.find(*request.serviceName);
            found != gRendezvousHosts.end()) {
            RendezvousHost& record = found->second;
            // Only the folders close and the connection goes. The record and its host-list entry
            // stay, because removing them is the work of ServicesVanished.
            PostMainListChange(MainListChange::ContainerClosed(RowOf(record)));
            record.connecting = false;
            // A record that meanwhile holds a different connection keeps it. When the lookup found
            // no host, this matches only a record that has none, and the reset changes nothing.
            if (record.connectedHost == host) {
                record.connectedHost.reset();
            }
        }
        if (host) {
            TakeOutOfTable(host->hostID);
            PostConnectedHostListChanged();
        }
        return;
    }
    if (!host) {
        return;
    }
    // The index lookup by id needs the host-list entry, so the row's removal is posted before
    // RemoveConnectedHost takes that entry away.
    if (HostContainerShown(FindHostIndexByID(host->hostID))) {
        PostMainListChange(MainListChange::RowsRemoved({RowOf(*host)}));
    }
    TakeOutOfTable(host->hostID);
    RemoveConnectedHost(host->hostID);
    PostConnectedHostListChanged();
}

void ShowProgressStep(const std::shared_ptr<void>& progressWindow, std::int32_t step) {
    static constexpr const char* kStepTexts[] = {
        "Connecting...", "Authenticating...", "Receiving Folder list...", "Receiving Item list..."};
    // Steps count from 1 while the array counts from 0: step 1 shows "Connecting..." and step 4
    // "Receiving Item list...". A session without a window, or a step outside this range, shows
    // nothing.
    if (progressWindow && step >= 1 && step <= 4) {
        Service<ConnectionWindows>().SetConnectionProgressText(
            progressWindow, LocalizedString(kStepTexts[step - 1]));
    }
}

void HandleSessionReport(const std::shared_ptr<void>& first, std::int32_t step,
                         std::int32_t value) {
    if (value == 1) {
        ShowProgressStep(first, step);
        return;
    }
    // The first parameter is a progress window when the value is 1 and the request otherwise. The
    // cast cannot check this at run time, so the test for 1 has to come first.
    const auto request = std::static_pointer_cast<ClientSessionRequest>(first);
    if (!request) {
        return;
    }
    if (value == 0) {
        // Value 0 is not the final report: the progress window stays open for later steps, and the
        // `connected` callback runs after the host has been linked and listed.
        SessionConnected(*request);
        if (request->connected) {
            request->connected();
        }
        return;
    }
    if (value == kClientSessionLoginRetry) {
        LogFailure(*request, value);
        // The login window takes the request over, progress window and all.
        Service<ConnectionWindows>().ShowConnectToHostWindow(request->address, request->serviceName,
                                                             request);
        // Returning here skips the reset at the end, which would close the progress window that
        // the login window now uses.
        return;
    }
    if (value != kClientSessionSucceeded) {
        SessionFailed(*request, value);
    }
    // Closed here, on the main thread, whichever thread lets the request go last.
    request->progressWindow.reset();
}

}  // namespace

OSStatus HandleSharingClientEvent(HandlerCall& /*call*/, Event& event) {
    if (event.Class() != kEventClassSharingClient) {
        return eventNotHandledErr;
    }
    if (event.Kind() == kSharingServicesAppeared) {
        ServicesAppeared();
        return noErr;
    }
    if (event.Kind() == kSharingServicesVanished) {
        ServicesVanished();
        return noErr;
    }
    if (event.Kind() != kSharingClientSessionReport) {
        return eventNotHandledErr;
    }
    const auto first = event.FindParameterValue<std::shared_ptr<void>>(kSharingClientParam1);
    const auto step = event.FindParameterValue<std::int32_t>(kSharingClientParam2);
    const auto value = event.FindParameterValue<std::int32_t>(kSharingClientParam3);
    // A report lacking one of the three parameters is dropped, yet still counts as handled. A null
    // pointer that is present passes, and HandleSessionReport copes with it.
    if (first && step && value) {
        HandleSessionReport(*first, *step, *value);
    }
    return noErr;
}

OSStatus InstallSharingClientHandler(EventHandlerRef& out) {
    // Each kind that the handler tests for must also be registered here, or its events do not
    // reach it.
    return InstallEventHandler(MainEventTarget(),
                               {{kEventClassSharingClient, kSharingServicesAppeared},
                                {kEventClassSharingClient, kSharingServicesVanished},
                                {kEventClassSharingClient, kSharingClientSessionReport}},
                               HandleSharingClientEvent, out);
}

}  // namespace zl
