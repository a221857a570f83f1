/*
 * Tracks which bytes of a download are finished, and keeps that record as text beside the data
 * file. Finished pieces and ranges read back from the file both go through AddFinishedRange, which
 * keeps the map sorted and merged. Saving formats ranges and mirror validators into one text,
 * flushes the data, then replaces the file. Reading parses that text separately for ranges and for
 * validators, each parser skipping the other's lines. The name helpers keep data file and state
 * file apart, and ProgressSampler turns running totals into a speed.
 */
#include "queue/block_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/files/atomic_file.h"
#include "platform/net/http_message.h"

namespace zl {

namespace {

// One past the last byte: {100, 50} ends at 150, so a range starting at 150 touches it.
std::int64_t EndOf(const LongRange& r) {
    return r.location + r.length;
}

// The smallest range covering both. It would also swallow a gap between them, so callers must
// first make sure that the two overlap or touch.
LongRange Union(const LongRange& a, const LongRange& b) {
    const std::int64_t begin = std::min(a.location, b.location);
    return {begin, std::max(EndOf(a), EndOf(b)) - begin};
}

// A decimal integer at `text[pos]`, as %lld reads it (leading blanks, optional sign).
bool ParseNumber(std::string_view text, std::size_t& pos, std::int64_t& out) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';
    const std::size_t first = pos;
    std::int64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const int digit = text[pos++] - '0';
        // Tested before multiplying, because signed overflow is undefined. A number too large for
        // 64 bits fails the line instead of wrapping.
        if (value > (INT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // Blanks or a sign without digits are not a number.
    if (pos == first)
        return false;
    out = negative ? -value : value;
    return true;
}

bool ParseLine(std::string_view line, LongRange& out) {
    std::size_t pos = 0;
    if (!ParseNumber(line, pos, out.location))
        return false;
    if (pos >= line.size() || line[pos] != ',')
        return false;
    ++pos;
    // Whatever follows the second number is ignored, so a line ending in a carriage return still
    // reads.
    return ParseNumber(line, pos, out.length);
}

constexpr std::string_view kDataFileSuffix = ".data";

// The state file's name followed by any number of data-file suffixes.
bool NeedsDataFileSuffix(std::string_view name) {
    if (name.size() < kBlockStateFileName.size() ||
        !net::EqualsIgnoringCase(name.substr(0, kBlockStateFileName.size()), kBlockStateFileName)) {
        return false;
    }
    std::string_view rest = name.substr(kBlockStateFileName.size());
    // Peels off whole suffixes: "download Info.data.data" passes, "download Info.dat" does not.
    while (!rest.empty()) {
        if (!net::EqualsIgnoringCase(rest.substr(0, kDataFileSuffix.size()), kDataFileSuffix)) {
            return false;
        }
        rest.remove_prefix(kDataFileSuffix.size());
    }
    return true;
}

// Starts with a letter, so ParseLine rejects such a line and range readers skip it.
constexpr std::string_view kValidatorLine = "validator ";
constexpr std::array<std::string_view, 2> kValidatorKeys = {kMirrorDateStringKey, kMirrorETagKey};

// An unreadable file gives the same empty text as an empty one; callers cannot tell them apart.
std::string ReadWholeText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "validator <mirror> <key> <value>"; false for any other line.
bool ParseValidatorLine(std::string_view line, std::size_t& mirror, std::string_view& key,
                        std::string_view& value) {
    if (!line.starts_with(kValidatorLine))
        return false;
    line.remove_prefix(kValidatorLine.size());
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), mirror);
    // The end test must come before `*end` is read, since the number may be the last thing in the
    // line.
    if (ec != std::errc() || end == line.data() + line.size() || *end != ' ')
        return false;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return false;
    key = line.substr(0, space);
    // The value is all the rest of the line, so dates keep their inner spaces.
    value = line.substr(space + 1);
    return std::find(kValidatorKeys.begin(), kValidatorKeys.end(), key) != kValidatorKeys.end();
}

}  // namespace

