/*
 * Works out how many streams a download may have and which byte ranges they fetch.
 * SpawnMoreStreams takes a block size from the speed, lists the gaps the block map leaves, has
 * them split into ranges for running and new streams, and draws a mirror for each new one. No
 * state is kept between calls. The gap list and the plan must be given the same block size,
 * because it is what matches a gap to its running stream.
 */
#include "queue/stream_scheduling.h"

#include <algorithm>

namespace zl {

namespace {

constexpr std::int64_t kMinimumBlock = 4096;
constexpr std::int64_t kUnknownSpeedBlock = 24576;
constexpr std::int64_t kNoShare = 1'000'000'000'000'000;  // 10^15

// The smallest share over the gaps that have streams, with `extra` streams more on `candidate`.
std::int64_t SmallestShare(const std::vector<LongRange>& gaps, const std::vector<int>& counts,
                           std::size_t candidate) {
    std::int64_t smallest = kNoShare;
    for (std::size_t j = 0; j < gaps.size(); ++j) {
        const int streams = counts[j] + (j == candidate ? 1 : 0);
        if (streams > 0)
            smallest = std::min(smallest, gaps[j].length / streams);
    }
    return smallest;
}

// The second stop rule compares the share in bytes with ten times the speed figure in KB/s,
// as the design states it: a share is worth a new connection while it lasts about 10 ms at
// the current speed (10 x KB/s bytes = 9.8 ms of transfer). Reading it as ten seconds would
// leave free connections idle through the whole tail of a fast download.
bool SpeedRuleStops(std::int64_t share, float speed) {
    return speed > 4.0f && static_cast<float>(share) < speed * 10.0f;
}

}  // namespace

std::int64_t ComputeBlockSize(float speed, int openStreams) {
    if (openStreams <= 0 || speed < 1.0f)
        return kMinimumBlock;
    // Four seconds of one stream's part of the speed: 100 KB/s over 2 streams gives 204800 bytes.
    const float bytes = speed * 1024.0f / static_cast<float>(openStreams) * 4.0f;
    // The negated test also catches NaN, which passes the speed check above. Casting NaN or a
    // value beyond 64 bits would be undefined.
    if (!(bytes >= 0.0f) || bytes >= 9.0e18f)
        return kUnknownSpeedBlock;
    return static_cast<std::int64_t>(bytes);
}

// The cap can only lower the caller's limit: 1000000 bytes with a limit of 8 gives 4. A zero or
// negative size gives at most 1.
int LowerMaxStreamsForKnownSize(int maxStreams, std::int64_t size) {
    const int cap = size < 102400     ? 1
                    : size < 204800   ? 2
                    : size < 1024000  ? 4
                    : size < 4096000  ? 6
                    : size < 20480000 ? 8
                                      : 10;
    return std::min(maxStreams, cap);
}

// Looser than the known-size table: 90000 bytes allows 2 streams here but 1 there, and from
// 2048000 bytes the caller's limit stands.
int LowerMaxStreamsForAnnouncedSize(int maxStreams, std::int64_t size) {
    const int cap = size < 81920     ? 1
                    : size < 204800  ? 2
                    : size < 1024000 ? 4
                    : size < 2048000 ? 6
                                     : maxStreams;
    return std::min(maxStreams, cap);
}

// The map must be sorted by location. With {0, 100} and {300, 100} in a file of 1000 bytes, the
// gaps are {100, 200} and {400, 600}.
std::vector<LongRange> ComputeUnfinishedGaps(const BlockMap& map, std::int64_t fileSize,
                                             const std::vector<std::int64_t>& positions,
                                             std::int64_t blockSize) {
    std::vector<LongRange> gaps;
    if (fileSize <= 0)
        return gaps;
    std::int64_t cursor = 0;
    for (const LongRange& r : map) {
        if (r.location >= fileSize)
            break;
        if (r.location > cursor)
            gaps.push_back({cursor, r.location - cursor});
        // A range lying inside an earlier one must not move the cursor back, or finished bytes
        // would be listed again.
        cursor = std::max(cursor, r.location + r.length);
    }
    if (cursor < fileSize)
        gaps.push_back({cursor, fileSize - cursor});

    std::vector<LongRange> kept;
    for (LongRange gap : gaps) {
        // A running stream is already filling this gap, so the next block stays with it. With a
        // block of 4096, a gap of 20000 at 10000 becomes 15904 at 14096; one of 8192 or less is
        // left to the stream whole.
        if (std::find(positions.begin(), positions.end(), gap.location) != positions.end()) {
            if (gap.length <= 2 * blockSize)
                continue;
            gap.location += blockSize;
            gap.length -= blockSize;
        }
        kept.push_back(gap);
    }
    return kept;
}

StreamPlan PlanStreams(const std::vector<LongRange>& gaps,
                       const std::vector<StreamProgress>& running, std::int64_t blockSize,
                       int freeSlots, float speed) {
    StreamPlan plan;
    if (gaps.empty() || freeSlots <= 0)
        return plan;

    // The stream whose look-ahead ends where a gap begins serves that gap.
    std::vector<std::optional<std::size_t>> server(gaps.size());
    std::vector<int> counts(gaps.size(), 0);
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        for (std::size_t s = 0; s < running.size(); ++s) {
            if (running[s].Position() + blockSize == gaps[i].location) {
                server[i] = s;
                // The running stream counts towards the gap's share but takes no free slot.
                counts[i] = 1;
                break;
            }
        }
    }

