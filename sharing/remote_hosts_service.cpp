/*
 * Implements the remote-hosts interface by forwarding most calls to the free functions of the same
 * name. The two queries on connected hosts do their own work: they find the host in the shared
 * table and return copies, so callers never hold the table's lock or see its live records.
 */
#include "sharing/remote_hosts_service.h"

#include "core/host_tables.h"
#include "sharing/client_launchers.h"
#include "sharing/favourites.h"
#include "sharing/remote_host_list.h"
#include "sharing/saved_hosts.h"
#include "sharing/upload_items.h"

namespace zl {

namespace {

// The table is locked just for the search. The shared pointer keeps the host alive afterwards,
// even if it is taken out of the table meanwhile. An unknown id and an empty slot both give null.
std::shared_ptr<ConnectedHost> LookUpHost(std::uint32_t hostID) {
    const auto hosts = gConnectedHosts.Lock();
    const auto found = hosts->find(hostID);
    return found == hosts->end() ? nullptr : found->second;
}

// Makes one dictionary per URL, in the item's order. An item with two URLs and a referer gives two
// dictionaries that carry the same "referer"; without a referer the key is absent.
Array MirrorsOf(const RemoteItem& item) {
    Array mirrors;
    for (const std::string& url : item.urls) {
        Dictionary mirror{{"url", Value::String(url)}};
        if (item.referer) {
            mirror.insert_or_assign("referer", Value::String(*item.referer));
        }
        mirrors.push_back(Value::MakeDictionary(std::move(mirror)));
    }
    return mirrors;
}

}  // namespace

void RemoteHostsService::SaveConnectedHosts() {
    // The zl:: prefix is needed here and in the other forwarders: without it the name would find
    // the method itself, which would call itself endlessly or not compile.
    zl::SaveConnectedHosts();
}

void RemoteHostsService::AutoConnectSavedHosts() {
    zl::AutoConnectSavedHosts();
}

void RemoteHostsService::CancelUploadsForConnection(const ConnectedHost& host) {
    zl::CancelUploadsForConnection(host);
}

int RemoteHostsService::FindHostIndexByID(std::uint32_t hostID) const {
    return zl::FindHostIndexByID(hostID);
}

int RemoteHostsService::FindHostIndexByName(std::string_view serviceName) const {
    return zl::FindHostIndexByName(serviceName);
}

void RemoteHostsService::RemoveConnectedHost(std::uint32_t hostID) {
    zl::RemoveConnectedHost(hostID);
}

std::optional<RemoteHosts::ConnectedHostAccount> RemoteHostsService::FindConnectedHost(
    std::uint32_t hostID) const {
    const auto host = LookUpHost(hostID);
    if (!host) {
        return std::nullopt;
    }
    // The account copy includes the password, so the caller can log in again without the host's
    // record.
    return ConnectedHostAccount{host->hostName, host->port, host->user, host->password};
}

void RemoteHostsService::StartSilentClientSession(const std::string& address,
                                                  const std::string& user,
                                                  const std::string& password,
                                                  const std::optional<std::string>& favourite) {
    zl::StartSilentClientSession(address, user, password, favourite);
}

void RemoteHostsService::ConnectToFavourite(const std::string& name, bool silent) {
    zl::ConnectToFavourite(name, silent);
}

void RemoteHostsService::AddFavourite(const std::string& name, const std::string& address,
                                      const std::string& user, const std::string& password,
                                      bool rendezvous) {
    zl::AddFavourite(name, address, user, password, rendezvous);
}

void RemoteHostsService::SaveFavourites() {
    zl::SaveFavourites();
}

void RemoteHostsService::RefreshRemoteHost(std::uint32_t hostID) {
    zl::RefreshRemoteHost(hostID);
}

std::vector<RemoteHosts::SharedFolder> RemoteHostsService::CopyHostSharedFolders(
    std::uint32_t hostID) const {
    const auto host = LookUpHost(hostID);
    std::vector<SharedFolder> copies;
    if (!host) {
        // An unknown host gives an empty list, the same answer as a host without folders.
        return copies;
    }
    // Client sessions change the folders from their own threads under this lock, so it is held
    // until the last folder is copied.
    const RegionGuard guard(host->lock);
    for (const auto& [uid, folder] : host->folders) {
        SharedFolder copy{uid, folder.name, {}};
        for (const auto& [itemUID, item] : folder.items) {
            copy.items.push_back({itemUID, MirrorsOf(item), item.connections});
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

}  // namespace zl
