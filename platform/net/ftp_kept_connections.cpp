/*
 * Holds idle FTP control connections in one process-wide list, so that a later stream with an
 * equal key can go on without a new login. KeepFtpConnection appends and TakeKeptFtpConnection
 * searches from the back; both first remove what has expired, and the list is touched only under
 * the store's mutex. No timer runs, so an expired connection stays until one of these functions is
 * called.
 */
#include "platform/net/ftp_kept_connections.h"

#include <poll.h>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <vector>

namespace zl::net {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

struct KeptConnection {
    FtpSessionKey key;
    UniqueFd control;
    SteadyTime expiry;
};

struct Store {
    std::mutex mutex;
    std::vector<KeptConnection> kept;  // oldest first
};

Store& TheStore() {
    static Store store;
    return store;
}

// An idle session has nothing to say: anything readable is an end, a reset or a "421".
bool IsQuiet(int fd) {
    // With a timeout of 0 poll does not block, which matters as the caller holds the store's lock.
    // A hang-up or a failed poll gives a non-zero result too and so counts as not quiet.
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) == 0;
}

void DropExpired(std::vector<KeptConnection>& kept, SteadyTime now) {
    // Lifetimes may differ per entry, so expiry times need not rise along the list and all of it
    // is scanned.
    std::erase_if(kept, [now](const KeptConnection& k) { return k.expiry <= now; });
}

}  // namespace

void KeepFtpConnection(FtpSessionKey key, UniqueFd control, Duration lifetime) {
    if (lifetime <= Duration::zero() || !control) {
        return;
    }
    const SteadyTime now = std::chrono::steady_clock::now();
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    // Done before the size check, so that expired entries do not cost a live one its place.
    DropExpired(store.kept, now);
    if (store.kept.size() >= kMaxKeptFtpConnections) {
        store.kept.erase(store.kept.begin());
    }
    store.kept.push_back({std::move(key), std::move(control), RealDeadlineAfter(lifetime)});
}

std::optional<UniqueFd> TakeKeptFtpConnection(const FtpSessionKey& key) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    DropExpired(store.kept, std::chrono::steady_clock::now());
    // The newest first: the least likely to have timed out at the server.
    while (true) {
        auto newest = std::find_if(store.kept.rbegin(), store.kept.rend(),
                                   [&key](const KeptConnection& k) { return k.key == key; });
        if (newest == store.kept.rend()) {
            return std::nullopt;
        }
        UniqueFd control = std::move(newest->control);
        // Turns the reverse iterator into the forward one to the same element: for the last of
        // three, newest.base() is index 3 and next(newest).base() is index 2. Each pass removes an
        // entry, so the loop ends.
        store.kept.erase(std::next(newest).base());
        if (IsQuiet(control.Get())) {
            return control;
        }
    }
}

void DropKeptFtpConnections() {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.kept.clear();
}

}  // namespace zl::net
