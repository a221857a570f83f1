#pragma once

// A connected socket for a task that works with blocking calls: every wait ends at the
// socket's deadline, after its idle time without traffic, or when the task is cancelled from
// another thread, so no peer can hold the task longer than the server allows. Once cancelled,
// every call ends at once, also one that would not have to wait.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/net/socket.h"

namespace zl::net {

// How a call on a BlockingSocket ended.
enum class SocketStatus {
    kDone,
    kEnded,     // the peer closed its side
    kTimedOut,  // the deadline or the idle time passed
    kCancelled,
    kWoken,  // the caller's own wake-up time came first
    kFailed,
};

// What ends a wait from another thread: a descriptor that becomes readable, and the check that
// tells a cancel from any other wake-up of that descriptor.
struct SocketCancel {
    int fd = -1;
    std::function<bool()> cancelled;
};

// A cancel that any thread may give and that stays given: its descriptor stays readable.
class CancelSignal {
  public:
    CancelSignal();
    void Cancel();
    bool Cancelled() const { return cancelled_; }
    int Fd() const { return event_.Get(); }
    // For a BlockingSocket; the signal must outlive the socket.
    SocketCancel ForSocket() const;

  private:
    UniqueFd event_;
    std::atomic<bool> cancelled_{false};
};

class BlockingSocket {
  public:
    using Clock = std::chrono::steady_clock;

    // Makes the socket non-blocking; the waits are this class's own.
    explicit BlockingSocket(UniqueFd socket, SocketCancel cancel = {});

    int Fd() const { return socket_.Get(); }
    // Gives the socket up, still open; every later call fails.
    UniqueFd Release() { return std::move(socket_); }
    // Every call ends by this time, whatever trickles in; max for none.
    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    // A call also ends after this long without a byte moving either way.
    void SetIdleTimeout(Clock::duration idle);
    // Counts as traffic, for bytes the caller moved itself.
    void Touch() { lastTraffic_ = Clock::now(); }
    bool Cancelled() const { return cancel_.cancelled && cancel_.cancelled(); }

    // Waits until the socket is ready for `events`; kWoken at `wakeAt`.
    SocketStatus Wait(short events, Clock::time_point wakeAt = Clock::time_point::max());
    SocketStatus SendAll(std::string_view bytes);
    // Appends at most `most` bytes, whatever has arrived, once some have; kWoken at `wakeAt`.
    SocketStatus ReceiveSome(std::string& into, std::size_t most,
                             Clock::time_point wakeAt = Clock::time_point::max());
    // Sends up to `count` bytes of `file` from `offset`, which it advances; `sent` is how many.
    SocketStatus SendFile(int file, off_t& offset, std::size_t count, std::size_t& sent);
    // Sends `last`, ends the sending side and waits for the peer's end, all within `linger`
    // and cancelled or not, so that the peer reads `last` before the close can reset the
    // connection.
    void SendLastAndLinger(std::string_view last, Clock::duration linger);
    // The errno of the last kFailed.
    int Error() const { return error_; }

  private:
    SocketStatus Failed(int error);

    UniqueFd socket_;
    SocketCancel cancel_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::duration idle_ = Clock::duration::max();
    Clock::time_point lastTraffic_ = Clock::now();
    int error_ = 0;
};

}  // namespace zl::net
