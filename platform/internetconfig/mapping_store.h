#pragma once

// Internet Config has no Linux counterpart that anything reads, so its "Mapping" preference is
// kept as its own file beside the preferences, byte for byte as Internet Config holds it.

#include <filesystem>

#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl::ic {

inline constexpr const char* kMappingFileName = "Mapping";

// "Mapping" in the preferences folder.
std::filesystem::path MappingFile();

// Read-write access: the folder exists (made when missing) and may be written; the status
// otherwise.
OSStatus BeginReadWriteAccess();

// The mapping's bytes; a missing file reads as no entries.
OSStatus ReadMapping(Bytes& mapping);
// Replaces the file atomically.
OSStatus WriteMapping(const Bytes& mapping);

}  // namespace zl::ic
