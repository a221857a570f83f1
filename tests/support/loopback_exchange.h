#pragma once

// Plain requests to a server of ours on 127.0.0.1, as a peer sends them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/socket.h"

namespace zl::test {

// A connected socket; an empty one when nothing listens.
inline net::UniqueFd ConnectLoopback(std::uint16_t port) {
    net::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return socket;
}

// What the server sends until it closes, or until `until` has arrived.
inline std::string ReadAnswer(int socket, std::string_view until = {}) {
    std::string answer;
    char buffer[65536];
    while (until.empty() || answer.find(until) == std::string::npos) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

// One request on a connection of its own; the whole answer up to the close.
inline std::string ExchangeOnce(std::uint16_t port, std::string_view request) {
    const net::UniqueFd socket = ConnectLoopback(port);
    ::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(socket.Get(), SHUT_WR);
    return ReadAnswer(socket.Get());
}

// True when the other end closes `socket` (end of stream or reset) before `by`; what it sends
// first is read and dropped.
inline bool ClosedBy(int socket, std::chrono::steady_clock::time_point by) {
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(by - std::chrono::steady_clock::now());
        pollfd entry{socket, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) {
            return false;
        }
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    }
}

}  // namespace zl::test
