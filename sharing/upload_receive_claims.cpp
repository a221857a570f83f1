/*
 * Keeps a mutex-guarded set of the upload keys being received: Take inserts a key once it is
 * absent, and the Claim it returns erases it when destroyed and wakes the waiters.
 */
#include "sharing/upload_receive_claims.h"

#include <algorithm>
#include <utility>

namespace zl {
namespace {

// How often a waiting connection looks at its own cancel.
constexpr auto kCancelCheck = std::chrono::milliseconds(200);

}  // namespace

// The moved-from claim loses its owner, so its destructor releases nothing and the key is given
// back once.
UploadReceiveClaims::Claim::Claim(Claim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

UploadReceiveClaims::Claim::~Claim() {
    if (owner_) {
        owner_->Release(key_);
    }
}

std::optional<UploadReceiveClaims::Claim> UploadReceiveClaims::Take(
    const std::string& key, std::chrono::milliseconds wait,
    const std::function<bool()>& cancelled) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mutex_);
    while (receiving_.contains(key)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::nullopt;
        }
        // Release is what notifies, so a cancel is noticed by waking at least every 200 ms.
        // `cancelled` runs with the mutex held and must not take or drop a claim.
        released_.wait_until(lock, std::min(deadline, now + kCancelCheck));
        if (cancelled && cancelled()) {
            return std::nullopt;
        }
    }
    receiving_.insert(key);
    return Claim(this, key);
}

void UploadReceiveClaims::Release(const std::string& key) {
    {
        const std::lock_guard lock(mutex_);
        receiving_.erase(key);
    }
    released_.notify_all();
}

}  // namespace zl
