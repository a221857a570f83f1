#pragma once

// The download inspector's block map as a plan of cells: one square per equal share of the file,
// coloured by how much of that share the finished ranges cover.

#include <cstdint>
#include <vector>

#include "queue/mirror_list.h"

namespace zl {

inline constexpr int kBlockMapSquareSize = 8;

enum class BlockCellState { kEmpty, kPartial, kComplete };

struct BlockCell {
    int x = 0;  // top-left of the coloured square, inside a 1-pixel margin
    int y = 0;
    int side = 0;
    BlockCellState state = BlockCellState::kEmpty;
};

struct BlockMapPlan {
    int columns = 0;
    int rows = 0;
    std::int64_t blockSize = 0;  // bytes per square
    // Every square, row by row from the top, each row from the left; squares after the last
    // range the walk could reach are left out (they stay empty).
    std::vector<BlockCell> cells;
};

// `ranges` sorted by location and not overlapping; `fileSize` 0 when unknown. The walk keeps
// one cursor on the ranges that moves at most one range per square, so a square spanning two
// ranges is judged by the first of them.
BlockMapPlan PlanBlockMap(int width, int height, std::int64_t fileSize,
                          const LongRangeArray* ranges, int squareSize = kBlockMapSquareSize);

}  // namespace zl
