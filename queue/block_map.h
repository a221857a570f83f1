#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/transfer_speed.h"
#include "platform/runtime/result_codes.h"
#include "queue/mirror_list.h"

namespace zl {

// The finished byte ranges of a download, sorted by location, never overlapping or touching
// (an empty range may stand at a stream's start until a neighbour reaches it).
using BlockMap = LongRangeArray;

// The file beside the data file that keeps the block map between runs.
inline constexpr std::string_view kBlockStateFileName = "download Info";

// The name of a download's data file in its ".partial" folder. It is the download's name,
// except that a name that could be taken for the state file's (case aside, for volumes that
// fold it), or such a name already followed by the extra suffix, gets one suffix more; so the
// two files never share a name and the download's name can always be read back.
std::string PartialDataFileName(std::string_view name);
// The download's name for a data file so named (the inverse of PartialDataFileName).
std::string NameOfPartialDataFile(std::string_view fileName);

// Merges one finished piece (a stream's {range location, done}) into the map.
void AddFinishedRange(const LongRange& piece, BlockMap& map);

std::int64_t SumRangeLengths(const BlockMap& map);

// One "%lld,%lld\n" line per range, in map order.
std::string FormatBlockState(const BlockMap& map);
// Lines that do not hold two numbers, or hold a negative one, are dropped; the rest is merged
// through AddFinishedRange and clipped to `dataLength` (a range beyond it was never written).
BlockMap ParseBlockState(std::string_view text, std::int64_t dataLength);

// Reads "download Info"; a file that cannot be read gives an empty map. `dataLength` as above.
BlockMap ReadBlockStateFile(const std::filesystem::path& file, std::int64_t dataLength);
// Flushes the data file first (so the map never claims bytes the disk does not hold), then
// replaces the state file atomically. `dataFd` may be -1 when there is nothing to flush.
OSStatus WriteBlockStateFile(const std::filesystem::path& file, const BlockMap& map, int dataFd);
// The same, with each mirror's validators after the ranges: the version the ranges belong to
// travels with them. Readers of ranges only skip those lines.
OSStatus WriteBlockStateFile(const std::filesystem::path& file, const BlockMap& map,
                             const MirrorList& mirrors, int dataFd);

// Makes every byte written to the data file so far durable (fdatasync).
OSStatus FlushDataFile(int dataFd);
using DataFileFlush = std::function<OSStatus(int dataFd)>;
// The state file's text: the ranges, then each mirror's validators.
std::string FormatBlockStateFile(const BlockMap& map, const MirrorList& mirrors);
// What WriteBlockStateFile does with text formatted beforehand, flushing through `flush`.
OSStatus WriteBlockStateText(const std::filesystem::path& file, std::string_view text, int dataFd,
                             const DataFileFlush& flush = FlushDataFile);

// One line per validator ("dateString", "ETag") of each mirror, by its place in the list.
std::string FormatMirrorValidators(const MirrorList& mirrors);
// Gives each mirror the validators saved for its place; a mirror without saved validators keeps
// its own.
void ApplyMirrorValidators(std::string_view text, MirrorList& mirrors);
void ReadMirrorValidators(const std::filesystem::path& file, MirrorList& mirrors);

// The last ten progress samples of one download, newest first.
class ProgressSampler {
  public:
    static constexpr int kSamples = 10;
    static constexpr int kAveraged = 5;

    // Records `total` finished bytes at `now` (seconds) and returns the speed in KB/s: the
    // mean of the newest five estimates. A total that fell (a restart from byte 0) starts over.
    float AddSample(std::int64_t total, double now);
    int Count() const { return count_; }

  private:
    std::array<std::int64_t, kSamples> totals_{};
    std::array<double, kSamples> times_{};
    std::array<float, kSamples> slopes_{};
    int count_ = 0;
};

}  // namespace zl
