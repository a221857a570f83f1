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

TEST(StartupDecisions, BandwidthSettingsMerge) {
    const BandwidthSetting current{true, 20000, 80000};
    const Value other =
        Value::MakeDictionary({{"connection type", Value::Int32(3)}, {"limit", Value::Int32(1)}});
    const struct {
        const char* name;
        Value stored;
        size_t expectedEntries;
    } cases[] = {
        {"absent", Value(), 3},
        {"not a dictionary", Value::String("junk"), 3},
        {"other entries survive", other, 4},
    };
    for (const auto& c : cases) {
        const Value merged = MergeBandwidthSettings(c.stored, current);
        const Dictionary* dict = merged.AsDictionary();
        ASSERT_NE(dict, nullptr) << c.name;
        EXPECT_EQ(dict->size(), c.expectedEntries) << c.name;
        EXPECT_EQ(FindInteger(*dict, "limit"), 20000) << c.name;
        EXPECT_EQ(FindInteger(*dict, "total"), 80000) << c.name;
        EXPECT_EQ(FindBoolean(*dict, "status"), true) << c.name;
    }
    EXPECT_EQ(
        FindInteger(*MergeBandwidthSettings(other, current).AsDictionary(), "connection type"), 3);
}

}  // namespace
}  // namespace zl
