#pragma once

#include <functional>
#include <utility>

#include "platform/runtime/critical_region.h"

namespace zl {

// A region's place in the lock order. A thread that holds regions enters only one of a higher
// order than all of them, or one it holds already. Debug builds stop the program at the first
// entry that breaks the order, naming both regions, so a deadlock that needs two threads and bad
// luck shows up on the first run of either path.
struct LockRank {
    int order;
    const char* name;
};

// A critical region with its place in the lock order, entered without a time limit. For a
// region that guards something kept elsewhere; a value of its own belongs in `Guarded`.
class RankedRegion {
  public:
    explicit RankedRegion(LockRank rank) : rank_(rank) {}
    RankedRegion(const RankedRegion&) = delete;
    RankedRegion& operator=(const RankedRegion&) = delete;

    void Enter();
    void Exit();
    LockRank Rank() const { return rank_; }

    // Runs `fn` inside the region and gives back what it returns.
    template <typename Fn>
    decltype(auto) With(Fn&& fn);

  private:
    CriticalRegion region_;
    const LockRank rank_;
};

// Holds a ranked region for one scope.
class RankedRegionHold {
  public:
    explicit RankedRegionHold(RankedRegion& region) : region_(region) { region_.Enter(); }
    ~RankedRegionHold() { region_.Exit(); }
    RankedRegionHold(const RankedRegionHold&) = delete;
    RankedRegionHold& operator=(const RankedRegionHold&) = delete;

  private:
    RankedRegion& region_;
};

template <typename Fn>
decltype(auto) RankedRegion::With(Fn&& fn) {
    RankedRegionHold hold(*this);
    return std::invoke(std::forward<Fn>(fn));
}

// A guarded value for as long as this object lives.
template <typename T>
class [[nodiscard]] Locked {
  public:
    Locked(RankedRegion& region, T& value) : hold_(region), value_(&value) {}

    T* operator->() const { return value_; }
    T& operator*() const& { return *value_; }
    // `for (auto& x : *table.Lock())` would leave the region before the loop body runs.
    T& operator*() const&& = delete;

  private:
    RankedRegionHold hold_;
    T* value_;
};

// A value shared between threads together with the region that guards it: there is no way to
// reach the value without holding the region. Built with its owner, so the region always exists.
template <typename T>
class Guarded {
  public:
    template <typename... Args>
    explicit Guarded(LockRank rank, Args&&... args)
        : region_(rank), value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs `fn(value)` inside the region and gives back what it returns.
    template <typename Fn>
    decltype(auto) With(Fn&& fn) {
        RankedRegionHold hold(region_);
        return std::invoke(std::forward<Fn>(fn), value_);
    }
    template <typename Fn>
    decltype(auto) With(Fn&& fn) const {
        RankedRegionHold hold(region_);
        return std::invoke(std::forward<Fn>(fn), std::as_const(value_));
    }

    Locked<T> Lock() { return Locked<T>(region_, value_); }
    Locked<const T> Lock() const { return Locked<const T>(region_, value_); }

  private:
    mutable RankedRegion region_;
    T value_;
};

}  // namespace zl
