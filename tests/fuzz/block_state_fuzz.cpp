// "download Info" files left by an earlier run (or by anyone who can write the folder). Input:
// a control byte that picks the data file's length and a piece to add, then the file's text.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <string>

#include "queue/block_map.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::BlockMap;
using zl::LongRange;

// Parses the text into a map, checks the map's shape, and compares its byte total with a count
// made one line at a time. The map must then survive formatting and a trip through a scratch file,
// and last a piece is added to a copy of it. The control byte picks one of these lengths by its
// remainder, so lengths 0 and 1 and the top of the 64-bit range each answer to 32 of its 256
// values.
constexpr std::array<std::int64_t, 8> kDataLengths = {0,
                                                      1,
                                                      10,
                                                      1000,
                                                      65536,
                                                      std::int64_t{1} << 40,
                                                      std::numeric_limits<std::int64_t>::max() - 1,
                                                      std::numeric_limits<std::int64_t>::max()};

std::int64_t EndOf(const LongRange& r) {
    return r.location + r.length;
}

bool Covers(const BlockMap& map, const LongRange& r) {
    // An empty range holds no byte, so it counts as covered even by an empty map.
    if (r.length == 0) {
        return true;
    }
    return std::any_of(map.begin(), map.end(), [&](const LongRange& m) {
        // One range must hold the whole of r; that is enough because touching ranges are merged:
        // 0-10 and 10-20 have to be stored as 0-20.
        return m.location <= r.location && EndOf(r) <= EndOf(m);
    });
}

// Sorted, apart (touching ranges are one), inside the data file.
void CheckWellFormed(const BlockMap& map, std::int64_t dataLength) {
    for (std::size_t i = 0; i < map.size(); ++i) {
        FUZZ_CHECK(map[i].location >= 0 && map[i].length >= 0);
        // Subtracting cannot overflow once location is known to be non-negative, while location +
        // length could near the 64-bit maximum. Passing this also makes EndOf usable on the range.
        FUZZ_CHECK(map[i].length <= dataLength - map[i].location);
        if (i > 0) {
            FUZZ_CHECK(EndOf(map[i - 1]) < map[i].location);
        }
    }
}

// The bytes the lines claim, each line read alone; counted with a sweep of its own.
std::int64_t ClaimedBytes(std::string_view text, std::int64_t dataLength, const BlockMap& map) {
    std::vector<LongRange> claims;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const BlockMap one = zl::ParseBlockState(text.substr(0, newline), dataLength);
        FUZZ_CHECK(one.size() <= 1);
        for (const LongRange& r : one) {
            FUZZ_CHECK(Covers(map, r));  // nothing finished is forgotten
            claims.push_back(r);
        }
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    std::sort(claims.begin(), claims.end(),
              [](const LongRange& a, const LongRange& b) { return a.location < b.location; });
    std::int64_t total = 0;
    std::int64_t reached = 0;
    for (const LongRange& r : claims) {
        // Counts only what lies past the bytes already reached: 0-10 and then 5-15 add 10 and 5,
        // not 20.
        const std::int64_t from = std::max(reached, r.location);
        if (EndOf(r) > from) {
            total += EndOf(r) - from;
        }
        // A claim may end inside an earlier one, so the mark must not move back: after 0-10 and
        // 2-4 it stays at 10.
        reached = std::max(reached, EndOf(r));
    }
    return total;
}

std::filesystem::path ScratchFile() {
    // tmpfs when there is one: the file is synced at every write.
    const std::filesystem::path shm = "/dev/shm";
    const auto folder =
        std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    return folder / ("zl-fuzz-block-state-" + std::to_string(::getpid()));
}

void CheckAddingAPiece(const BlockMap& map, std::int64_t dataLength, std::uint8_t control) {
    const std::int64_t step = std::max<std::int64_t>(1, dataLength / 16);
    // The low four bits give the start and the high four the length, both in steps: at length 1000
    // a step is 62, so 0x32 means start 124, length 186.
    LongRange piece{(control & 0x0F) * step, (control >> 4) * step};
    if (piece.location > dataLength) {
        return;
    }
    piece.length = std::min(piece.length, dataLength - piece.location);
    BlockMap grown = map;
    zl::AddFinishedRange(piece, grown);
    CheckWellFormed(grown, dataLength);
    FUZZ_CHECK(Covers(grown, piece));
    for (const LongRange& r : map) {
        FUZZ_CHECK(Covers(grown, r));
    }
    const std::int64_t before = zl::SumRangeLengths(map);
    const std::int64_t after = zl::SumRangeLengths(grown);
    // Bytes of the piece that were already finished add nothing, so the total may grow by less
    // than its length.
    FUZZ_CHECK(after >= before && after - before <= piece.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::uint8_t control = input.TakeByte();
    const std::int64_t dataLength = kDataLengths[control % kDataLengths.size()];
    const std::string_view text = input.Rest();

    const BlockMap map = zl::ParseBlockState(text, dataLength);
    CheckWellFormed(map, dataLength);
    FUZZ_CHECK(zl::SumRangeLengths(map) == ClaimedBytes(text, dataLength, map));

    FUZZ_CHECK(zl::ParseBlockState(zl::FormatBlockState(map), dataLength) == map);
    const std::filesystem::path file = ScratchFile();
    FUZZ_CHECK(zl::WriteBlockStateFile(file, map, -1) == zl::noErr);
    FUZZ_CHECK(zl::ReadBlockStateFile(file, dataLength) == map);
    std::filesystem::remove(file);

    // The low bits of control already chose the length; adding the text's size keeps the piece
    // from being tied to it. Control 3 with 10 bytes of text gives 121, or 0x79.
    CheckAddingAPiece(map, dataLength, static_cast<std::uint8_t>(control * 37 + text.size()));
    return 0;
}
