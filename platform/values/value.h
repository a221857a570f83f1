#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
using Bytes = std::vector<std::uint8_t>;

// A property-list value: dictionary, array, string, integer (with the width it was made with),
// real, boolean, data or date, plus "none" for an absent value. Values copy deeply.
// An archived object (class name and coded keys) exists only inside keyed archives.
enum class ValueType {
    None,
    Boolean,
    Integer,
    Real,
    String,
    Data,
    Date,
    Array,
    Dictionary,
    Object
};

// The width a number was stored with; plist files do not record it, readers pick it by key.
enum class IntegerWidth { Int8, Int16, Int32, Int64 };

struct ArchivedObject;

class Value {
  public:
    Value() = default;
    Value(const Value& other);
    Value(Value&& other) noexcept = default;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept = default;
    ~Value();

    static Value Boolean(bool value);
    static Value Integer(std::int64_t value, IntegerWidth width = IntegerWidth::Int64);
    static Value Int16(std::int16_t value) { return Integer(value, IntegerWidth::Int16); }
    static Value Int32(std::int32_t value) { return Integer(value, IntegerWidth::Int32); }
    static Value Int64(std::int64_t value) { return Integer(value, IntegerWidth::Int64); }
    static Value Real(double value);
    static Value String(std::string value);
    static Value Data(Bytes value);
    // Seconds since 2001-01-01 00:00:00 UTC, the plist epoch.
    static Value Date(double secondsSince2001);
    static Value MakeArray(Array items = {});
    static Value StringArray(const std::vector<std::string>& items);
    static Value MakeDictionary(Dictionary entries = {});
    static Value Object(std::string className, Dictionary keys = {});

    ValueType Type() const { return type_; }
    bool IsNone() const { return type_ == ValueType::None; }

    // Typed reads: std::nullopt or nullptr when the value has another type.
    std::optional<bool> AsBoolean() const;
    std::optional<std::int64_t> AsInteger() const;
    IntegerWidth Width() const { return width_; }
    // A real, or an integer taken as a real.
    std::optional<double> AsReal() const;
    const std::string* AsString() const;
    const Bytes* AsData() const;
    std::optional<double> AsDate() const;
    const Array* AsArray() const;
    Array* AsMutableArray();
    const Dictionary* AsDictionary() const;
    Dictionary* AsMutableDictionary();
    const ArchivedObject* AsObject() const;

    // Dictionary lookup; nullptr when this is no dictionary or the key is missing.
    const Value* Find(std::string_view key) const;

    bool operator==(const Value& other) const;

  private:
    ValueType type_ = ValueType::None;
    IntegerWidth width_ = IntegerWidth::Int64;
    bool boolean_ = false;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string string_;
    Bytes data_;
    std::unique_ptr<Array> array_;
    std::unique_ptr<Dictionary> dictionary_;
    std::unique_ptr<ArchivedObject> object_;
};

// An object of a keyed archive: its class name and the keys its coder wrote.
struct ArchivedObject {
    std::string className;
    Dictionary keys;
    bool operator==(const ArchivedObject& other) const = default;
};

// Small helpers for reading typed entries of a dictionary.
std::optional<std::int64_t> FindInteger(const Dictionary& dict, std::string_view key);
std::optional<bool> FindBoolean(const Dictionary& dict, std::string_view key);
std::optional<double> FindReal(const Dictionary& dict, std::string_view key);
const std::string* FindString(const Dictionary& dict, std::string_view key);
const Dictionary* FindDictionary(const Dictionary& dict, std::string_view key);
const Array* FindArray(const Dictionary& dict, std::string_view key);
const Bytes* FindData(const Dictionary& dict, std::string_view key);

}  // namespace zl
