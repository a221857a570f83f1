/*
 * Gives a non-blocking socket calls that block within limits. The send, receive and file calls
 * check for a cancel, try the system call, and go to Wait only when the kernel has no room or no
 * data, after which they try again. Wait polls the socket together with the cancel descriptor, up
 * to the nearest of deadline, idle end and wake-up time. Bytes moved restart the idle clock
 * through Touch. SendLastAndLinger stands apart, with its own time limit and no cancel check.
 */
#include "platform/net/blocking_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace zl::net {
namespace {

// Rounds up, so that 0.4 ms left polls for 1 ms and not for 0, which would spin until the time is
// reached. The clamp keeps a negative value, which poll takes as no timeout, at 0 and fits an
// unlimited wait into an int; Wait simply polls again if that runs out early.
int PollMilliseconds(BlockingSocket::Clock::duration wait) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

CancelSignal::CancelSignal() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CancelSignal::Cancel() {
    // The flag is set before the write, so a waiter woken by the descriptor finds Cancelled()
    // true.
    cancelled_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(event_.Get(), &one, sizeof one);
}

SocketCancel CancelSignal::ForSocket() const {
    return {Fd(), [this] { return Cancelled(); }};
}

BlockingSocket::BlockingSocket(UniqueFd socket, SocketCancel cancel)
    : socket_(std::move(socket)), cancel_(std::move(cancel)) {
    ::fcntl(socket_.Get(), F_SETFL, ::fcntl(socket_.Get(), F_GETFL) | O_NONBLOCK);
}

void BlockingSocket::SetIdleTimeout(Clock::duration idle) {
    idle_ = idle;
    Touch();
}

SocketStatus BlockingSocket::Wait(short events, Clock::time_point wakeAt) {
    for (;;) {
        // Checked on each pass: when the cancel descriptor wakes the poll, the loop comes back
        // here to see whether it was a cancel.
        if (Cancelled()) {
            return SocketStatus::kCancelled;
        }
        const Clock::time_point now = Clock::now();
        // Adding the maximum duration to `lastTraffic_` would overflow, so "no idle limit" becomes
        // the latest time point instead.
        const Clock::time_point idleEnd =
            idle_ == Clock::duration::max() ? Clock::time_point::max() : lastTraffic_ + idle_;
        const Clock::time_point end = std::min(deadline_, idleEnd);
        // Comes before the wake-up check: when both times have passed, the caller gets the
        // timeout.
        if (now >= end) {
            return SocketStatus::kTimedOut;
        }
        if (now >= wakeAt) {
            return SocketStatus::kWoken;
        }
        pollfd entries[2] = {{socket_.Get(), events, 0}, {cancel_.fd, POLLIN, 0}};
        const int ready =
            ::poll(entries, cancel_.fd >= 0 ? 2 : 1, PollMilliseconds(std::min(end, wakeAt) - now));
        if (ready < 0 && errno != EINTR) {
            return Failed(errno);
        }
        // Errors and hang-ups set revents too and count as ready, so that the caller's next send
        // or receive reports the cause.
        if (ready > 0 && entries[0].revents != 0) {
            return SocketStatus::kDone;
        }
    }
}

SocketStatus BlockingSocket::SendAll(std::string_view bytes) {
    if (Cancelled()) {
        return SocketStatus::kCancelled;
    }
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a closed peer shows up as EPIPE here instead of raising SIGPIPE, which
        // by default ends the process.
        const ssize_t sent = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            Touch();
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && WouldBlock(errno)) {
            if (const SocketStatus waited = Wait(POLLOUT); waited != SocketStatus::kDone) {
                return waited;
            }
        } else {
            return Failed(sent < 0 ? errno : EPIPE);
        }
    }
    return SocketStatus::kDone;
}

SocketStatus BlockingSocket::ReceiveSome(std::string& into, std::size_t most,
                                         Clock::time_point wakeAt) {
    if (Cancelled()) {
        return SocketStatus::kCancelled;
    }
    // The string grows by `most` and is then cut to what came: with 100 bytes held, `most` 50 and
    // 20 received it ends at 120, and on any other outcome it is back at 100. `most` must be above
    // zero, since a recv of no bytes returns 0 and would pass for the peer's end.
    const std::size_t held = into.size();
    into.resize(held + most);
    for (;;) {
        const ssize_t got = ::recv(socket_.Get(), into.data() + held, most, 0);
        if (got > 0) {
            into.resize(held + static_cast<std::size_t>(got));
            Touch();
            return SocketStatus::kDone;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && WouldBlock(errno)) {
            if (const SocketStatus waited = Wait(POLLIN, wakeAt); waited != SocketStatus::kDone) {
                into.resize(held);
                return waited;
            }
            continue;
        }
        into.resize(held);
        return got == 0 ? SocketStatus::kEnded : Failed(errno);
    }
}

SocketStatus BlockingSocket::SendFile(int file, off_t& offset, std::size_t count,
                                      std::size_t& sent) {
    sent = 0;
    if (Cancelled()) {
        return SocketStatus::kCancelled;
    }
    for (;;) {
        // sendfile advances `offset` itself and may move fewer than `count` bytes, so the caller
        // goes on from the new offset.
        const ssize_t moved = ::sendfile(socket_.Get(), file, &offset, count);
        if (moved > 0) {
            sent = static_cast<std::size_t>(moved);
            Touch();
            return SocketStatus::kDone;
        }
        if (moved == 0) {
            return SocketStatus::kEnded;  // the file ends sooner than it said
        }
        if (errno == EINTR) {
            continue;
        }
        if (!WouldBlock(errno)) {
            return Failed(errno);
        }
        if (const SocketStatus waited = Wait(POLLOUT); waited != SocketStatus::kDone) {
            return waited;
        }
    }
}

void BlockingSocket::SendLastAndLinger(std::string_view last, Clock::duration linger) {
    // One end time covers both phases: with a linger of 2 s, 0.5 s spent sending leaves 1.5 s to
    // wait for the peer.
    const Clock::time_point until = Clock::now() + linger;
    while (!last.empty() && Clock::now() < until) {
        const ssize_t sent = ::send(socket_.Get(), last.data(), last.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            last.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && (WouldBlock(errno) || errno == EINTR)) {
            pollfd entry{socket_.Get(), POLLOUT, 0};
            ::poll(&entry, 1, PollMilliseconds(until - Clock::now()));
        } else {
            return;
        }
    }
    ::shutdown(socket_.Get(), SHUT_WR);
    // What arrives is thrown away but has to be read, because closing a TCP socket with unread
    // data can send a reset.
    char drain[512];
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        pollfd entry{socket_.Get(), POLLIN, 0};
        if (::poll(&entry, 1, PollMilliseconds(until - now)) <= 0 ||
            ::recv(socket_.Get(), drain, sizeof drain, 0) <= 0) {
            return;
        }
    }
}

SocketStatus BlockingSocket::Failed(int error) {
    error_ = error;
    return SocketStatus::kFailed;
}

}  // namespace zl::net
