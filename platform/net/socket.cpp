/*
 * Opens TCP connections without blocking the run loop. A host name becomes a list of addresses, on
 * a detached thread unless it is already numeric, and the connector then tries them one at a time
 * with non-blocking connects, reading each outcome once the socket turns writable. Lookup results
 * travel through a mutex-guarded slot and a loop source, so callbacks run on the loop. Dropping
 * the lookup or the connector cancels the callback, while a socket not yet handed over is closed
 * by its owning wrapper.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace zl::net {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

int UniqueFd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Closes the held descriptor before taking the new one, so `fd` must not be the descriptor already
// held: it would be closed and then kept. Passing -1 just empties the wrapper.
void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

std::variant<UniqueFd, StreamError> StartConnect(const SocketAddress& address) {
    // Both flags are applied at creation, so there is no moment when the socket could block the
    // loop or be inherited by a program another thread executes.
    UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         IPPROTO_TCP));
    if (!fd) {
        return PosixError(errno);
    }
    const int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // EINPROGRESS is the usual answer and means the outcome comes later. An immediate success
    // takes the same path, since a connected socket also reports writable. On an early return the
    // wrapper closes the socket.
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
            0 &&
        errno != EINPROGRESS) {
        return PosixError(errno);
    }
    return fd;
}

StreamError ConnectResult(int fd) {
    int err = 0;
    socklen_t length = sizeof err;
    // Reading SO_ERROR also clears it, so the outcome can be fetched once per attempt; a second
    // call would report success.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
        err = errno;
    }
    return err == 0 ? StreamError{} : PosixError(err);
}

NameLookup::Result ResolveNow(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    // EAI_SYSTEM only says that the real reason is in errno, so errno is read before another call
    // can overwrite it. Other codes belong to the resolver and keep their own domain.
    if (rc == EAI_SYSTEM) {
        return PosixError(errno);
    }
    if (rc != 0) {
        return StreamError{ErrorDomain::kNetDB, rc};
    }
    std::vector<SocketAddress> addresses;
    // Keeps the resolver's order, which is the order the connector tries, and copies each address
    // because the list is freed below.
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        SocketAddress address;
        std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
        address.length = ai->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return addresses;
}

namespace {

std::optional<SocketAddress> NumericAddress(const std::string& host, std::uint16_t port) {
    SocketAddress address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.length = sizeof *v4;
        return address;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        address.length = sizeof *v6;
        return address;
    }
    return std::nullopt;
}

}  // namespace

// Shared by the lookup and its thread, which may outlive a cancelled lookup.
struct NameLookup::Shared {
    std::mutex mutex;
    std::optional<Result> result;
};

std::unique_ptr<NameLookup> NameLookup::Start(RunLoop& loop, const std::string& host,
                                              std::uint16_t port, Done done) {
    std::unique_ptr<NameLookup> lookup(new NameLookup);
    auto shared = std::make_shared<Shared>();
    lookup->shared_ = shared;
    // Runs on the loop. The result is swapped out under the lock, so it is delivered once, and
    // `done` runs after the lock is released because it may take long or drop the lookup.
    lookup->source_ = RunLoopSource::Create([shared, done = std::move(done)] {
        std::optional<Result> result;
        {
            std::lock_guard lock(shared->mutex);
            result.swap(shared->result);
        }
        if (result) {
            done(std::move(*result));
        }
    });
    loop.AddSource(lookup->source_);
    if (const auto numeric = NumericAddress(host, port)) {
        // No lock is needed, as no thread has been started for this lookup. Signalling the source
        // instead of calling `done` gives numeric hosts the same asynchronous delivery as names.
        shared->result = std::vector<SocketAddress>{*numeric};
        lookup->source_->Signal();
        return lookup;
    }
    // getaddrinfo cannot be interrupted: a cancelled lookup leaves its thread to finish alone.
    std::thread([shared, source = lookup->source_, host, port] {
        Result result = ResolveNow(host, port);
        {
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
        }
        source->Signal();
    }).detach();
    return lookup;
}

NameLookup::~NameLookup() {
    source_->Invalidate();
}

struct TcpConnector::State : std::enable_shared_from_this<State> {
    RunLoop* loop = nullptr;
    Done done;
    std::unique_ptr<NameLookup> lookup;
    std::vector<SocketAddress> addresses;
    std::size_t next = 0;
    // Reported as it stands when the lookup yields an empty list, since no attempt then replaces
    // it.
    StreamError lastError = PosixError(EHOSTUNREACH);
    UniqueFd fd;
    std::shared_ptr<FdWatch> watch;

    void Finish(Result result) {
        StopWatching();
        // Moved to a local first: the callback may destroy the connector, whose destructor clears
        // `done`, and the running function must survive that. It also makes a second Finish
        // silent.
        Done call = std::move(done);
        done = nullptr;
        if (call) {
            call(std::move(result));
        }
    }

    void StopWatching() {
        if (watch) {
            watch->Remove();
            watch.reset();
        }
    }

    void OnResolved(NameLookup::Result result) {
        if (const auto* failure = std::get_if<StreamError>(&result)) {
            Finish(*failure);
            return;
        }
        addresses = std::get<std::vector<SocketAddress>>(std::move(result));
        ConnectNext();
    }

    // Starts the next attempt that can be watched, or finishes with the latest failure. With two
    // addresses, the first is tried with `next` going 0 to 1; if it is refused, OnWritable comes
    // back here and `next` goes to 2. If that fails too, the loop ends and the second error is
    // reported, not the first.
    void ConnectNext() {
        while (next < addresses.size()) {
            auto started = StartConnect(addresses[next++]);
            if (auto* failure = std::get_if<StreamError>(&started)) {
                lastError = *failure;
                continue;
            }
            fd = std::get<UniqueFd>(std::move(started));
            // The state owns the watch, so a strong reference in its callback would form a cycle
            // and keep both alive.
            std::weak_ptr<State> weak = weak_from_this();
            watch = loop->AddFdWatch(fd.Get(), kFdWrite, [weak](FdWatch&, std::uint32_t) {
                if (const auto self = weak.lock()) {
                    self->OnWritable();
                }
            });
            if (watch) {
                return;
            }
            lastError = PosixError(EBADF);
            fd.Reset();
        }
        Finish(lastError);
    }

    void OnWritable() {
        if (const StreamError failure = ConnectResult(fd.Get())) {
            lastError = failure;
            // The watch goes before the descriptor is closed, because the number may be reused by
            // the very next socket.
            StopWatching();
            fd.Reset();
            ConnectNext();
            return;
        }
        Finish(std::move(fd));
    }
};

std::unique_ptr<TcpConnector> TcpConnector::Start(RunLoop& loop, const std::string& host,
                                                  std::uint16_t port, Done done) {
    std::unique_ptr<TcpConnector> connector(new TcpConnector());
    auto state = std::make_shared<State>();
    state->loop = &loop;
    state->done = std::move(done);
    connector->state_ = state;
    std::weak_ptr<State> weak = state;
    state->lookup = NameLookup::Start(loop, host, port, [weak](NameLookup::Result result) {
        if (const auto self = weak.lock()) {
            self->OnResolved(std::move(result));
        }
    });
    return connector;
}

TcpConnector::~TcpConnector() {
    // A callback in progress can hold the state beyond this destructor, so everything that could
    // still fire is disarmed explicitly instead of being left to the state's own destruction.
    state_->done = nullptr;
    state_->StopWatching();
    state_->lookup.reset();
}

std::string PeerAddressText(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    // A family that inet_ntop does not support makes it return null, which gives the empty string.
    return ::inet_ntop(address.ss_family, raw, text, sizeof text) ? text : "";
}

}  // namespace zl::net
