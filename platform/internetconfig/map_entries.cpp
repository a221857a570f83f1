/*
 * Turns the mapping's bytes into entry views and builds the bytes of new entries. ListMapEntries
 * walks the entries by their stated lengths and copies out their fields, with offsets that let a
 * caller patch the bytes in place; MapFilename then chooses among those views. The Read and Write
 * helpers check no bounds, so lengths are tested before they are used. A view's offset goes stale
 * once bytes are inserted before its entry.
 */
#include "platform/internetconfig/map_entries.h"

#include <algorithm>
#include <array>

namespace zl::ic {

namespace {

constexpr std::size_t kStringCount = 5;
constexpr std::size_t kLongestTotalLength = 0xFFFF;

// Only A to Z change, whatever the locale; bytes above 127 are compared as they are.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
    if (end.size() > text.size()) {
        return false;
    }
    // The size test above keeps this start from falling before the text.
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

// Reads the five strings from `at`; false when one runs past `end`.
bool ReadStrings(const Bytes& bytes, std::size_t& at, std::size_t end,
                 std::array<std::string, kStringCount>& out) {
    for (std::string& text : out) {
        // The first test makes sure the length byte itself is inside. With `end` 30 and `at` 27, a
        // length of 2 just fits (27 + 1 + 2) and 3 does not.
        if (at >= end || at + 1 + bytes[at] > end) {
            return false;
        }
        const std::size_t length = bytes[at];
        text.assign(reinterpret_cast<const char*>(bytes.data() + at + 1), length);
        at += 1 + length;
    }
    return true;
}

// The length goes into one byte, so the text may have at most 255; MakeMapEntry checks that first.
void AppendPascal(Bytes& out, std::string_view text) {
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::uint16_t ReadU16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t ReadU32(const Bytes& bytes, std::size_t at) {
    // Widened before the shift, because a byte of 0x80 or more moved up by 24 as an int would
    // reach the sign bit.
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

void WriteU16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void WriteU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

std::vector<MapEntryView> ListMapEntries(const Bytes& mapping) {
    std::vector<MapEntryView> entries;
    std::size_t offset = 0;
    while (offset + kFixedEntryLength <= mapping.size()) {
        MapEntryView entry;
        entry.offset = offset;
        entry.totalLength = ReadU16(mapping, offset);
        const std::size_t fixedLength = ReadU16(mapping, offset + 2);
        const std::size_t end = offset + entry.totalLength;
        // The fields below sit at offsets within the first 22 bytes, so a shorter fixed part is
        // refused. A total no smaller than the fixed part also means each round moves forward.
        if (fixedLength < kFixedEntryLength || entry.totalLength < fixedLength ||
            end > mapping.size()) {
            break;
        }
        entry.fileType = ReadU32(mapping, offset + 6);
        entry.creator = ReadU32(mapping, offset + 10);
        entry.postCreator = ReadU32(mapping, offset + kPostCreatorOffset);
        entry.flags = ReadU32(mapping, offset + kFlagsOffset);
        // Starts after the stated fixed length, so a fixed part longer than 22 bytes is skipped
        // whole.
        std::size_t at = offset + fixedLength;
        std::array<std::string, kStringCount> strings;
        if (!ReadStrings(mapping, at, end, strings)) {
            break;
        }
        entry.extension = std::move(strings[0]);
        entry.creatorAppName = std::move(strings[1]);
        entry.postAppName = std::move(strings[2]);
        entry.mimeType = std::move(strings[3]);
        entry.entryName = std::move(strings[4]);
        // `at` now stands just past the fifth string; the result equals totalLength when there is
        // no extended data.
        entry.extendedOffset = at - offset;
        entries.push_back(std::move(entry));
        offset = end;
    }
    return entries;
}

std::optional<Bytes> MakeMapEntry(const NewMapEntry& entry) {
    for (const std::string* text : {&entry.extension, &entry.mimeType, &entry.entryName}) {
        if (text->size() > 255) {
            return std::nullopt;
        }
    }
    Bytes out(kFixedEntryLength, 0);
    WriteU16(out, 2, kFixedEntryLength);
    WriteU32(out, 6, entry.fileType);
    WriteU32(out, 10, entry.creator);
    WriteU32(out, kPostCreatorOffset, entry.postCreator);
    WriteU32(out, kFlagsOffset, entry.flags);
    AppendPascal(out, entry.extension);
    AppendPascal(out, "");
    AppendPascal(out, "");
    AppendPascal(out, entry.mimeType);
    AppendPascal(out, entry.entryName);
    out.insert(out.end(), entry.extendedData.begin(), entry.extendedData.end());
    if (out.size() > kLongestTotalLength) {
        return std::nullopt;
    }
    // Written last, when the size is known and has been found to fit 16 bits.
    WriteU16(out, 0, static_cast<std::uint16_t>(out.size()));
    return out;
}

std::optional<std::size_t> MapFilename(const std::vector<MapEntryView>& entries,
                                       std::string_view fileName) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& extension = entries[i].extension;
        // An empty extension would end every name, so it is passed over.
        if (extension.empty() || !EndsWithIgnoringCase(fileName, extension)) {
            continue;
        }
        // With ".gz" and ".tar.gz" listed, "a.tar.gz" gets ".tar.gz". The strict comparison keeps
        // the earlier of two equal lengths.
        if (!best || extension.size() > entries[*best].extension.size()) {
            best = i;
        }
    }
    return best;
}

}  // namespace zl::ic
