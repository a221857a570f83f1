#pragma once

#include <filesystem>
#include <functional>
#include <memory>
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

// Writes a property list whose root is a dictionary of arrays one item at a time: each item
// takes the library's form as it comes, so a large list never exists twice (as values and as
// the library's nodes). The arrays are written in the order they were added, where a
// dictionary value writes its keys sorted.
class PropertyListArrayWriter {
  public:
    PropertyListArrayWriter();
    // An empty array under `key`, after those added before.
    void AddArray(const std::string& key);
    // Appends to the array under `key` ("none" is left out); paramErr for an item that cannot
    // be written, as SerializePropertyList, or a key no array was added under.
    OSStatus Append(const std::string& key, const Value& item);
    OSStatus Serialize(PropertyListFormat format, std::string& out) const;

  private:
    std::unique_ptr<void, void (*)(void*)> root_;
};

// Reads a property list whose root is a dictionary of arrays, the writer's counterpart: the
// file is parsed into the library's form, and an item becomes a value only when its turn comes.
class PropertyListArrayReader {
  public:
    PropertyListArrayReader();
    // Reads and parses the file as ReadPropertyListFile does; a root that is no dictionary is
    // corrupt too. The file's bytes are gone before any value is made.
    OSStatus Read(const std::filesystem::path& file, std::string* why = nullptr);
    // Hands each item of the array under `key` to `each`, in order; false (and `why`) at the
    // first item that cannot be read, as ParsePropertyList would refuse it. Nothing is handed,
    // and the result is true, when there is no array under `key`.
    bool ForEach(const std::string& key, const std::function<void(Value&&)>& each,
                 std::string* why = nullptr) const;

  private:
    std::unique_ptr<void, void (*)(void*)> root_;
};

// Reads a whole file and parses it; fnfErr when it does not exist.
OSStatus ReadPropertyListFile(const std::filesystem::path& file, Value& out,
                              std::string* why = nullptr);

// Serialises and replaces the file atomically.
OSStatus WritePropertyListFile(const std::filesystem::path& file, const Value& value,
                               PropertyListFormat format = PropertyListFormat::Xml);

}  // namespace zl
