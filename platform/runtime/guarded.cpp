/*
 * Enters and leaves ranked regions, and in debug builds checks each entry against a per-thread
 * list of the regions held. The check comes before the region is entered, so a wrong order is
 * reported instead of hanging in a deadlock.
 */
#include "platform/runtime/guarded.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zl {

#ifndef NDEBUG
namespace {

// The ranked regions this thread holds, one entry per Enter.
thread_local std::vector<const RankedRegion*> tHeldRegions;

bool HeldByThisThread(const RankedRegion& region) {
    return std::find(tHeldRegions.begin(), tHeldRegions.end(), &region) != tHeldRegions.end();
}

void CheckLockOrder(const RankedRegion& entering) {
    if (HeldByThisThread(entering)) {
        return;
    }
    for (const RankedRegion* held : tHeldRegions) {
        // Equal orders fail too: a thread holding order 2 may enter 3, but not 1 or a different
        // region of order 2.
        if (held->Rank().order >= entering.Rank().order) {
            std::fprintf(
                stderr, "Lock order broken: \"%s\" (%d) entered while \"%s\" (%d) is held\n",
                entering.Rank().name, entering.Rank().order, held->Rank().name, held->Rank().order);
            std::abort();
        }
    }
}

void ForgetLastHold(const RankedRegion& region) {
    const auto last = std::find(tHeldRegions.rbegin(), tHeldRegions.rend(), &region);
    if (last != tHeldRegions.rend()) {
        // base() of a reverse iterator points one element past it, so stepping on first makes it
        // land on the entry found.
        tHeldRegions.erase(std::next(last).base());
    }
}

}  // namespace
#endif

void RankedRegion::Enter() {
#ifndef NDEBUG
    CheckLockOrder(*this);
#endif
    region_.Enter();
#ifndef NDEBUG
    tHeldRegions.push_back(this);
#endif
}

void RankedRegion::Exit() {
#ifndef NDEBUG
    ForgetLastHold(*this);
#endif
    region_.Exit();
}

}  // namespace zl
