/*
 * Puts plug-in handlers into the extended data of map entries and takes them out again.
 * AddPluginFileMapping gives matching entries an 'msft' block or appends a new entry;
 * RestorePluginHandlers finds the blocks that name our plug-in and resets their entries from the
 * one a file of that extension maps to. Both change bytes in memory, and
 * RestoreStoredPluginHandlers wraps the second in the file's access check, read and write. Entry
 * offsets hold only until bytes are inserted.
 */
#include "platform/internetconfig/plugin_mappings.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/internetconfig/map_entries.h"
#include "platform/internetconfig/mapping_store.h"

namespace zl::ic {

namespace {

constexpr std::size_t kBlockHeaderLength = 8;
// 2 + 2 + 32 + 4 bytes. After the 8-byte header the name starts at offset 12 and the flags at 44.
constexpr std::size_t kXtraLength = 40;  // version, handler, Str31, flags
constexpr std::size_t kHandlerOffset = kBlockHeaderLength + 2;
constexpr std::size_t kNameOffset = kBlockHeaderLength + 4;
constexpr std::size_t kLongestName = 31;
constexpr std::uint16_t kMsftVersion = 2;
constexpr std::uint32_t kMsftFlags = 1;

// The offset in the mapping of the entry's first 'msft' block with a whole record; none when
// the walk meets another end first.
std::optional<std::size_t> FindMsftBlock(const Bytes& mapping, const MapEntryView& entry) {
    const std::size_t end = entry.offset + entry.totalLength;
    std::size_t at = entry.offset + entry.extendedOffset;
    while (at + kBlockHeaderLength <= end) {
        const std::size_t length = ReadU32(mapping, at + 4);
        // A length below 8 could stall the walk, and one past the entry's end would lead into the
        // next entry. The loop test keeps `at` below `end`, so the subtraction cannot wrap.
        if (length < kBlockHeaderLength || length > end - at) {
            return std::nullopt;
        }
        if (ReadU32(mapping, at) == kMsftBlockType) {
            // The first block of this type decides: when it is too short, later ones are not
            // looked at.
            return length >= kBlockHeaderLength + kXtraLength ? std::optional(at) : std::nullopt;
        }
        at += length;
    }
    return std::nullopt;
}

// Letter case counts here, unlike in MapFilename, so ".PDF" and ".pdf" are different entries.
bool Matches(const MapEntryView& entry, std::string_view key, std::string_view mimeType) {
    return entry.extension == key && entry.mimeType == mimeType;
}

// Gives one matching entry the block; false when it cannot grow.
bool ClaimEntry(Bytes& mapping, const MapEntryView& entry, const Bytes& block) {
    const std::size_t extendedLength = entry.totalLength - entry.extendedOffset;
    if (extendedLength >= kMsftBlockLength) {
        const std::size_t data = entry.offset + entry.extendedOffset + kBlockHeaderLength;
        std::copy(block.begin() + kBlockHeaderLength, block.end(),
                  mapping.begin() + static_cast<std::ptrdiff_t>(data));
        return true;
    }
    if (entry.totalLength + kMsftBlockLength > 0xFFFF) {
        return false;
    }
    const std::size_t end = entry.offset + entry.totalLength;
    // Goes after the extended data already there. The length field lies before this point, so its
    // offset still holds for the write below.
    mapping.insert(mapping.begin() + static_cast<std::ptrdiff_t>(end), block.begin(), block.end());
    WriteU16(mapping, entry.offset,
             static_cast<std::uint16_t>(entry.totalLength + kMsftBlockLength));
    return true;
}

}  // namespace

Bytes MakeMsftBlock(std::string_view pluginName) {
    Bytes block(kMsftBlockLength, 0);
    WriteU32(block, 0, kMsftBlockType);
    WriteU32(block, 4, kMsftBlockLength);
    WriteU16(block, kBlockHeaderLength, kMsftVersion);
    WriteU16(block, kHandlerOffset, kPluginHandler);
    // At most 30 bytes are taken, because the stored length counts one zero byte after the name: 5
    // letters are stored with length 6. The block starts zeroed, so that byte is already in place.
    const std::string_view name = pluginName.substr(0, kLongestName - 1);
    block[kNameOffset] = static_cast<std::uint8_t>(name.size() + 1);
    std::copy(name.begin(), name.end(), block.begin() + kNameOffset + 1);
    WriteU32(block, kNameOffset + 32, kMsftFlags);
    return block;
}

void AddPluginFileMapping(Bytes& mapping, std::string_view extension, std::string_view mimeType,
                          std::string_view pluginName) {
    const std::string key = "." + std::string(extension);
    const Bytes block = MakeMsftBlock(pluginName);
    bool matched = false;
    std::vector<MapEntryView> entries = ListMapEntries(mapping);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!Matches(entries[index], key, mimeType)) {
            continue;
        }
        // Set even when the entry cannot grow, so no second entry for the same pair is appended.
        matched = true;
        // A claim in place leaves the size and the offsets as they were. After a growth the order
        // of entries is unchanged, so `index` still means the same one in the new list.
        const std::size_t sizeBefore = mapping.size();
        ClaimEntry(mapping, entries[index], block);
        if (mapping.size() != sizeBefore) {
            entries = ListMapEntries(mapping);  // the entries after a grown one moved
        }
    }
    if (matched) {
        return;
    }
    // The end of the last readable entry, or 0 when there is none. With entries up to 120 in 130
    // bytes, the new one starts at 120.
    const std::size_t end =
        entries.empty() ? 0 : entries.back().offset + entries.back().totalLength;
    NewMapEntry fresh;
    fresh.extension = key;
    fresh.mimeType = std::string(mimeType);
    fresh.entryName = std::string(mimeType);
    fresh.extendedData = block;
    // When no entry can be built, the mapping stays as it was, tail included.
    if (const std::optional<Bytes> entry = MakeMapEntry(fresh)) {
        // A damaged tail that no entry reaches is replaced, never written after.
        mapping.resize(end);
        mapping.insert(mapping.end(), entry->begin(), entry->end());
    }
}

