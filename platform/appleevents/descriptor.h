#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/four_char_code.h"

namespace zl {

using DescType = FourCharCode;
using AEKeyword = FourCharCode;

inline constexpr DescType typeAEList = FourCC("list");
inline constexpr DescType typeChar = FourCC("TEXT");  // UTF-8, the system encoding here
inline constexpr DescType typeMagnitude = FourCC("magn");
inline constexpr DescType typeSInt16 = FourCC("shor");
inline constexpr DescType typeSInt32 = FourCC("long");
inline constexpr DescType typeSInt64 = FourCC("comp");
inline constexpr DescType typeBoolean = FourCC("bool");
inline constexpr DescType typeFSRef = FourCC("fsrf");  // an absolute path
inline constexpr DescType typeNull = FourCC("null");

// One value of an Apple event: a type and its bytes (numbers big-endian), or a list of values.
class Descriptor {
  public:
    Descriptor() = default;  // 'null'

    static Descriptor Text(std::string_view utf8);
    static Descriptor Magnitude(std::uint32_t value);
    static Descriptor Short(std::int16_t value);
    static Descriptor Long(std::int32_t value);
    static Descriptor Comp(std::int64_t value);
    static Descriptor Boolean(bool value);
    static Descriptor File(const std::filesystem::path& path);
    static Descriptor List(std::vector<Descriptor> items = {});
    // Any type with its raw bytes, as the wire carries it; checked by the decoder.
    static Descriptor Raw(DescType type, std::string bytes);

    DescType Type() const { return type_; }
    bool IsNull() const { return type_ == typeNull; }
    bool IsList() const { return type_ == typeAEList; }
    const std::string& Bytes() const { return bytes_; }
    const std::vector<Descriptor>& Items() const { return items_; }
    void Append(Descriptor item) { items_.push_back(std::move(item)); }

    // Coercions, as the handlers use them; none when the value does not convert.
    // Numbers become decimal text, booleans "true"/"false", a file its path.
    std::optional<std::string> AsText() const;
    // From any integer type, a boolean, or decimal text; none when out of range.
    std::optional<std::int64_t> AsInteger() const;
    std::optional<std::uint32_t> AsMagnitude() const;
    std::optional<std::int32_t> AsLong() const;
    std::optional<std::int16_t> AsShort() const;
    // From 'bool', an integer (0 or 1) or the text "true"/"false".
    std::optional<bool> AsBoolean() const;
    std::optional<std::filesystem::path> AsFile() const;
    // A list's items; any other single descriptor as a list of one.
    std::vector<Descriptor> AsList() const;
    // The coercion to `type`, or none.
    std::optional<Descriptor> CoerceTo(DescType type) const;

    bool operator==(const Descriptor&) const = default;

  private:
    Descriptor(DescType type, std::string bytes) : type_(type), bytes_(std::move(bytes)) {}

    DescType type_ = typeNull;
    std::string bytes_;
    std::vector<Descriptor> items_;
};

// The fixed size of a number or boolean type's bytes; none for types of any length.
std::optional<std::size_t> FixedDescriptorSize(DescType type);

}  // namespace zl
