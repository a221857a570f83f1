#include "core/startup_decisions.h"

#include <gtest/gtest.h>

namespace zl {
namespace {

TEST(StartupDecisions, QueueAtLaunch) {
    using A = QueueLaunchAction;
    const struct {
        bool pending, onLaunch, ifConnected, networkUp;
        A expected;
    } cases[] = {
        {true, false, false, false, A::Start},  // an 'AUrl' with 'Stqu' during the start-up run
        {true, true, true, false, A::Start},
        {false, false, false, true, A::Stop},
        {false, false, true, true, A::Stop},
        {false, true, false, false, A::Start},
        {false, true, true, true, A::Start},
        {false, true, true, false, A::Stop},  // no interface configured: items stay queued
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecideQueueAtLaunch(c.pending, c.onLaunch, c.ifConnected, c.networkUp),
                  c.expected)
            << c.pending << c.onLaunch << c.ifConnected << c.networkUp;
    }
}

TEST(StartupDecisions, LastFolder) {
    const auto exists = [](std::uint32_t id) { return id == 2 || id == 0x100001; };
    const struct {
        std::optional<std::int64_t> stored;
        std::uint32_t expected;
    } cases[] = {
        {std::nullopt, 1},    {0, 1}, {2, 2}, {0x100001, 0x100001}, {0x100002, 1}, {-5, 1},
        {0x1'0000'0002LL, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveLastFolder(c.stored, exists), c.expected) << (c.stored ? *c.stored : -1);
    }
}

}  // namespace
}  // namespace zl