bool NamesOurBrowserPlugin(std::string_view storedName) {
    for (const std::string_view name : {kBrowserPluginMappingName, kOlderPluginMappingName}) {
        // Takes the name alone or with one more byte, since MakeMsftBlock counts the closing zero
        // in the length. The test for empty keeps size() - 1 from wrapping.
        if (storedName == name ||
            (!storedName.empty() && storedName.substr(0, storedName.size() - 1) == name)) {
            return true;
        }
    }
    return false;
}

void RestorePluginHandlers(Bytes& mapping) {
    // One listing serves the whole walk, because the writes below replace fields in place and move
    // no entry.
    const std::vector<MapEntryView> entries = ListMapEntries(mapping);
    for (const MapEntryView& entry : entries) {
        const std::optional<std::size_t> block = FindMsftBlock(mapping, entry);
        if (!block) {
            continue;
        }
        const std::size_t nameLength = mapping[*block + kNameOffset];
        // A longer name would run past its 32-byte field, so the block is left alone.
        if (nameLength > kLongestName) {
            continue;
        }
        const std::string_view name(
            reinterpret_cast<const char*>(mapping.data() + *block + kNameOffset + 1), nameLength);
        if (!NamesOurBrowserPlugin(name)) {
            continue;
        }
        // Any name with this ending would do. The one picked is the first of the longest matches,
        // which may be this very entry.
        const std::optional<std::size_t> picked = MapFilename(entries, "hello." + entry.extension);
        if (!picked) {
            continue;
        }
        // Read now: an entry restored earlier in this walk may be the one picked.
        const std::size_t helper = entries[*picked].offset;
        const std::uint32_t flags = ReadU32(mapping, helper + kFlagsOffset);
        const std::uint32_t postCreator = ReadU32(mapping, helper + kPostCreatorOffset);
        // The handler follows the picked entry's flags, and those flags are copied as well, so the
        // two agree.
        WriteU16(mapping, *block + kHandlerOffset,
                 (flags & kMapPostFlag) ? kPostProcessHandler : kPlainHandler);
        WriteU32(mapping, entry.offset + kFlagsOffset, flags);
        WriteU32(mapping, entry.offset + kPostCreatorOffset, postCreator);
    }
}

OSStatus RestoreStoredPluginHandlers() {
    Bytes mapping;
    // Checked before the read, so without write access nothing is read or changed.
    if (const OSStatus access = BeginReadWriteAccess(); access != noErr) {
        return access;
    }
    if (const OSStatus read = ReadMapping(mapping); read != noErr) {
        return read;
    }
    // Kept for comparison, so the file is written only when some byte changed.
    const Bytes before = mapping;
    RestorePluginHandlers(mapping);
    return mapping == before ? noErr : WriteMapping(mapping);
}

}  // namespace zl::ic
