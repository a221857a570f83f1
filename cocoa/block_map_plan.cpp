/*
 * Lays out one square per equal share of the file, as many as fit whole in the area, and colours
 * them in a single pass over squares and ranges.
 */
#include "cocoa/block_map_plan.h"

namespace zl {

namespace {

BlockCellState StateOf(const LongRange& square, const LongRange& range) {
    LongRange overlap;
    LongRangeIntersection(overlap, square, range);
    if (overlap.length <= 0) {
        return BlockCellState::kEmpty;
    }
    return overlap.length == square.length ? BlockCellState::kComplete : BlockCellState::kPartial;
}

}  // namespace

BlockMapPlan PlanBlockMap(int width, int height, std::int64_t fileSize,
                          const LongRangeArray* ranges, int squareSize) {
    BlockMapPlan plan;
    if (squareSize <= 0) {
        return plan;
    }
    // Space left over stays unused: 100 × 50 pixels at size 8 give 12 × 6 = 72 squares.
    plan.columns = width / squareSize;
    plan.rows = height / squareSize;
    const int squares = plan.columns * plan.rows;
    if (squares > 0) {
        // Single precision, as the map was always drawn: large files round their block size.
        plan.blockSize =
            static_cast<std::int64_t>(static_cast<float>(fileSize) / static_cast<float>(squares));
    }
    if (!ranges || ranges->empty()) {
        return plan;
    }
    auto cursor = ranges->begin();
    for (int row = 0; row < plan.rows; ++row) {
        for (int column = 0; column < plan.columns; ++column) {
            const LongRange square{
                (static_cast<std::int64_t>(row) * plan.columns + column) * plan.blockSize,
                plan.blockSize};
            // The range is left once a square starts at or past its end. With 100-byte squares and
            // a range of 0 to 250, squares 0 and 100 are complete, 200 is partial, and 300 moves
            // on.
            if (square.location >= cursor->location + cursor->length) {
                if (++cursor == ranges->end()) {
                    return plan;
                }
            }
            // At size 8 column 2 starts at x = 17 and is 6 pixels wide.
            plan.cells.push_back({column * squareSize + 1, row * squareSize + 1, squareSize - 2,
                                  StateOf(square, *cursor)});
        }
    }
    return plan;
}

}  // namespace zl
