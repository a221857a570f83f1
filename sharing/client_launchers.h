#pragma once

// Starting sharing client sessions from the main thread: to an address, to a favourite, for the
// favourites connected at the last quit, and again for hosts already connected.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zl {

struct RendezvousHost;

void StartSilentClientSession(const std::string& address, const std::string& user,
                              const std::string& password,
                              const std::optional<std::string>& favouriteName);
// Without a favourite name, the favourite with exactly this login is looked up. `connected`
// runs once the login succeeded.
void StartClientSession(const std::string& address, const std::string& user,
                        const std::string& password,
                        const std::optional<std::string>& favouriteName,
                        const std::optional<std::string>& serviceName,
                        std::function<void()> connected = {});
// Nothing for an unknown or connected favourite.
void ConnectToFavourite(const std::string& name, bool silent);
// The user opened a Bonjour computer's row: once resolved, it asks for a login, or logs in as
// "Guest" at once. Nothing while the computer connects or resolves.
void ConnectToRendezvousHost(RendezvousHost& record, bool asGuest);
// Connects, silently, the favourites that "Hosts2" names.
void AutoConnectSavedHosts();
// Nothing for an unknown or busy host.
void RefreshRemoteHost(std::uint32_t hostID);
// The hosts reached through Bonjour (true) or by address (false).
void RefreshConnectedHosts(bool rendezvousHosts);

}  // namespace zl
