/*
 * Checks the scheduling arithmetic with plain values, without a task or an environment. The
 * functions build on each other: finished blocks become gaps, gaps and running streams become a
 * plan, and the block size and stream limits bound that plan. Most cases sit on a threshold, so a
 * changed constant or comparison shows up as a failed row.
 */
#include "queue/stream_scheduling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zl {
namespace {

// The size is speed times 4096 divided by the open streams: 100 * 4096 / 4 = 102,400. No open
// stream or a very low speed gives 4096, yet 4096 is no lower bound, as 1.5 with two streams gives
// 3072. NaN and infinity need their own answer, because converting them to an integer is
// undefined.
TEST(StreamScheduling, BlockSize) {
    struct Case {
        float speed;
        int open;
        std::int64_t expected;
    } cases[] = {
        {0.5f, 3, 4096},
        {100.0f, 0, 4096},
        {100.0f, 1, 409600},
        {100.0f, 4, 102400},
        {1.5f, 2, 3072},
        {std::numeric_limits<float>::quiet_NaN(), 2, 24576},
        {std::numeric_limits<float>::infinity(), 2, 24576},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeBlockSize(c.speed, c.open), c.expected) << c.speed;
}

// The first argument is the current limit, and the tables may reduce it but not raise it: a limit
// of 3 stays at 3 or less even for 20,480,000 bytes. Steps include their boundary, so 1,023,999
// gives 4 and 1,024,000 gives 6. The announced-size table is the more generous one in places, such
// as 10 against 6 at 2,048,000.
TEST(StreamScheduling, ConnectionTablesOnlyLower) {
    struct Case {
        std::int64_t size;
        int known, announced;
    } cases[] = {
        {50000, 1, 1},   {81920, 1, 2},   {102400, 2, 2},   {150000, 2, 2},   {204800, 4, 4},
        {1023999, 4, 4}, {1024000, 6, 6}, {2048000, 6, 10}, {4096000, 8, 10}, {20480000, 10, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LowerMaxStreamsForKnownSize(10, c.size), c.known) << c.size;
        EXPECT_EQ(LowerMaxStreamsForAnnouncedSize(10, c.size), c.announced) << c.size;
        EXPECT_LE(LowerMaxStreamsForKnownSize(3, c.size), 3);
        EXPECT_LE(LowerMaxStreamsForAnnouncedSize(3, c.size), 3);
    }
}

// The block size is 4096 throughout. A gap starting at a running stream's position gives up its
// first block, which that stream is about to fetch: {100, 99900} becomes {4196, 95804}. At 8192
// bytes, two blocks, such a gap vanishes, while 8193 leaves 4097.
TEST(StreamScheduling, GapsAreTheComplementMinusLookAhead) {
    struct Case {
        BlockMap map;
        std::int64_t size;
        std::vector<std::int64_t> positions;
        std::vector<LongRange> expected;
    } cases[] = {
        {{}, 1000, {}, {{0, 1000}}},
        {{{0, 100}, {300, 100}}, 1000, {}, {{100, 200}, {400, 600}}},
        {{{100, 900}}, 1000, {}, {{0, 100}}},
        {{{0, 1000}}, 1000, {}, {}},
        {{}, 0, {}, {}},
        // A gap at a running stream's position loses one block, or goes when it is short.
        {{{0, 100}}, 100000, {100}, {{4196, 95804}}},
        {{{0, 100}}, 100 + 8192, {100}, {}},
        {{{0, 100}}, 100 + 8193, {100}, {{4196, 4097}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeUnfinishedGaps(c.map, c.size, c.positions, 4096), c.expected) << c.size;
    }
}

TEST(StreamScheduling, PlanSplitsEquallyWithRemainderFirst) {
    const StreamPlan plan = PlanStreams({{0, 10485760}}, {}, 4096, 4, 0.0f);
    const std::vector<LongRange> expected{
        {0, 2621440}, {2621440, 2621440}, {5242880, 2621440}, {7864320, 2621440}};
    EXPECT_EQ(plan.fresh, expected);
    EXPECT_TRUE(plan.extended.empty());

    // 1,000,003 over 3 is 333,334 with 1 left over. The first piece takes the extra byte, so the
    // third starts at 333,335 + 333,334 = 666,669.
    const StreamPlan odd = PlanStreams({{0, 1000003}}, {}, 4096, 3, 0.0f);
    ASSERT_EQ(odd.fresh.size(), 3u);
    EXPECT_EQ(odd.fresh[0], (LongRange{0, 333335}));
    EXPECT_EQ(odd.fresh[2], (LongRange{666669, 333334}));
}

TEST(StreamScheduling, PlanDecisionTable) {
    struct Case {
        const char* name;
        std::vector<LongRange> gaps;
        std::vector<StreamProgress> running;
        std::int64_t block;
        int free;
        float speed;
        std::vector<LongRange> fresh;
        // Pairs an index into running with that stream's new range.
        std::vector<std::pair<std::size_t, LongRange>> extended;
    } cases[] = {
        {"small first gap takes the stream",
         {{0, 30000}, {100000, 500000}},
         {},
         4096,
         1,
         0,
         {{0, 30000}},
         {}},
        {"small first gap: each unserved gap one stream",
         {{0, 30000}, {40000, 500000}, {600000, 10}},
         {},
         4096,
         5,
         0,
         {{0, 30000}, {40000, 500000}, {600000, 10}},
         {}},
        {"served gap too small to split: the runner takes it all",
         {{8192, 100000}},
         {{{0, -1}, 4096}},
         4096,
         3,
         2.0f,
         {},
         {{0, {0, 4096 + 4096 + 100000}}}},
        {"largest smallest share picks the big gap",
         {{0, 200000}, {300000, 1000000}},
         {},
         4096,
         1,
         0,
         {{300000, 1000000}},
         {}},
        {"ties go to the lower gap",
         {{0, 500000}, {600000, 500000}},
         {},
         4096,
         1,
         0,
         {{0, 500000}},
         {}},
        {"a served gap splits with the runner keeping the first piece",
         {{8192, 1000000}},
         {{{0, -1}, 4096}},
         4096,
         1,
         0,
         {{508192, 500000}},
         {{0, {0, 4096 + 4096 + 500000}}}},
        {"share below 61,440 stops",
         {{0, 124000}},
         {},
         4096,
         3,
         0,
         {{0, 62000}, {62000, 62000}},
         {}},
        {"speed rule: share under ten times the KB/s figure",
         {{0, 1000000}},
         {},
         4096,
         4,
         60000.0f,
         {{0, 1000000}},
         {}},
        {"no free slot", {{0, 1000000}}, {}, 4096, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        const StreamPlan plan = PlanStreams(c.gaps, c.running, c.block, c.free, c.speed);
        EXPECT_EQ(plan.fresh, c.fresh) << c.name;
        EXPECT_EQ(plan.extended, c.extended) << c.name;
    }
}

Mirror MakeMirror(bool noRestarts, bool fatal) {
    Mirror m{*Url::Parse("http://127.0.0.1/f"), {}};
    if (noRestarts)
        m.attributes.emplace(std::string(kMirrorNoRestartsKey), Value::Boolean(true));
    if (fatal)
        m.attributes.emplace(std::string(kMirrorFatalErrorKey), Value::Boolean(true));
    return m;
}

// A mirror that can't restart is still alive, so it counts as live but not as restartable. Nine
// different draws must all end at index 2, the one mirror with neither flag. With no restartable
// mirror the answer is nullopt, even though the draw keeps returning 0.
TEST(StreamScheduling, MirrorCountsAndDraws) {
    const MirrorList mirrors{MakeMirror(true, false), MakeMirror(false, true),
                             MakeMirror(false, false)};
    EXPECT_EQ(CountRestartableMirrors(mirrors), 1u);
    EXPECT_EQ(CountLiveMirrors(mirrors), 2u);
    long next = 0;
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ChooseRandomMirror(mirrors, [&] { return next++; }), 2u);
    }
    EXPECT_EQ(ChooseRandomMirror({MakeMirror(true, false)}, [] { return 0L; }), std::nullopt);
}

}  // namespace
}  // namespace zl
