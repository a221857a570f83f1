/*
 * Checks data that can only be reached while its lock is held, either inside With or through the
 * object that Lock returns. Each lock has a rank, and a thread must enter locks in rising rank,
 * though it may re-enter one it already holds. The tests cover re-entry, exclusion between threads
 * and, in debug builds, the stop when the order is broken.
 */
#include "platform/runtime/guarded.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zl {
namespace {

constexpr LockRank kOuter{1, "outer"};
constexpr LockRank kInner{2, "inner"};

// Two fields that every change keeps equal: a reader that sees them differ saw a torn change.
struct Pair {
    int first = 0;
    int second = 0;
};

TEST(Guarded, TheHolderEntersAgainAndMayReturnToALowerRegionItHolds) {
    Guarded<std::map<int, std::string>> outer(kOuter);
    Guarded<int> inner(kInner, 5);
    // Outer is entered again from inside inner, against the ranks, which is allowed because this
    // thread already holds it. The table has one entry at that point, so 5 becomes 6; the entry
    // added through Lock makes the returned size 2.
    const std::size_t size = outer.With([&](auto& table) {
        table[1] = "one";
        return inner.With([&](int& value) {
            value += outer.With([](auto& again) { return static_cast<int>(again.size()); });
            auto locked = outer.Lock();
            (*locked)[2] = "two";
            return locked->size();
        });
    });
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(inner.With([](int value) { return value; }), 6);
}

TEST(Guarded, ThreadsNeverSeeAHalfMadeChange) {
    Guarded<Pair> shared(kOuter);
    std::vector<std::thread> threads;
    std::atomic<int> torn{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                shared.With([](Pair& pair) {
                    ++pair.first;
                    ++pair.second;
                });
                // The lock is held until the end of this round, so both fields are read under one
                // hold.
                const auto locked = shared.Lock();
                torn += locked->first != locked->second;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(torn, 0);
    // Four threads times 2000 rounds; a lost increment would show as a smaller number.
    EXPECT_EQ(shared.Lock()->first, 8000);
}

TEST(Guarded, EachThreadKeepsTheOrderOnItsOwn) {
    Guarded<int> outer(kOuter);
    Guarded<int> inner(kInner);
    {
        // This thread keeps inner while another enters outer. The other thread holds nothing
        // itself, so its order is intact; a check shared by all threads would stop it wrongly.
        const auto innerHeld = inner.Lock();
        std::thread other([&] { outer.With([](int& value) { ++value; }); });
        other.join();
    }
    EXPECT_EQ(outer.With([](int value) { return value; }), 1);
}

#ifndef NDEBUG
// Two locks: held is entered first, then entered from inside it, which must stop the program.
struct OrderCase {
    const char* what;
    LockRank held;
    LockRank entered;
};

TEST(GuardedDeathTest, EnteringAgainstTheOrderStopsADebugBuild) {
    // This style runs the test program anew for the dying statement instead of only forking, which
    // matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const OrderCase cases[] = {
        {"a lower rank under a higher one", kInner, kOuter},
        {"another region of the same rank", kOuter, LockRank{1, "outer too"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        Guarded<int> held(c.held);
        Guarded<int> entered(c.entered);
        EXPECT_DEATH(held.With([&](int&) { entered.With([](int&) {}); }),
                     "Lock order broken: \"" + std::string(c.entered.name) + "\"");
    }
}
#endif

}  // namespace
}  // namespace zl
