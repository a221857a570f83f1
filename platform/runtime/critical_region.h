#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/runtime/clock.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// A lock for tables shared between tasks. The holder may enter again; it is free once every
// Enter has its Exit. Regions that are taken together are always taken in one documented order.
// Counters that other threads read without entering the region are std::atomic.
class CriticalRegion {
  public:
    CriticalRegion() = default;
    CriticalRegion(const CriticalRegion&) = delete;
    CriticalRegion& operator=(const CriticalRegion&) = delete;

    // Waits without a time limit.
    OSStatus Enter();
    // Waits at most `timeout`: kMPTimeoutErr when the region stayed taken.
    OSStatus Enter(Duration timeout);
    // paramErr when the calling thread does not hold the region.
    OSStatus Exit();

  private:
    OSStatus EnterUntil(const std::chrono::steady_clock::time_point* deadline);

    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id holder_;
    int depth_ = 0;
};

// Holds a region for one scope.
class RegionGuard {
  public:
    explicit RegionGuard(CriticalRegion& region) : region_(region) { region_.Enter(); }
    ~RegionGuard() { region_.Exit(); }
    RegionGuard(const RegionGuard&) = delete;
    RegionGuard& operator=(const RegionGuard&) = delete;

  private:
    CriticalRegion& region_;
};

}  // namespace zl
