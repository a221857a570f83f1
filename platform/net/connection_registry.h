#pragma once

// The open connections of one server. It admits a new connection only while the peer's address
// holds fewer than its share; when the server is full it makes room by cancelling the
// connection that has waited longest without proving who it is, so silent peers cannot lock
// everybody else out. It cancels them all at a stop or quit.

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

namespace zl::net {

class ConnectionRegistry {
  public:
    struct Limits {
        std::size_t maxConnections = std::numeric_limits<std::size_t>::max();
        std::size_t maxPerAddress = std::numeric_limits<std::size_t>::max();
    };

    struct Entry {
        std::string address;
        std::function<void()> cancel;
        bool authenticated = false;
        bool dropped = false;  // cancelled to make room; it is on its way out
        int role = 0;          // the server's own mark, for CancelAll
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

      private:
        friend class ConnectionRegistry;
        Ticket(ConnectionRegistry& registry, std::list<Entry>::iterator entry)
            : registry_(registry), entry_(entry) {}
        ConnectionRegistry& registry_;
        std::list<Entry>::iterator entry_;
    };

    // None when the address holds its share already, or the server is full of authenticated
    // connections. `cancel` may be called from any thread while the ticket lives.
    std::unique_ptr<Ticket> Admit(const std::string& address, std::function<void()> cancel,
                                  const Limits& limits);

    std::size_t Count();
    // Cancels every connection, or those of one role; the number cancelled.
    int CancelAll(std::optional<int> role = std::nullopt);
    // False when some are still open after `wait`.
    bool WaitUntilEmpty(std::chrono::milliseconds wait);

  private:
    bool MakeRoom();

    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Entry> open_;  // oldest first
};

}  // namespace zl::net