// "download Info" becomes "download Info.data", and "download Info.data" gets a second suffix.
// Without the latter, two different downloads would map to the same file name.
std::string PartialDataFileName(std::string_view name) {
    std::string file(name);
    if (NeedsDataFileSuffix(name)) {
        file += kDataFileSuffix;
    }
    return file;
}

std::string NameOfPartialDataFile(std::string_view fileName) {
    // The bare state file name also passes NeedsDataFileSuffix but has no suffix to remove, hence
    // the length test.
    if (fileName.size() > kBlockStateFileName.size() && NeedsDataFileSuffix(fileName)) {
        fileName.remove_suffix(kDataFileSuffix.size());
    }
    return std::string(fileName);
}

// Walks the sorted map once, absorbing each range that `r` overlaps or touches and carrying the
// grown `r` on. Adding {100, 100} to {0, 100}, {200, 100} first merges to {0, 200}, then to {0,
// 300}, and leaves one entry.
void AddFinishedRange(const LongRange& piece, BlockMap& map) {
    LongRange r = piece;
    auto it = map.begin();
    while (it != map.end()) {
        if (r.location < it->location) {
            // Strictly less means a real gap, so `r` belongs right here. Equal ends touch and are
            // merged instead.
            if (EndOf(r) < it->location) {
                map.insert(it, r);
                return;
            }
            r = Union(r, *it);
            it = map.erase(it);
        } else if (r.location <= EndOf(*it)) {
            // The piece lies wholly inside a known range, so the map stays as it is. This also
            // makes repeated pieces harmless.
            if (EndOf(r) <= EndOf(*it))
                return;
            r = Union(*it, r);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    // Reached when `r` lies behind every remaining range or has absorbed the last ones, and for an
    // empty map.
    map.push_back(r);
}

// Counts no byte twice, because the map's ranges never overlap.
std::int64_t SumRangeLengths(const BlockMap& map) {
    std::int64_t total = 0;
    for (const LongRange& r : map)
        total += r.length;
    return total;
}

std::string FormatBlockState(const BlockMap& map) {
    std::string text;
    // Two 64-bit numbers take at most 20 characters each; with comma, newline and terminator that
    // is 43.
    char line[48];
    for (const LongRange& r : map) {
        const int n =
            std::snprintf(line, sizeof line, "%" PRId64 ",%" PRId64 "\n", r.location, r.length);
        text.append(line, static_cast<std::size_t>(n));
    }
    return text;
}

BlockMap ParseBlockState(std::string_view text, std::int64_t dataLength) {
    BlockMap map;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // A last line without a newline is still read.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        LongRange r;
        if (!ParseLine(line, r) || r.location < 0 || r.length < 0)
            continue;
        // For a data length of 1000, "1200,50" is dropped and "900,300" is cut to {900, 100}.
        // Dropping first keeps the subtraction below from going negative.
        if (r.location > dataLength)
            continue;
        r.length = std::min(r.length, dataLength - r.location);
        AddFinishedRange(r, map);
    }
    return map;
}

BlockMap ReadBlockStateFile(const std::filesystem::path& file, std::int64_t dataLength) {
    return ParseBlockState(ReadWholeText(file), dataLength);
}

OSStatus WriteBlockStateFile(const std::filesystem::path& file, const BlockMap& map, int dataFd) {
    // With no mirrors given, the replaced file holds no validators.
    return WriteBlockStateFile(file, map, MirrorList{}, dataFd);
}

OSStatus WriteBlockStateFile(const std::filesystem::path& file, const BlockMap& map,
                             const MirrorList& mirrors, int dataFd) {
    return WriteBlockStateText(file, FormatBlockStateFile(map, mirrors), dataFd);
}

OSStatus FlushDataFile(int dataFd) {
    return ::fdatasync(dataFd) == 0 ? noErr : OSStatusFromErrno(errno);
}

std::string FormatBlockStateFile(const BlockMap& map, const MirrorList& mirrors) {
    return FormatBlockState(map) + FormatMirrorValidators(mirrors);
}

OSStatus WriteBlockStateText(const std::filesystem::path& file, std::string_view text, int dataFd,
                             const DataFileFlush& flush) {
    if (dataFd >= 0) {
        const OSStatus flushed = flush(dataFd);
        // On a failed flush the previous state file stays in place, so the new ranges are not
        // claimed.
        if (flushed != noErr)
            return flushed;
    }
    return WriteFileAtomically(file, text);
}

std::string FormatMirrorValidators(const MirrorList& mirrors) {
    std::string text;
    // The index is the only link between a line and its mirror, so the list must have the same
    // order when the validators are read back.
    for (std::size_t index = 0; index < mirrors.size(); ++index) {
        for (const std::string_view key : kValidatorKeys) {
            const std::string* value = FindString(mirrors[index].attributes, key);
            // A header value never holds a line break; one that does cannot be kept.
            if (!value || value->find_first_of("\r\n") != std::string::npos)
                continue;
            text.append(kValidatorLine).append(std::to_string(index)).append(" ");
            text.append(key).append(" ").append(*value).append("\n");
        }
    }
    return text;
}

void ApplyMirrorValidators(std::string_view text, MirrorList& mirrors) {
    // Everything is collected first and applied afterwards, because a mirror's two keys stand on
    // separate lines and a missing one matters.
    std::vector<Dictionary> saved(mirrors.size());
    std::vector<bool> seen(mirrors.size(), false);
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        std::size_t mirror = 0;
        std::string_view key;
        std::string_view value;
        // Indexes past the end of the list are ignored, as the file may have been saved with more
        // mirrors.
        if (!ParseValidatorLine(line, mirror, key, value) || mirror >= mirrors.size())
            continue;
        // If a key appears twice for one mirror, the later line wins.
        saved[mirror].insert_or_assign(std::string(key), Value::String(std::string(value)));
        seen[mirror] = true;
    }
    for (std::size_t index = 0; index < mirrors.size(); ++index) {
        if (!seen[index])
            continue;
        // The saved pair replaces the mirror's whole pair: a key the file lacks is stale too.
        for (const std::string_view key : kValidatorKeys) {
            const auto value = saved[index].find(key);
            if (value == saved[index].end())
                mirrors[index].attributes.erase(std::string(key));
            else
                mirrors[index].attributes.insert_or_assign(std::string(key), value->second);
        }
    }
}

