#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

enum class PropertyListFormat { Xml, Binary };

// Nesting deeper than this is refused as corrupt, so hostile input cannot exhaust the stack.
inline constexpr int kMaxPropertyListDepth = 512;
// Larger inputs are refused before parsing.
inline constexpr std::size_t kMaxPropertyListBytes = 256u << 20;

// Parses an XML or binary property list (the format is detected). On failure `out` is left
// unchanged, `why` (when given) says what was wrong, and the result is
// kCFPropertyListReadCorruptError. A UID (keyed archives) reads as the dictionary {"CF$UID": n}.
OSStatus ParsePropertyList(std::string_view bytes, Value& out, std::string* why = nullptr);

// Writes `value` in the given format. Archived objects and "none" cannot be written (paramErr);
// "none" entries of dictionaries and arrays are left out. {"CF$UID": n} is written as a UID.
OSStatus SerializePropertyList(const Value& value, PropertyListFormat format, std::string& out);

// Reads a whole file and parses it; fnfErr when it does not exist.
OSStatus ReadPropertyListFile(const std::filesystem::path& file, Value& out,
                              std::string* why = nullptr);

// Serialises and replaces the file atomically.
OSStatus WritePropertyListFile(const std::filesystem::path& file, const Value& value,
                               PropertyListFormat format = PropertyListFormat::Xml);

}  // namespace zl
