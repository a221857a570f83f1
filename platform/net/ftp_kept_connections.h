#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/socket.h"
#include "platform/runtime/clock.h"

namespace zl::net {

// What makes two FTP sessions the same: where the control connection goes and who is
// logged in on it. The passwords are compared in memory only.
struct FtpSessionKey {
    std::string host{};  // the server, or the proxy when there is one
    std::uint16_t port = 0;
    std::string serverAuthority{};  // through a proxy: the server asked for, else ""
    std::string user{};
    std::string password{};
    std::string proxyUser{};
    std::string proxyPassword{};

    bool operator==(const FtpSessionKey&) const = default;
};

inline constexpr std::size_t kMaxKeptFtpConnections = 8;

// Parks a logged-in, idle control connection for the next stream of the same session, for at
// most `lifetime` (none is kept when it is zero). Beyond kMaxKeptFtpConnections the oldest is
// closed. Safe from any thread; a parked connection is watched by no loop.
void KeepFtpConnection(FtpSessionKey key, UniqueFd control, Duration lifetime);

// Takes out a kept connection of the session `key`, if one is still usable. Expired ones
// and ones with anything to read (the server closed it or said "421") are closed on the way.
std::optional<UniqueFd> TakeKeptFtpConnection(const FtpSessionKey& key);

// Closes every kept connection. For tests, so that none outlives its test's server.
void DropKeptFtpConnections();

}  // namespace zl::net