void ReadMirrorValidators(const std::filesystem::path& file, MirrorList& mirrors) {
    ApplyMirrorValidators(ReadWholeText(file), mirrors);
}

float ProgressSampler::AddSample(std::int64_t total, double now) {
    // Each array shifts one place toward the end, dropping the oldest entry. Source and target
    // overlap, so the copy must run backward or the newest value would be smeared over the rest.
    std::copy_backward(totals_.begin(), totals_.end() - 1, totals_.end());
    std::copy_backward(times_.begin(), times_.end() - 1, times_.end());
    std::copy_backward(slopes_.begin(), slopes_.end() - 1, slopes_.end());
    count_ = std::min(count_ + 1, kSamples);
    totals_[0] = total;
    times_[0] = now;
    // After the shift, index 1 holds the previous total. Going back to a count of 1 leaves the old
    // samples in the arrays but out of every calculation.
    if (count_ > 1 && total < totals_[1])
        count_ = 1;
    slopes_[0] = EstimateTransferSpeed(times_.data(), totals_.data(), count_);
    // Until five samples exist the mean covers those there are: three estimates are divided by 3.
    // The count is at least 1 here, so the division is never by zero.
    const int k = std::min(count_, kAveraged);
    float sum = 0;
    for (int i = 0; i < k; ++i)
        sum += slopes_[i];
    return sum / static_cast<float>(k);
}

}  // namespace zl
