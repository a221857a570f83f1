#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

// Keyed archives in the layout of the system's keyed archiver ("$archiver", "$top" {"root"},
// "$objects" with "$null" first), so that archives keep their class names and coder keys.
// Archived objects are `Value::Object`; their scalar keys (numbers, Booleans, bytes) are written
// inline, strings, dates and collections by reference. Arrays, dictionaries, strings, data and
// dates read back as plain values; any other class reads back as an archived object.

// Decoding a hostile archive stops after this many values (shared references are expanded).
inline constexpr std::size_t kMaxArchiveValues = 100'000;

// The archive of `root` as a property list (serialise it as binary or XML).
OSStatus EncodeKeyedArchive(const Value& root, Value& archive);

// The root object of an archive; kCFPropertyListReadCorruptError for a damaged archive (bad
// references, cycles, too deep, too large), with `why` set when given.
OSStatus DecodeKeyedArchive(const Value& archive, Value& root, std::string* why = nullptr);

// Binary archive files, replaced atomically.
OSStatus WriteKeyedArchiveFile(const std::filesystem::path& file, const Value& root);
OSStatus ReadKeyedArchiveFile(const std::filesystem::path& file, Value& root,
                              std::string* why = nullptr);

}  // namespace zl
