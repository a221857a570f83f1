/*
 * Implements a tagged value whose type decides which of its fields counts. The factories set the
 * tag and its field together, and the typed reads hand the content back or answer with nothing
 * when the type does not fit. Containers and archived objects live on the heap behind unique
 * pointers, so a copy clones them down to the leaves. The free Find functions put a key lookup in
 * front of those typed reads.
 */
#include "platform/values/value.h"

#include <cmath>

namespace zl {

namespace {
template <typename T>
std::unique_ptr<T> Clone(const std::unique_ptr<T>& p) {
    return p ? std::make_unique<T>(*p) : nullptr;
}
}  // namespace

// Unique pointers cannot be copied, so the copy is spelled out member by member. A field added to
// the class must be added here too, or copies would silently get its default.
Value::Value(const Value& other)
    : type_(other.type_),
      width_(other.width_),
      boolean_(other.boolean_),
      integer_(other.integer_),
      real_(other.real_),
      string_(other.string_),
      data_(other.data_),
      array_(Clone(other.array_)),
      dictionary_(Clone(other.dictionary_)),
      object_(Clone(other.object_)) {}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The source may live inside this value, as when an array is replaced by one of its own
        // items. Copying first finishes with the source before the move frees the old content.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// ArchivedObject is completed only after Value in the header, so the destructor is defined here,
// where the unique pointer can delete it.
Value::~Value() = default;

Value Value::Boolean(bool value) {
    Value v;
    v.type_ = ValueType::Boolean;
    v.boolean_ = value;
    return v;
}

Value Value::Integer(std::int64_t value, IntegerWidth width) {
    Value v;
    v.type_ = ValueType::Integer;
    v.width_ = width;
    // The number is cut to the width and sign-extended back to 64 bits: 40000 as Int16 is stored
    // as 40000 - 65536 = -25536.
    switch (width) {
        case IntegerWidth::Int8:
            v.integer_ = static_cast<std::int8_t>(value);
            break;
        case IntegerWidth::Int16:
            v.integer_ = static_cast<std::int16_t>(value);
            break;
        case IntegerWidth::Int32:
            v.integer_ = static_cast<std::int32_t>(value);
            break;
        case IntegerWidth::Int64:
            v.integer_ = value;
            break;
    }
    return v;
}

Value Value::Real(double value) {
    Value v;
    v.type_ = ValueType::Real;
    v.real_ = value;
    return v;
}

Value Value::String(std::string value) {
    Value v;
    v.type_ = ValueType::String;
    v.string_ = std::move(value);
    return v;
}

Value Value::Data(Bytes value) {
    Value v;
    v.type_ = ValueType::Data;
    v.data_ = std::move(value);
    return v;
}

Value Value::Date(double secondsSince2001) {
    Value v;
    v.type_ = ValueType::Date;
    v.real_ = secondsSince2001;
    return v;
}

Value Value::MakeArray(Array items) {
    Value v;
    v.type_ = ValueType::Array;
    // Allocated even without items, so an empty array still gives AsArray a non-null pointer.
    v.array_ = std::make_unique<Array>(std::move(items));
    return v;
}

Value Value::StringArray(const std::vector<std::string>& items) {
    Array array;
    array.reserve(items.size());
    for (const std::string& item : items) {
        array.push_back(String(item));
    }
    return MakeArray(std::move(array));
}

Value Value::MakeDictionary(Dictionary entries) {
    Value v;
    v.type_ = ValueType::Dictionary;
    v.dictionary_ = std::make_unique<Dictionary>(std::move(entries));
    return v;
}

Value Value::Object(std::string className, Dictionary keys) {
    Value v;
    v.type_ = ValueType::Object;
    v.object_ =
        std::make_unique<ArchivedObject>(ArchivedObject{std::move(className), std::move(keys)});
    return v;
}

std::optional<bool> Value::AsBoolean() const {
    // Like the system's boolean preference reads, a number counts as true when not zero.
    if (type_ == ValueType::Boolean) {
        return boolean_;
    }
    if (type_ == ValueType::Integer) {
        return integer_ != 0;
    }
    return std::nullopt;
}

std::optional<std::int64_t> Value::AsInteger() const {
    if (type_ == ValueType::Integer) {
        return integer_;
    }
    // The cast truncates toward zero, so -2.7 gives -2. The bounds lie just inside the int64_t
    // range of about 9.22e18, beyond which the cast is undefined, as it is for a NaN.
    if (type_ == ValueType::Real && std::isfinite(real_) && real_ >= -9.2e18 && real_ <= 9.2e18) {
        return static_cast<std::int64_t>(real_);
    }
    return std::nullopt;
}

std::optional<double> Value::AsReal() const {
    if (type_ == ValueType::Real) {
        return real_;
    }
    if (type_ == ValueType::Integer) {
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(integer_);
    }
    return std::nullopt;
}

const std::string* Value::AsString() const {
    return type_ == ValueType::String ? &string_ : nullptr;
}

const Bytes* Value::AsData() const {
    return type_ == ValueType::Data ? &data_ : nullptr;
}

std::optional<double> Value::AsDate() const {
    if (type_ == ValueType::Date) {
        return real_;
    }
    return std::nullopt;
}

const Array* Value::AsArray() const {
    return array_.get();
}
Array* Value::AsMutableArray() {
    return array_.get();
}
const Dictionary* Value::AsDictionary() const {
    return dictionary_.get();
}
Dictionary* Value::AsMutableDictionary() {
    return dictionary_.get();
}
const ArchivedObject* Value::AsObject() const {
    return object_.get();
}

const Value* Value::Find(std::string_view key) const {
    if (!dictionary_) {
        return nullptr;
    }
    auto it = dictionary_->find(key);
    return it == dictionary_->end() ? nullptr : &it->second;
}

// Types are compared first, so integer 1 differs from real 1.0 although AsReal reads both as 1.
// The width is ignored: the same number made as Int16 and as Int64 is equal.
bool Value::operator==(const Value& other) const {
    if (type_ != other.type_) {
        return false;
    }
    switch (type_) {
        case ValueType::None:
            return true;
        case ValueType::Boolean:
            return boolean_ == other.boolean_;
        case ValueType::Integer:
            return integer_ == other.integer_;
        case ValueType::Real:
        case ValueType::Date:
            return real_ == other.real_;
        case ValueType::String:
            return string_ == other.string_;
        case ValueType::Data:
            return data_ == other.data_;
        case ValueType::Array:
            // A factory sets the pointer that belongs to the tag. A moved-from value keeps its tag
            // with a null pointer, so it must be given a new value before it is compared.
            return *array_ == *other.array_;
        case ValueType::Dictionary:
            return *dictionary_ == *other.dictionary_;
        case ValueType::Object:
            return *object_ == *other.object_;
    }
    return false;
}

namespace {
const Value* FindIn(const Dictionary& dict, std::string_view key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}
}  // namespace

// A missing key and an entry of an unsuitable type give the same empty answer; a caller that must
// tell them apart has to look up the entry itself.
std::optional<std::int64_t> FindInteger(const Dictionary& dict, std::string_view key) {
    const Value* v = FindIn(dict, key);
    return v ? v->AsInteger() : std::nullopt;
}

std::optional<bool> FindBoolean(const Dictionary& dict, std::string_view key) {
    const Value* v = FindIn(dict, key);
    return v ? v->AsBoolean() : std::nullopt;
}

std::optional<double> FindReal(const Dictionary& dict, std::string_view key) {
    const Value* v = FindIn(dict, key);
    return v ? v->AsReal() : std::nullopt;
}

// The pointer leads into the dictionary's own entry, so it lasts only until that entry is changed
// or removed. The same holds for the pointer helpers below.
const std::string* FindString(const Dictionary& dict, std::string_view key) {
    const Value* v = FindIn(dict, key);
    return v ? v->AsString() : nullptr;
}

const Dictionary* FindDictionary(const Dictionary& dict, std::string_view key) {
    const Value* v = FindIn(dict, key);
    return v ? v->AsDictionary() : nullptr;
}

const Array* FindArray(const Dictionary& dict, std::string_view key) {
    const Value* v = FindIn(dict, key);
    return v ? v->AsArray() : nullptr;
}

const Bytes* FindData(const Dictionary& dict, std::string_view key) {
    const Value* v = FindIn(dict, key);
    return v ? v->AsData() : nullptr;
}

}  // namespace zl
