#pragma once

// Internet Config's "Mapping" preference: map entries end to end, each a 22-byte fixed part
// (total length, fixed length, version, file type, creator, post-processing creator, flags;
// big-endian), five Pascal strings (extension with its dot, creator application, post-processing
// application, MIME type, entry name) and, up to the total length, extended-data blocks of
// {type, length of the whole block, data}. Strings stay the bytes they are (Mac OS Roman).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/four_char_code.h"
#include "platform/values/value.h"

namespace zl::ic {

inline constexpr std::size_t kFixedEntryLength = 22;
inline constexpr std::uint32_t kMapBinaryFlag = 0x1;
inline constexpr std::uint32_t kMapDataForkFlag = 0x4;
inline constexpr std::uint32_t kMapPostFlag = 0x8;
inline constexpr FourCharCode kUnknownType = FourCC("????");
// Byte offsets inside an entry.
inline constexpr std::size_t kPostCreatorOffset = 14;
inline constexpr std::size_t kFlagsOffset = 18;

// One entry as found in the mapping's bytes.
struct MapEntryView {
    std::size_t offset = 0;  // of the entry in the mapping
    std::size_t totalLength = 0;
    std::size_t extendedOffset = 0;  // of the extended data, from the entry's start
    FourCharCode fileType = 0;
    FourCharCode creator = 0;
    FourCharCode postCreator = 0;
    std::uint32_t flags = 0;
    std::string extension;
    std::string creatorAppName;
    std::string postAppName;
    std::string mimeType;
    std::string entryName;
};

// The entries in order. The walk stops at the first entry whose lengths do not fit, so a
// damaged tail is never read past.
std::vector<MapEntryView> ListMapEntries(const Bytes& mapping);

struct NewMapEntry {
    std::string extension;  // with its dot
    std::string mimeType;
    std::string entryName;
    FourCharCode fileType = kUnknownType;
    FourCharCode creator = kUnknownType;
    FourCharCode postCreator = kUnknownType;
    std::uint32_t flags = kMapBinaryFlag | kMapDataForkFlag;
    Bytes extendedData;
};
// The entry's bytes (version 0, empty application names); none when it would not fit the
// 16-bit total length or a string is longer than 255 bytes.
std::optional<Bytes> MakeMapEntry(const NewMapEntry& entry);

// The entry Internet Config picks for a file name: the longest extension that ends the name,
// letter case ignored, the first of equals; none when no extension does.
std::optional<std::size_t> MapFilename(const std::vector<MapEntryView>& entries,
                                       std::string_view fileName);

// Big-endian access to the mapping's bytes; the caller keeps inside them.
std::uint16_t ReadU16(const Bytes& bytes, std::size_t at);
std::uint32_t ReadU32(const Bytes& bytes, std::size_t at);
void WriteU16(Bytes& bytes, std::size_t at, std::uint16_t value);
void WriteU32(Bytes& bytes, std::size_t at, std::uint32_t value);

}  // namespace zl::ic
