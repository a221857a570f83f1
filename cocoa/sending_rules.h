#pragma once

// What the send-file host picker and the connect dialog share: the target of an upload and the
// address of a sharing session made of what the user typed, the recent hosts and user names
// that both windows keep, and the favourites their pop-ups offer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zl {

inline constexpr char kLastConnectHostsKey[] = "lastConnectHosts";
inline constexpr char kLastConnectUsersKey[] = "lastConnectUsers";

// A typed "host[:port...]" as the transfer server's address: it listens on the sharing port
// plus one (the port counted by its leading digits), and on 2551 for a host without a port.
std::string UploadTargetOfTypedHost(std::string_view host);
// A typed host as a sharing session's address: the default sharing port when it names none.
std::string SharingAddressOfTypedHost(std::string_view host);
// Whether the port of a typed "host[:port...]" is a number from 1 to `highest`; a host without
// a port uses the default one, which is.
bool TypedPortInRange(std::string_view host, std::int64_t highest);
// Whether the text holds a character that is neither white space nor a line end.
bool HoldsNonBlank(std::string_view text);
// `entry` goes to the front of the user default `key`'s recent list, which has no length limit.
void RememberConnectEntry(std::string_view key, const std::string& entry);

// A favourite as a pop-up of these windows offers it.
struct FavouriteEntry {
    std::string host;  // the favourite's address, or its Bonjour service name
    std::string user;
    std::string password;
    std::string name;
};
// The favourites of Bonjour computers (`rendezvous`) or of computers named by address, in the
// table's order.
std::vector<FavouriteEntry> FavouriteEntries(bool rendezvous);

}  // namespace zl
