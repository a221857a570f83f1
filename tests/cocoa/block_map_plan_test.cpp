/*
 * Checks the plan for a grid of small squares that shows which bytes of a file are covered by a
 * list of ranges. The view size gives the columns and rows, the file size divided by the squares
 * gives the bytes per square, and a walk over the ranges then sets the state of the squares it
 * reaches.
 */
#include "cocoa/block_map_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace zl {
namespace {

// One letter per square, row by row: '.' empty, 'r' partial, 'g' complete; '-' a square the
// walk never reached.
std::string Letters(const BlockMapPlan& plan) {
    std::string letters(static_cast<size_t>(plan.columns * plan.rows), '-');
    for (size_t i = 0; i < plan.cells.size(); ++i) {
        // The index relies on the state enumerators being numbered empty, partial, complete from
        // 0.
        letters[i] = ".rg"[static_cast<int>(plan.cells[i].state)];
    }
    return letters;
}

TEST(BlockMapPlan, AViewOf100By50Has12By6SquaresAndBlocksOf100Bytes) {
    const LongRangeArray ranges{{0, 7200}};
    // Squares are 8 px apart and part squares are dropped: 100 / 8 gives 12 and 50 / 8 gives 6.
    // Then 7200 / 72 = 100 bytes.
    const BlockMapPlan plan = PlanBlockMap(100, 50, 7200, &ranges);
    EXPECT_EQ(plan.columns, 12);
    EXPECT_EQ(plan.rows, 6);
    EXPECT_EQ(plan.blockSize, 100);
    ASSERT_EQ(plan.cells.size(), 72u);
    // Rows from the top, each square inside a one-pixel margin.
    EXPECT_EQ(plan.cells[0].x, 1);
    EXPECT_EQ(plan.cells[0].y, 1);
    EXPECT_EQ(plan.cells[0].side, 6);
    EXPECT_EQ(plan.cells[13].x, 9);
    EXPECT_EQ(plan.cells[13].y, 9);
    EXPECT_EQ(Letters(plan), std::string(72, 'g'));
}

TEST(BlockMapPlan, SquaresAreColouredByTheRangeUnderTheCursor) {
    struct Case {
        const char* name;
        LongRangeArray ranges;
        const char* letters;  // a 4 × 1 map of a 400-byte file: 100 bytes a square
    };
    // Ranges are start and length. In the first row, bytes 0 to 149 fill square 0 and half of
    // square 1, and the walk ends there because no range is left.
    const Case cases[] = {
        {"whole square green, half square red", {{0, 150}}, "gr--"},
        {"a square between two ranges is empty", {{0, 100}, {200, 100}}, "g.g-"},
        {"a square over two ranges is judged by the first", {{0, 150}, {160, 240}}, "grgg"},
        {"ranges that end early leave the rest unreached", {{0, 100}}, "g---"},
        {"a range inside a square", {{120, 10}}, ".r--"},
        {"no ranges", {}, "----"},
    };
    for (const Case& c : cases) {
        const BlockMapPlan plan = PlanBlockMap(32, 8, 400, &c.ranges);
        EXPECT_EQ(Letters(plan), c.letters) << c.name;
    }
}

TEST(BlockMapPlan, AnUnknownSizeLeavesEverySquareEmpty) {
    const LongRangeArray ranges{{0, 1000}};
    // With size 0 the ranges are ignored and all 4 × 2 squares come out empty; a null range list
    // gives no cells at all.
    const BlockMapPlan plan = PlanBlockMap(32, 16, 0, &ranges);
    EXPECT_EQ(plan.blockSize, 0);
    EXPECT_EQ(Letters(plan), "........");
    EXPECT_TRUE(PlanBlockMap(32, 16, 1000, nullptr).cells.empty());
}

}  // namespace
}  // namespace zl
