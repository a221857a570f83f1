#pragma once

// The remote computers of the source list, below its hosts separator: direct connections and
// Bonjour computers. Entry i is shown by the row and container 0x401 + i. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zl {

struct Host {
    bool isRendezVous = false;
    std::uint32_t hostID = 0;                   // a direct connection's ConnectedHost
    std::optional<std::string> rendezvousName;  // a Bonjour entry's service name
};

// The entry's index; a direct entry with that id is reused.
std::int32_t AddConnectedHost(std::uint32_t hostID);
// Appends a Bonjour entry; the caller checks for one of that name first.
void AddRendezvousHost(std::string_view serviceName);
void RemoveConnectedHost(std::uint32_t hostID);
void RemoveRendezvousHost(std::string_view serviceName);
// Every host row gets the label of the entry at its index.
void RefreshHostRows();
std::size_t CountHosts();
// None when the index is not below the count. The entry stays alive while held.
std::shared_ptr<const Host> GetHostAtIndex(std::size_t index);
// -1 when none; Bonjour entries never match an id, direct entries never a name.
std::int32_t FindHostIndexByID(std::uint32_t hostID);
std::int32_t FindHostIndexByName(std::string_view serviceName);
// The label of a host row: the service name, else the connected host's display name, else its
// host name.
std::string HostRowLabel(const Host& host);
// Empties the list (a new start).
void ClearHostList();

}  // namespace zl
