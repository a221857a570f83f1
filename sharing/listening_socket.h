#pragma once

// The listening side of the sharing servers: an IPv4 TCP socket and the accept loop of its
// listener task, which a wake-up from any thread ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "platform/net/socket.h"

namespace zl {

struct ListenFailure {
    std::string step;
    int error = 0;
};

class ListeningSocket {
  public:
    // Binds and listens before it returns, so a failure to bind is known at once. Port 0 takes
    // a free port. The listen queue holds `burst` connections (within what the system allows),
    // so a burst waits for the accept rather than for the peers' next tries.
    static std::variant<ListeningSocket, ListenFailure> Open(std::uint16_t port, bool loopbackOnly,
                                                             std::size_t burst);

    std::uint16_t Port() const { return port_; }
    // Hands every accepted connection to `accepted` until Wake(); on the listener's task.
    void AcceptUntilWoken(const std::function<void(net::UniqueFd)>& accepted);
    // From any thread.
    void Wake();
    void Close() { socket_.Reset(); }

  private:
    ListeningSocket() = default;

    net::UniqueFd socket_;
    net::UniqueFd wake_;
    std::uint16_t port_ = 0;
};

}  // namespace zl
