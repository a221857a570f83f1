/*
 * Plays the far end of a network exchange over real loopback sockets, with a script deciding what
 * is read and sent. The server's thread polls its listener and a stop pipe, accepts one client and
 * runs the script to its end before it accepts the next. The script drives the connection with
 * blocking calls, and the heads and lines it reads are copied into a mutex-guarded list that other
 * threads can fetch. A script that needs a second channel opens its own listener, whose port is
 * known before the peer connects.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zl::net::test {

namespace {

// Set by each server's thread for itself, so reads made on that thread are recorded in the right
// server; on other threads it stays null and nothing is recorded.
thread_local ScriptedServer* tCurrentServer = nullptr;

// A listening socket on 127.0.0.1 and a port the system picks.
UniqueFd ListenOnLoopback(int backlog, std::uint16_t& port) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, which makes bind choose a free one; getsockname then writes the choice
    // back into this struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.Get(), backlog);
    ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

}  // namespace

std::string ScriptedConnection::ReadHead() {
    std::string head;
    char c;
    // Taking one byte at a time leaves whatever follows the blank line in the socket, so a later
    // ReadBytes gets the body from its first byte.
    while (!head.ends_with("\r\n\r\n") && ::recv(fd_.Get(), &c, 1, 0) == 1) {
        head.push_back(c);
    }
    if (!head.ends_with("\r\n\r\n")) {
        return {};
    }
    if (tCurrentServer) {
        tCurrentServer->RecordHead(head);
    }
    return head;
}

std::string ScriptedConnection::ReadLine() {
    std::string line;
    char c;
    while (!line.ends_with('\n') && ::recv(fd_.Get(), &c, 1, 0) == 1) {
        line.push_back(c);
    }
    if (!line.ends_with('\n')) {
        return {};
    }
    if (tCurrentServer) {
        tCurrentServer->RecordHead(line);
    }
    return line;
}

std::string ScriptedConnection::ReadBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd_.Get(), bytes.data() + got, count - got, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void ScriptedConnection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ScriptedConnection::SendByteByByte(std::string_view bytes) {
    // Without this the kernel may hold back small writes and join them into one segment.
    const int one = 1;
    ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : bytes) {
        Send(std::string_view(&c, 1));
    }
}

void ScriptedConnection::RelayTo(std::uint16_t port) {
    UniqueFd upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(upstream.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return;
    }
    pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {upstream.Get(), POLLIN, 0}};
    char buffer[16384];
    // Ten seconds without traffic also end the relay, since poll then returns 0.
    while (::poll(fds, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
    }
}

ScriptedListener::ScriptedListener() {
    fd_ = ListenOnLoopback(4, port_);
}

ScriptedConnection ScriptedListener::Accept() {
    pollfd fds = {fd_.Get(), POLLIN, 0};
    if (::poll(&fds, 1, 5000) != 1) {
        return ScriptedConnection(-1);
    }
    return ScriptedConnection(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    // Listening starts before the constructor returns, so a client may connect at once and wait in
    // the backlog until the thread accepts it.
    listener_ = ListenOnLoopback(8, port_);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
        stopPipe_[0].Reset(pipeFds[0]);
        stopPipe_[1].Reset(pipeFds[1]);
    }
    // Started last because the thread uses the listener, the pipe and the script straight away.
    thread_ = std::thread([this] {
        tCurrentServer = this;
        for (int index = 0;; ++index) {
            pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {stopPipe_[0].Get(), POLLIN, 0}};
            // The stop pipe is checked first, so a stop wins over a client that is already
            // waiting.
            if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) {
                return;
            }
            const int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            ScriptedConnection connection(fd);
            script_(connection, index);
        }
    });
}

ScriptedServer::~ScriptedServer() {
    // The byte wakes the endless poll; a script still running is not interrupted, and join waits
    // for it to return.
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1].Get(), "x", 1);
    thread_.join();
}

std::vector<std::string> ScriptedServer::Heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

void ScriptedServer::RecordHead(const std::string& head) {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
}

}  // namespace zl::net::test
