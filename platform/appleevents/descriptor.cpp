/*
 * Builds typed values as big-endian bytes or item lists and converts between types. The factory
 * functions fix the byte layout, AsInteger reads it back, and the narrower number coercions as
 * well as AsBoolean and AsText build on it, so sign and range rules lie in one place. CoerceTo
 * picks the matching accessor and wraps its result in a new descriptor. A list of one item
 * converts like that item, while longer or empty lists convert to no single value. A failed
 * conversion gives nullopt, not a default.
 */
#include "platform/appleevents/descriptor.h"

#include <charconv>
#include <limits>

namespace zl {

namespace {

// Fills from the end, low byte first: BigEndian(258, 4) gives 00 00 01 02. Bits above size bytes
// are dropped.
std::string BigEndian(std::uint64_t value, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[size - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Knows no sign: FF FE gives 65534, and AsInteger's cast to int16_t turns that into -2.
std::uint64_t FromBigEndian(const std::string& bytes) {
    std::uint64_t value = 0;
    for (unsigned char byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

// Range check before narrowing: 70000 gives none for int16_t, and -1 none for uint32_t.
template <typename T>
std::optional<T> InRange(std::optional<std::int64_t> value) {
    if (!value || *value < std::numeric_limits<T>::min() ||
        *value > std::numeric_limits<T>::max()) {
        return std::nullopt;
    }
    return static_cast<T>(*value);
}

// The whole text must be a number: from_chars accepts -5 but neither a leading plus nor a leading
// space, and the end check refuses 12a.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The decoder refuses a value whose length differs from this, which is what lets AsInteger read
// the bytes without checking their number.
std::optional<std::size_t> FixedDescriptorSize(DescType type) {
    switch (type) {
        case typeMagnitude:
        case typeSInt32:
            return 4;
        case typeSInt16:
            return 2;
        case typeSInt64:
            return 8;
        case typeBoolean:
            return 1;
        case typeNull:
            return 0;
        default:
            return std::nullopt;
    }
}

Descriptor Descriptor::Text(std::string_view utf8) {
    return Descriptor(typeChar, std::string(utf8));
}

Descriptor Descriptor::Magnitude(std::uint32_t value) {
    return Descriptor(typeMagnitude, BigEndian(value, 4));
}

Descriptor Descriptor::Short(std::int16_t value) {
    return Descriptor(typeSInt16, BigEndian(static_cast<std::uint16_t>(value), 2));
}

Descriptor Descriptor::Long(std::int32_t value) {
    return Descriptor(typeSInt32, BigEndian(static_cast<std::uint32_t>(value), 4));
}

Descriptor Descriptor::Comp(std::int64_t value) {
    return Descriptor(typeSInt64, BigEndian(static_cast<std::uint64_t>(value), 8));
}

Descriptor Descriptor::Boolean(bool value) {
    return Descriptor(typeBoolean, std::string(1, value ? '\1' : '\0'));
}

// Stores the path as given; making it absolute is up to the caller.
Descriptor Descriptor::File(const std::filesystem::path& path) {
    return Descriptor(typeFSRef, path.string());
}

Descriptor Descriptor::List(std::vector<Descriptor> items) {
    Descriptor list(typeAEList, {});
    list.items_ = std::move(items);
    return list;
}

Descriptor Descriptor::Raw(DescType type, std::string bytes) {
    return Descriptor(type, std::move(bytes));
}

std::optional<std::int64_t> Descriptor::AsInteger() const {
    switch (type_) {
        case typeMagnitude:
            return static_cast<std::int64_t>(FromBigEndian(bytes_));
        case typeSInt16:
            return static_cast<std::int16_t>(FromBigEndian(bytes_));
        case typeSInt32:
            return static_cast<std::int32_t>(FromBigEndian(bytes_));
        case typeSInt64:
            return static_cast<std::int64_t>(FromBigEndian(bytes_));
        case typeBoolean:
            // Content other than a single zero byte counts as true.
            return bytes_ != std::string(1, '\0') ? 1 : 0;
        case typeChar:
            return ParseDecimal(bytes_);
        case typeAEList:
            return items_.size() == 1 ? items_[0].AsInteger() : std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<std::uint32_t> Descriptor::AsMagnitude() const {
    return InRange<std::uint32_t>(AsInteger());
}

std::optional<std::int32_t> Descriptor::AsLong() const {
    return InRange<std::int32_t>(AsInteger());
}

std::optional<std::int16_t> Descriptor::AsShort() const {
    return InRange<std::int16_t>(AsInteger());
}

// The words must match exactly; other text goes through AsInteger, so 1 and 0 work and 2 or yes
// gives none.
std::optional<bool> Descriptor::AsBoolean() const {
    if (type_ == typeChar) {
        if (bytes_ == "true") {
            return true;
        }
        if (bytes_ == "false") {
            return false;
        }
    }
    const auto value = AsInteger();
    if (!value || (*value != 0 && *value != 1)) {
        return std::nullopt;
    }
    return *value == 1;
}

std::optional<std::string> Descriptor::AsText() const {
    switch (type_) {
        case typeChar:
        case typeFSRef:
            return bytes_;
        case typeBoolean:
            // The dereference holds because AsInteger gives 0 or 1 for a boolean, whatever its
            // bytes.
            return std::string(*AsBoolean() ? "true" : "false");
        case typeAEList:
            return items_.size() == 1 ? items_[0].AsText() : std::nullopt;
        default:
            if (const auto value = AsInteger()) {
                return std::to_string(*value);
            }
            return std::nullopt;
    }
}

std::optional<std::filesystem::path> Descriptor::AsFile() const {
    if ((type_ == typeFSRef || type_ == typeChar) && !bytes_.empty()) {
        return std::filesystem::path(bytes_);
    }
    if (type_ == typeAEList && items_.size() == 1) {
        return items_[0].AsFile();
    }
    return std::nullopt;
}

// A null value also becomes a list of one, so callers that want nothing for it must test IsNull,
// as DirectParameterLines does.
std::vector<Descriptor> Descriptor::AsList() const {
    if (type_ == typeAEList) {
        return items_;
    }
    return {*this};
}

// The same type returns a copy, even one unknown to the switch; otherwise an unknown target, or
// null, gives none. A text 12 becomes the 'long' 00 00 00 0C, while a 'magn' of 70000 has no
// 'shor' form.
std::optional<Descriptor> Descriptor::CoerceTo(DescType type) const {
    if (type == type_) {
        return *this;
    }
    switch (type) {
        case typeChar:
            if (auto text = AsText()) {
                return Text(*text);
            }
            return std::nullopt;
        case typeMagnitude:
            if (auto value = AsMagnitude()) {
                return Magnitude(*value);
            }
            return std::nullopt;
        case typeSInt32:
            if (auto value = AsLong()) {
                return Long(*value);
            }
            return std::nullopt;
        case typeSInt16:
            if (auto value = AsShort()) {
                return Short(*value);
            }
            return std::nullopt;
        case typeSInt64:
            if (auto value = AsInteger()) {
                return Comp(*value);
            }
            return std::nullopt;
        case typeBoolean:
            if (auto value = AsBoolean()) {
                return Boolean(*value);
            }
            return std::nullopt;
        case typeFSRef:
            if (auto path = AsFile()) {
                return File(*path);
            }
            return std::nullopt;
        case typeAEList:
            return List(AsList());
        default:
            return std::nullopt;
    }
}

}  // namespace zl