    int planned = 0;
    if (gaps.front().length < kSmallFirstGap) {
        for (std::size_t i = 0; i < gaps.size() && planned < freeSlots; ++i) {
            if (counts[i] == 0) {
                counts[i] = 1;
                ++planned;
            }
        }
    } else {
        while (planned < freeSlots) {
            std::int64_t best = 0;
            std::optional<std::size_t> chosen;
            for (std::size_t i = 0; i < gaps.size(); ++i) {
                // With gaps of 1000000 and 300000 bytes and one stream on the first, another there
                // leaves a smallest share of 500000, against 300000 on the second, so the first
                // wins. A tie goes to the earlier gap.
                const std::int64_t share = SmallestShare(gaps, counts, i);
                if (share > best) {
                    best = share;
                    chosen = i;
                }
            }
            if (!chosen) {
                plan.emptySet = true;
                break;
            }
            if (best < kSmallestUsefulShare || SpeedRuleStops(best, speed))
                break;
            ++counts[*chosen];
            ++planned;
        }
    }

    for (std::size_t i = 0; i < gaps.size(); ++i) {
        const int c = counts[i];
        if (c == 0)
            continue;
        const std::int64_t part = gaps[i].length / c;
        // The first part takes the rounding remainder, so the parts cover the gap exactly: 100
        // bytes over 3 streams become 34, 33 and 33.
        const std::int64_t first = gaps[i].length - (c - 1) * part;
        std::int64_t location = gaps[i].location;
        if (server[i]) {
            const StreamProgress& s = running[*server[i]];
            // The length counts from the range's old start, so it includes the bytes done and the
            // block held back from the gap. The index refers to `running`, which the caller must
            // keep in step with its streams.
            plan.extended.emplace_back(*server[i],
                                       LongRange{s.range.location, s.done + blockSize + first});
        } else {
            plan.fresh.push_back({location, first});
        }
        location += first;
        for (int k = 1; k < c; ++k, location += part)
            plan.fresh.push_back({location, part});
    }
    return plan;
}

bool MirrorFlag(const Mirror& mirror, std::string_view key) {
    return FindBoolean(mirror.attributes, key).value_or(false);
}

std::size_t CountRestartableMirrors(const MirrorList& mirrors) {
    return static_cast<std::size_t>(
        std::count_if(mirrors.begin(), mirrors.end(), [](const Mirror& m) {
            return !MirrorFlag(m, kMirrorNoRestartsKey) && !MirrorFlag(m, kMirrorFatalErrorKey);
        }));
}

std::size_t CountLiveMirrors(const MirrorList& mirrors) {
    return static_cast<std::size_t>(
        std::count_if(mirrors.begin(), mirrors.end(),
                      [](const Mirror& m) { return !MirrorFlag(m, kMirrorFatalErrorKey); }));
}

// The count check also covers an empty list, and without it the loop could run forever. Drawing
// again, rather than stepping to the next index, avoids favouring the mirror after a flagged one.
std::optional<std::size_t> ChooseRandomMirror(const MirrorList& mirrors,
                                              const std::function<long()>& random) {
    if (CountRestartableMirrors(mirrors) == 0)
        return std::nullopt;
    for (;;) {
        const auto index = static_cast<std::size_t>(random()) % mirrors.size();
        const Mirror& m = mirrors[index];
        if (!MirrorFlag(m, kMirrorNoRestartsKey) && !MirrorFlag(m, kMirrorFatalErrorKey))
            return index;
    }
}

}  // namespace zl
