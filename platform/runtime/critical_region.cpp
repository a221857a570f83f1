/*
 * Builds a re-entrant lock from a holder and a depth; the mutex guards only these two and is not
 * held while the region is taken.
 */
#include "platform/runtime/critical_region.h"

namespace zl {

OSStatus CriticalRegion::Enter() {
    return EnterUntil(nullptr);
}

OSStatus CriticalRegion::Enter(Duration timeout) {
    const auto deadline = RealDeadlineAfter(timeout);
    return EnterUntil(&deadline);
}

OSStatus CriticalRegion::EnterUntil(const std::chrono::steady_clock::time_point* deadline) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    auto free = [&] { return depth_ == 0 || holder_ == self; };
    if (deadline) {
        // The condition is tested even when the deadline has already passed, so a zero timeout
        // still enters a free region.
        if (!released_.wait_until(lock, *deadline, free)) {
            return kMPTimeoutErr;
        }
    } else {
        released_.wait(lock, free);
    }
    holder_ = self;
    ++depth_;
    return noErr;
}

OSStatus CriticalRegion::Exit() {
    {
        std::lock_guard lock(mutex_);
        if (depth_ == 0 || holder_ != std::this_thread::get_id()) {
            return paramErr;
        }
        // After two Enters the first Exit lowers the depth to 1 and wakes nobody; the second frees
        // the region.
        if (--depth_ > 0) {
            return noErr;
        }
        holder_ = {};
    }
    released_.notify_one();
    return noErr;
}

}  // namespace zl
