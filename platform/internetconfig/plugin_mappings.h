#pragma once

// The browser plug-in's claim on a map entry: an 'msft' extended-data block (the record
// tPrefMgr_FileMapXtra {version, handler, plug-in name as Str31, flags} behind its 8-byte
// header, 2 bytes of padding after it) whose handler 2 hands the type to the named plug-in.

#include <cstdint>
#include <string_view>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl::ic {

inline constexpr FourCharCode kMsftBlockType = FourCC("msft");
inline constexpr std::size_t kMsftBlockLength = 50;
inline constexpr std::uint16_t kPluginHandler = 2;
// What a restored entry's handler becomes: the helper application posts-processes, or not.
inline constexpr std::uint16_t kPostProcessHandler = 3;
inline constexpr std::uint16_t kPlainHandler = 4;

inline constexpr std::string_view kBrowserPluginMappingName = "Zephlow Browser Plugin";
// The name an earlier plug-in wrote.
inline constexpr std::string_view kOlderPluginMappingName = "Davivuru plugin";

// The 50-byte block naming the plug-in: version 2, handler 2, the name followed by one NUL
// that its length byte counts, flags 1. Names longer than 30 bytes are cut.
Bytes MakeMsftBlock(std::string_view pluginName);

// Gives the entries for ".<extension>" with exactly this MIME type the plug-in's block: over
// the data of their first extended-data block when they have 50 bytes of extended data, else
// appended. With no such entry a new one is appended (flags binary and data fork, '????'
// types, the MIME type as its name).
void AddPluginFileMapping(Bytes& mapping, std::string_view extension, std::string_view mimeType,
                          std::string_view pluginName = kBrowserPluginMappingName);

// One of the two names, as stored, or with one extra last character (the NUL the set-up
// counts).
bool NamesOurBrowserPlugin(std::string_view storedName);

// Gives back each entry whose first 'msft' block names our plug-in: its handler becomes 3 when
// the entry Internet Config picks for "hello.<extension>" post-processes, else 4, and that
// entry's flags and post-processing creator are copied into it. Entries with no such pick,
// another plug-in's block or a name longer than 31 bytes are left alone.
void RestorePluginHandlers(Bytes& mapping);

// RestorePluginHandlers on the stored mapping, written back only when it changed; the status of
// the access, the read or the write that failed.
OSStatus RestoreStoredPluginHandlers();

}  // namespace zl::ic
