/*
 * Admits, drops and tracks a server's connections under one mutex. The public calls, the ticket's
 * methods and the closer's loop take it themselves; the other private helpers expect it to be
 * held. Admit lists an entry and returns its ticket; at a limit, MakeRoom first marks an old entry
 * dropped and calls its cancel. The entry stays listed until its ticket is destroyed, which is
 * what WaitUntilEmpty waits for. A dropped connection may hand its socket to Park, and a
 * background task closes parked sockets at their deadlines.
 */
#include "platform/net/connection_registry.h"

#include <algorithm>
#include <map>

namespace zl::net {

// Tickets lock the registry's mutex when they go, so they must be gone before this runs. The lock
// is released before the join, because the closer needs it to return from its wait.
ConnectionRegistry::~ConnectionRegistry() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    parkedChanged_.notify_all();
    closer_.reset();  // joins
}

ConnectionRegistry::Ticket::~Ticket() {
    {
        const std::lock_guard lock(registry_.mutex_);
        // Iterators into a std::list stay valid while other entries come and go, so the ticket can
        // keep its own from admission to here.
        registry_.open_.erase(entry_);
    }
    registry_.ended_.notify_all();
}

void ConnectionRegistry::Ticket::MarkAuthenticated() {
    const std::lock_guard lock(registry_.mutex_);
    // An earlier drop stays in place: a peer that proves itself just after being dropped is still
    // on its way out.
    entry_->authenticated = true;
}

void ConnectionRegistry::Ticket::SetRole(int role) {
    const std::lock_guard lock(registry_.mutex_);
    entry_->role = role;
}

bool ConnectionRegistry::Ticket::Dropped() const {
    const std::lock_guard lock(registry_.mutex_);
    return entry_->dropped;
}

void ConnectionRegistry::Ticket::Park(UniqueFd socket, Clock::time_point until) {
    const std::lock_guard lock(registry_.mutex_);
    // A stop closed the parked sockets already; one parked after it would stay open.
    if (entry_->stopped) {
        return;
    }
    registry_.parked_.push_back({entry_->address, std::move(socket), until});
    // The new socket is in the list already and counts towards the limits, but older ones are
    // considered for closing first.
    registry_.CloseParked(Clock::now(), entry_->limits);
    registry_.StartCloser();
    // The new deadline may come before the one the closer is sleeping towards.
    registry_.parkedChanged_.notify_all();
}

void ConnectionRegistry::StartCloser() {
    // Without a thread to spare, the next arrival after the deadline closes the socket, and the
    // next park tries again.
    if (!closer_) {
        Task::Start(
            "parked closer", 0, [this] { CloseParkedAtDeadlines(); }, closer_);
    }
}

namespace {

// Twice the address's share: a peer that opens as many again as it may hold, all at once, has
// them all parked and never sees one close for a newcomer.
std::size_t ParkedShare(const ConnectionRegistry::Limits& limits) {
    // A share of 4 gives 8. The default share is the largest size_t and would wrap around if
    // doubled, so it is returned as it is.
    return limits.maxPerAddress > std::numeric_limits<std::size_t>::max() / 2
               ? limits.maxPerAddress
               : 2 * limits.maxPerAddress;
}

}  // namespace

void ConnectionRegistry::CloseExpired(Clock::time_point now) {
    std::erase_if(parked_, [now](const Parked& parked) { return parked.until <= now; });
}

