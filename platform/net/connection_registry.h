#pragma once

// The open connections of one server. When the peer's address holds its share, or the server is
// full, a new connection makes room by cancelling the one (of that address, or of any) that has
// waited longest without proving who it is, so silent peers cannot lock anybody out; it is
// refused only when every candidate has proven itself or is sheltered. A connection cancelled to
// make room may leave its socket here, open and unread, until its own deadline, and no longer: a
// peer that reopens whatever is closed learns nothing, so it cannot chain-cancel the newcomer,
// and a peer that only waits is not kept waiting past the deadline. It cancels them all at a
// stop or quit.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/socket.h"
#include "platform/runtime/task.h"

namespace zl::net {

class ConnectionRegistry {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t maxConnections = std::numeric_limits<std::size_t>::max();
        std::size_t maxPerAddress = std::numeric_limits<std::size_t>::max();
        // A connection that made room for itself is not cancelled for a later one this long, so
        // a peer that reopens what was cancelled cannot chain-cancel it before it proves itself.
        // One per address at a time: the peer's own reopened connections get none while it is
        // held, and cancel each other instead.
        Clock::duration shelter = Clock::duration::zero();
    };

    struct Entry {
        std::string address;
        std::function<void()> cancel;
        bool authenticated = false;
        bool dropped = false;  // cancelled to make room; it is on its way out
        bool stopped = false;  // cancelled with every other: its socket is not parked
        int role = 0;          // the server's own mark, for CancelAll
        Clock::time_point shelteredUntil{};
        Limits limits;
    };

    // One admitted connection; leaves the registry when dropped.
    class Ticket {
      public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // The peer proved who it is: it is no longer dropped to make room.
        void MarkAuthenticated();
        void SetRole(int role);
        // Cancelled to make room for another.
        bool Dropped() const;
        // Keeps the socket of a dropped connection open until `until`, or until its address
        // parks more than twice its share, or the server more than its whole. Once every
        // connection was cancelled the socket is closed at once.
        void Park(UniqueFd socket, Clock::time_point until);

      private:
        friend class ConnectionRegistry;
        Ticket(ConnectionRegistry& registry, std::list<Entry>::iterator entry)
            : registry_(registry), entry_(entry) {}
        ConnectionRegistry& registry_;
        std::list<Entry>::iterator entry_;
    };

    ConnectionRegistry() = default;
    ~ConnectionRegistry();
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // None when the address holds its share already, or the server is full of authenticated
    // connections. `cancel` may be called from any thread while the ticket lives.
    std::unique_ptr<Ticket> Admit(const std::string& address, std::function<void()> cancel,
                                  const Limits& limits);

    // Open connections; parked sockets are not counted.
    std::size_t Count();
    // Cancels every connection, or those of one role; the number cancelled. Without a role the
    // parked sockets are closed too.
    int CancelAll(std::optional<int> role = std::nullopt);
    // False when some are still open after `wait`.
    bool WaitUntilEmpty(std::chrono::milliseconds wait);

  private:
    // Cancels the oldest connection that may make room (of `address` only, when given).
    bool MakeRoom(const std::string* address, Clock::time_point now);
    bool HoldsShelter(const std::string& address, Clock::time_point now) const;
    void CloseExpired(Clock::time_point now);
    void CloseParked(Clock::time_point now, const Limits& limits);
    // Under `mutex_`, at a park.
    void StartCloser();
    // Runs on `closer_`: closes each parked socket when its deadline comes.
    void CloseParkedAtDeadlines();

    struct Parked {
        std::string address;
        UniqueFd socket;
        Clock::time_point until;
    };

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Entry> open_;     // oldest first
    std::list<Parked> parked_;  // oldest first
    std::condition_variable parkedChanged_;
    bool ending_ = false;
    std::unique_ptr<Task> closer_;  // started at the first park
};

}  // namespace zl::net
