#pragma once

#include <sys/socket.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/net/stream_error.h"
#include "platform/runtime/run_loop.h"

namespace zl::net {

// Owns a file descriptor; closes it once.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release();
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// A proxy's address, as the system proxy settings give it.
struct ProxyServer {
    std::string host;
    std::uint16_t port = 0;
};

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Starts a non-blocking TCP connect; the socket becomes writable when the connect is decided.
std::variant<UniqueFd, StreamError> StartConnect(const SocketAddress& address);
// After writability: the connect's outcome.
StreamError ConnectResult(int fd);

// A host name lookup that never blocks the loop. Numeric addresses resolve at once; names are
// looked up on a thread of their own. `done` runs on the loop that started the lookup, unless
// the lookup is dropped first (dropping it is the cancel).
class NameLookup {
  public:
    using Result = std::variant<std::vector<SocketAddress>, StreamError>;
    using Done = std::function<void(Result)>;

    static std::unique_ptr<NameLookup> Start(RunLoop& loop, const std::string& host,
                                             std::uint16_t port, Done done);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

  private:
    struct Shared;
    NameLookup() = default;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<RunLoopSource> source_;
};

// A TCP connection to a host name or address: the lookup off the loop, then each address in
// turn until one connects. `done` runs on the loop with the connected, non-blocking socket or
// the last failure, unless the connector is dropped first (dropping it is the cancel).
class TcpConnector {
  public:
    using Result = std::variant<UniqueFd, StreamError>;
    using Done = std::function<void(Result)>;

    static std::unique_ptr<TcpConnector> Start(RunLoop& loop, const std::string& host,
                                               std::uint16_t port, Done done);
    ~TcpConnector();
    TcpConnector(const TcpConnector&) = delete;
    TcpConnector& operator=(const TcpConnector&) = delete;

  private:
    struct State;
    TcpConnector() = default;
    std::shared_ptr<State> state_;
};

// The numeric address of the peer of a connected socket ("127.0.0.1", "::1"); "" on failure.
std::string PeerAddressText(int fd);

// The same resolution, blocking, for callers that may wait (a network check).
NameLookup::Result ResolveNow(const std::string& host, std::uint16_t port);

}  // namespace zl::net
