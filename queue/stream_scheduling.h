#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "queue/block_map.h"
#include "queue/mirror_list.h"

namespace zl {

// What the planner needs of one running stream.
struct StreamProgress {
    LongRange range;
    std::int64_t done = 0;
    std::int64_t Position() const { return range.location + done; }
};

// The bytes one stream moves in about 4 s at the current speed (KB/s); 4,096 when slow or idle.
std::int64_t ComputeBlockSize(float speed, int openStreams);

// Connections for a size known before the first response (only ever lowered).
int LowerMaxStreamsForKnownSize(int maxStreams, std::int64_t size);
// Connections once a validating response announced the size (only ever lowered).
int LowerMaxStreamsForAnnouncedSize(int maxStreams, std::int64_t size);

// The complement of `map` within [0, fileSize), ascending; a gap that begins at a running
// stream's position loses its first block to that stream, or goes when it is at most two blocks.
std::vector<LongRange> ComputeUnfinishedGaps(const BlockMap& map, std::int64_t fileSize,
                                             const std::vector<std::int64_t>& positions,
                                             std::int64_t blockSize);

struct StreamPlan {
    // Running streams (index into the planner's input) that take the first piece of a gap.
    std::vector<std::pair<std::size_t, LongRange>> extended;
    // Ranges for new streams, in file order.
    std::vector<LongRange> fresh;
    // No candidate gave a share above 0 (worth a console line).
    bool emptySet = false;
};

inline constexpr std::int64_t kSmallFirstGap = 81920;
inline constexpr std::int64_t kSmallestUsefulShare = 61440;

// Where at most `freeSlots` new streams go: each gap's streams split it equally, and each new
// stream goes where it leaves the largest smallest share.
StreamPlan PlanStreams(const std::vector<LongRange>& gaps,
                       const std::vector<StreamProgress>& running, std::int64_t blockSize,
                       int freeSlots, float speed);

// Mirrors that take ranged requests / that are not dead.
std::size_t CountRestartableMirrors(const MirrorList& mirrors);
std::size_t CountLiveMirrors(const MirrorList& mirrors);
bool MirrorFlag(const Mirror& mirror, std::string_view key);

// Draws `random() % size` until the mirror takes ranges and is alive; none when no mirror does.
std::optional<std::size_t> ChooseRandomMirror(const MirrorList& mirrors,
                                              const std::function<long()>& random);

}  // namespace zl
