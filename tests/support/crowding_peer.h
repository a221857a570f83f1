#pragma once

// A hostile peer on 127.0.0.1 that crowds a server's port: it opens many connections at once,
// never sends a byte, and reopens every connection the server closes, as fast as it can, until
// it is destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace zl::test {

class CrowdingPeer {
  public:
    CrowdingPeer(std::uint16_t port, std::size_t connections)
        : port_(port), stop_(::eventfd(0, EFD_CLOEXEC)) {
        for (std::size_t index = 0; index < connections; ++index) {
            connections_.push_back(Open());
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~CrowdingPeer() {
        const std::uint64_t one = 1;
        (void)::write(stop_.Get(), &one, sizeof one);
        thread_.join();
    }
    CrowdingPeer(const CrowdingPeer&) = delete;
    CrowdingPeer& operator=(const CrowdingPeer&) = delete;

    // Connections opened again after the server closed them.
    int Reopened() const { return reopened_; }

  private:
    net::UniqueFd Open() const {
        net::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }

    void Run() {
        std::vector<pollfd> polled(connections_.size() + 1);
        for (;;) {
            polled[0] = {stop_.Get(), POLLIN, 0};
            for (std::size_t index = 0; index < connections_.size(); ++index) {
                polled[index + 1] = {connections_[index].Get(), POLLIN, 0};
            }
            if (::poll(polled.data(), polled.size(), -1) < 0 || polled[0].revents != 0) {
                return;
            }
            for (std::size_t index = 0; index < connections_.size(); ++index) {
                if (polled[index + 1].revents == 0) {
                    continue;
                }
                char bytes[512];
                // What the server says (a greeting) is read and left unanswered.
                const ssize_t got =
                    ::recv(connections_[index].Get(), bytes, sizeof bytes, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    connections_[index] = Open();
                    ++reopened_;
                }
            }
        }
    }

    std::uint16_t port_;
    net::UniqueFd stop_;
    std::vector<net::UniqueFd> connections_;
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

// How many connections the listen queue of this process's listening socket on `port` holds
// before the system drops new ones; none when this process listens on no such port.
inline std::optional<std::uint32_t> ListenQueueLength(std::uint16_t port) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_in address{};
        socklen_t addressLength = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != port) {
            continue;
        }
        // For a listening socket the kernel reports its queue's limit here.
        tcp_info info{};
        length = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
            return info.tcpi_sacked;
        }
    }
    return std::nullopt;
}

}  // namespace zl::test
