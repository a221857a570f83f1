#include "sharing/listening_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zl {
namespace {

// After an accept error that is not the peer's (out of descriptors), wait before trying again
// rather than spin.
constexpr int kAcceptRetryMilliseconds = 1000;

}  // namespace

std::variant<ListeningSocket, ListenFailure> ListeningSocket::Open(std::uint16_t port,
                                                                   bool loopbackOnly,
                                                                   std::size_t burst) {
    ListeningSocket listening;
    listening.socket_ = net::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening.socket_) {
        return ListenFailure{"socket", errno};
    }
    // Lets a restart bind while old connections linger; never SO_REUSEPORT, so two copies can
    // not share the port.
    const int one = 1;
    ::setsockopt(listening.socket_.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(listening.socket_.Get(), reinterpret_cast<const sockaddr*>(&address),
               sizeof address) != 0) {
        return ListenFailure{"bind", errno};
    }
    // The system cuts it to its own limit.
    const int backlog = static_cast<int>(std::clamp<std::size_t>(burst, 1, SOMAXCONN));
    if (::listen(listening.socket_.Get(), backlog) != 0) {
        return ListenFailure{"listen", errno};
    }
    socklen_t length = sizeof address;
    ::getsockname(listening.socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    listening.port_ = ntohs(address.sin_port);
    listening.wake_ = net::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!listening.wake_) {
        return ListenFailure{"eventfd", errno};
    }
    return listening;
}

void ListeningSocket::AcceptUntilWoken(const std::function<void(net::UniqueFd)>& accepted) {
    pollfd entries[2] = {{socket_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    for (;;) {
        entries[0].revents = entries[1].revents = 0;
        if (::poll(entries, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (entries[1].revents != 0 || (entries[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            return;
        }
        if (entries[0].revents == 0) {
            continue;
        }
        net::UniqueFd connection(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) {
            accepted(std::move(connection));
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            pollfd wake{wake_.Get(), POLLIN, 0};
            ::poll(&wake, 1, kAcceptRetryMilliseconds);
        }
    }
}

void ListeningSocket::Wake() {
    const std::uint64_t stop = 1;
    if (::write(wake_.Get(), &stop, sizeof stop) != sizeof stop) {
        // Without the wake-up the accept loop would never end; shutting the socket down does it.
        ::shutdown(socket_.Get(), SHUT_RDWR);
    }
}

}  // namespace zl