void ConnectionRegistry::CloseParked(Clock::time_point now, const Limits& limits) {
    CloseExpired(now);
    std::map<std::string, std::size_t> perAddress;
    for (const Parked& parked : parked_) {
        ++perAddress[parked.address];
    }
    std::size_t total = parked_.size();
    // Goes from the oldest on and spares the rest once both counts fit: with maxPerAddress 2, a
    // fifth socket parked from one address closes that address's oldest.
    for (auto it = parked_.begin(); it != parked_.end();) {
        std::size_t& fromAddress = perAddress[it->address];
        if (fromAddress > ParkedShare(limits) || total > limits.maxConnections) {
            --fromAddress;
            --total;
            it = parked_.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectionRegistry::CloseParkedAtDeadlines() {
    std::unique_lock lock(mutex_);
    // Both waits release the mutex, so the list may differ when they return. Each pass therefore
    // looks for the earliest deadline anew, which also makes a spurious wake-up harmless.
    while (!ending_) {
        CloseExpired(Clock::now());
        const auto next =
            std::min_element(parked_.begin(), parked_.end(),
                             [](const Parked& a, const Parked& b) { return a.until < b.until; });
        if (next == parked_.end()) {
            parkedChanged_.wait(lock);
        } else {
            // A copy: the socket may leave the list while this waits.
            const Clock::time_point until = next->until;
            parkedChanged_.wait_until(lock, until);
        }
    }
}

std::unique_ptr<ConnectionRegistry::Ticket> ConnectionRegistry::Admit(const std::string& address,
                                                                      std::function<void()> cancel,
                                                                      const Limits& limits) {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    CloseParked(now, limits);
    // Dropped entries are still listed but no longer count, so `open_` can be longer than
    // maxConnections for a while.
    const auto fromAddress = std::count_if(open_.begin(), open_.end(), [&](const Entry& entry) {
        return !entry.dropped && entry.address == address;
    });
    bool madeRoom = false;
    if (static_cast<std::size_t>(fromAddress) >= limits.maxPerAddress) {
        if (!MakeRoom(&address, now)) {
            return nullptr;
        }
        madeRoom = true;
    }
    // Counted after the address step, so that room made there serves here too: if one of 10 was
    // just dropped, 9 stay, and with maxConnections 10 nobody else has to go.
    const auto staying = std::count_if(open_.begin(), open_.end(),
                                       [](const Entry& entry) { return !entry.dropped; });
    if (static_cast<std::size_t>(staying) >= limits.maxConnections) {
        if (!MakeRoom(nullptr, now)) {
            return nullptr;
        }
        madeRoom = true;
    }
    Entry entry;
    entry.address = address;
    entry.cancel = std::move(cancel);
    entry.limits = limits;
    if (madeRoom && !HoldsShelter(address, now)) {
        entry.shelteredUntil = now + limits.shelter;
    }
    open_.push_back(std::move(entry));
    return std::unique_ptr<Ticket>(new Ticket(*this, std::prev(open_.end())));
}

// An entry that proved itself or was dropped gives up the address's shelter before its time is
// over.
bool ConnectionRegistry::HoldsShelter(const std::string& address, Clock::time_point now) const {
    return std::any_of(open_.begin(), open_.end(), [&](const Entry& entry) {
        return entry.address == address && !entry.dropped && !entry.authenticated &&
               entry.shelteredUntil > now;
    });
}

bool ConnectionRegistry::MakeRoom(const std::string* address, Clock::time_point now) {
    // `open_` is in order of arrival, so the first match is the oldest. An entry that got no
    // shelter has the clock's epoch in `shelteredUntil` and passes the time check.
    const auto oldest = std::find_if(open_.begin(), open_.end(), [&](const Entry& entry) {
        return !entry.authenticated && !entry.dropped && entry.shelteredUntil <= now &&
               (!address || entry.address == *address);
    });
    if (oldest == open_.end()) {
        return false;
    }
    oldest->dropped = true;
    // Runs with `mutex_` held, so `cancel` must not call the registry or destroy a ticket:
    // std::mutex is not recursive.
    oldest->cancel();
    return true;
}

std::size_t ConnectionRegistry::Count() {
    const std::lock_guard lock(mutex_);
    return open_.size();
}

int ConnectionRegistry::CancelAll(std::optional<int> role) {
    const std::lock_guard lock(mutex_);
    if (!role) {
        parked_.clear();
    }
    int cancelled = 0;
    for (Entry& entry : open_) {
        if (!role || entry.role == *role) {
            entry.stopped = !role;
            // Also under `mutex_`. An entry dropped earlier is cancelled again and counted, so
            // `cancel` has to bear a second call.
            entry.cancel();
            ++cancelled;
        }
    }
    return cancelled;
}

bool ConnectionRegistry::WaitUntilEmpty(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex meanwhile, so that tickets can leave. Parked sockets do not hold
    // it up.
    return ended_.wait_for(lock, wait, [this] { return open_.empty(); });
}

}  // namespace zl::net
