#include "platform/net/connection_registry.h"

#include <algorithm>

namespace zl::net {

ConnectionRegistry::Ticket::~Ticket() {
    {
        const std::lock_guard lock(registry_.mutex_);
        registry_.open_.erase(entry_);
    }
    registry_.ended_.notify_all();
}

void ConnectionRegistry::Ticket::MarkAuthenticated() {
    const std::lock_guard lock(registry_.mutex_);
    entry_->authenticated = true;
}

void ConnectionRegistry::Ticket::SetRole(int role) {
    const std::lock_guard lock(registry_.mutex_);
    entry_->role = role;
}

std::unique_ptr<ConnectionRegistry::Ticket> ConnectionRegistry::Admit(const std::string& address,
                                                                      std::function<void()> cancel,
                                                                      const Limits& limits) {
    const std::lock_guard lock(mutex_);
    const auto fromAddress = std::count_if(open_.begin(), open_.end(), [&](const Entry& entry) {
        return !entry.dropped && entry.address == address;
    });
    if (static_cast<std::size_t>(fromAddress) >= limits.maxPerAddress) {
        return nullptr;
    }
    const auto staying = std::count_if(open_.begin(), open_.end(),
                                       [](const Entry& entry) { return !entry.dropped; });
    if (static_cast<std::size_t>(staying) >= limits.maxConnections && !MakeRoom()) {
        return nullptr;
    }
    open_.push_back({address, std::move(cancel)});
    return std::unique_ptr<Ticket>(new Ticket(*this, std::prev(open_.end())));
}

bool ConnectionRegistry::MakeRoom() {
    const auto oldest = std::find_if(open_.begin(), open_.end(), [](const Entry& entry) {
        return !entry.authenticated && !entry.dropped;
    });
    if (oldest == open_.end()) {
        return false;
    }
    oldest->dropped = true;
    oldest->cancel();
    return true;
}

std::size_t ConnectionRegistry::Count() {
    const std::lock_guard lock(mutex_);
    return open_.size();
}

int ConnectionRegistry::CancelAll(std::optional<int> role) {
    const std::lock_guard lock(mutex_);
    int cancelled = 0;
    for (Entry& entry : open_) {
        if (!role || entry.role == *role) {
            entry.cancel();
            ++cancelled;
        }
    }
    return cancelled;
}

bool ConnectionRegistry::WaitUntilEmpty(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, wait, [this] { return open_.empty(); });
}

}  // namespace zl::net
