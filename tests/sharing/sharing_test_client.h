#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/net/socket.h"
#include "sharing/sharing_protocol.h"

namespace zl::test {

// A blocking client whose reads give up after a few seconds, so a silent server fails the test
// instead of hanging it.
class TestClient {
  public:
    explicit TestClient(std::uint16_t port, int receiveBuffer = 0)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0) {
            ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        const timeval timeout{10, 0};
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return connected_; }

    // Sends `chunk` over and over without reading until the server has taken nothing for
    // `patience`; false when it still took everything after `limit` bytes.
    bool SendUntilTheServerStopsTaking(std::string_view chunk, std::chrono::milliseconds patience,
                                       std::size_t limit = std::size_t{64} << 20) {
        ::fcntl(fd_.Get(), F_SETFL, ::fcntl(fd_.Get(), F_GETFL) | O_NONBLOCK);
        for (std::size_t total = 0; total < limit;) {
            const ssize_t sent = ::send(fd_.Get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                total += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
            pollfd entry{fd_.Get(), POLLOUT, 0};
            if (::poll(&entry, 1, static_cast<int>(patience.count())) == 0) {
                return true;
            }
        }
        return false;
    }

    void Send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `ending` arrives or the server closes; returns what came.
    std::string ReadUntil(std::string_view ending) {
        while (received_.find(ending) == std::string::npos && Receive()) {
        }
        const std::size_t end = received_.find(ending);
        const std::size_t taken = end == std::string::npos ? received_.size() : end + ending.size();
        std::string text = received_.substr(0, taken);
        received_.erase(0, taken);
        return text;
    }

    // Everything up to the server's end of the connection; closed() tells whether it came.
    std::string ReadToEnd() {
        while (Receive()) {
        }
        return std::exchange(received_, {});
    }
    bool closed() const { return closed_; }

    std::string Challenge() { return *ChallengeFromGreeting(ReadUntil("\r\n")); }

  private:
    bool Receive() {
        char buffer[4096];
        const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
        closed_ = got == 0;
        if (got > 0) {
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        return got > 0;
    }

    net::UniqueFd fd_;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

}  // namespace zl::test
