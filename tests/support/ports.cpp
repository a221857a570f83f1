#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace zl::test {

namespace {

// The inodes of the sockets listening on `port` of 127.0.0.1 or of every address, from the
// kernel's table of the process's network namespace.
std::set<std::string> ListeningSocketInodes(pid_t pid, std::uint16_t port) {
    char loopback[32];
    char any[32];
    std::snprintf(loopback, sizeof loopback, "0100007F:%04X", port);
    std::snprintf(any, sizeof any, "00000000:%04X", port);
    constexpr const char* kListenState = "0A";
    std::set<std::string> inodes;
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if ((address == loopback || address == any) && state == kListenState) {
            inodes.insert(inode);
        }
    }
    return inodes;
}

// Whether a server could bind `port` of `host` now, as the sharing servers bind it.
bool CanBind(std::uint16_t port, in_addr_t host) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

}  // namespace

std::uint16_t FreeSharingPorts() {
    constexpr int kTries = 100;
    for (int tries = 0; tries < kTries; ++tries) {
        const std::uint16_t port = FreeLoopbackPort();
        if (port != 0 && port < 65535 && CanBind(port, INADDR_ANY) &&
            CanBind(port + 1, INADDR_ANY)) {
            return port;
        }
    }
    return FreeLoopbackPort();
}

std::uint16_t FreeLoopbackPort() {
    // Below the kernel's range of ports for outgoing connections (32768 and up): a port from
    // that range, free when it is picked, may be taken by another test's connect before the
    // server it is for binds it.
    constexpr std::uint16_t kFirst = 20000;
    constexpr std::uint16_t kCount = 12000;
    static std::minstd_rand pick(static_cast<unsigned>(::getpid()) ^
                                 static_cast<unsigned>(std::random_device{}()));
    for (int tries = 0; tries < 200; ++tries) {
        const auto port = static_cast<std::uint16_t>(kFirst + pick() % kCount);
        if (CanBind(port, INADDR_LOOPBACK)) {
            return port;
        }
    }
    return 0;
}

bool ListensOn(pid_t pid, std::uint16_t port) {
    const std::set<std::string> inodes = ListeningSocketInodes(pid, port);
    if (inodes.empty()) {
        return false;
    }
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:[") &&
            inodes.contains(target.substr(8, target.size() - 9))) {
            return true;
        }
    }
    return false;
}

}  // namespace zl::test
