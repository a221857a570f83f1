#pragma once

// Key-value coding for the bindings kit: model objects answer values by key, tell observers
// of each change with the old and the new value, and validate a proposed value before a
// binding sets it. Qt-free, so models built on it test without a display.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/value.h"

namespace zl::gui {

// Why a proposed value was refused: the domain, code and localized message a binding shows.
struct ValidationError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
    bool operator==(const ValidationError&) const = default;
};

using KeyObserver =
    std::function<void(std::string_view key, const Value& oldValue, const Value& newValue)>;

// Ends one observation when destroyed; harmless after the observed object is gone.
class ObservationToken {
  public:
    ObservationToken() = default;
    ObservationToken(std::weak_ptr<void> list, std::uint64_t id);
    ObservationToken(ObservationToken&&) noexcept = default;
    ObservationToken& operator=(ObservationToken&& other) noexcept;
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;
    ~ObservationToken();

  private:
    void Reset();
    std::weak_ptr<void> list_;
    std::uint64_t id_ = 0;
};

class KeyValueObservable {
  public:
    KeyValueObservable();
    KeyValueObservable(const KeyValueObservable&) = delete;
    KeyValueObservable& operator=(const KeyValueObservable&) = delete;
    virtual ~KeyValueObservable() = default;

    // Observes one key; an empty key observes every key.
    [[nodiscard]] ObservationToken Observe(std::string key, KeyObserver observer);

  protected:
    // Tells the observers of `key` (and those of every key) that its value changed.
    void DidChangeValue(std::string_view key, const Value& oldValue, const Value& newValue) const;

  private:
    friend class ObservationToken;
    struct Observers;
    std::shared_ptr<Observers> observers_;
};

class KeyValueCoding : public KeyValueObservable {
  public:
    // None for a key the object does not hold.
    virtual Value ValueForKey(std::string_view key) const = 0;
    // Sets the value and tells the key's observers.
    virtual void SetValueForKey(std::string_view key, Value value) = 0;
    // The validation of a key: may replace the proposed value; an error refuses it.
    virtual std::optional<ValidationError> ValidateValueForKey(std::string_view key,
                                                               Value& proposed) const;
};

// What a binding does with an edit: validate, then set the (possibly replaced) value. A refused
// value is not set.
std::optional<ValidationError> SetValidatedValue(KeyValueCoding& object, std::string_view key,
                                                 Value proposed);

// The refusal of the application's row validators: domain "com.quarnel", code 0.
ValidationError RowValidationError(std::string localizedDescription);

// Unicode case-insensitive order of two UTF-8 texts (case folded per code point): <0, 0, >0.
int CompareCaseInsensitive(std::string_view a, std::string_view b);
bool EqualsCaseInsensitive(std::string_view a, std::string_view b);

// The order of two values for sorting: none first, then numbers (booleans as 0 and 1) by value
// and texts by bytes, or case-insensitively when asked.
int CompareValues(const Value& a, const Value& b, bool caseInsensitive = false);

// A value's 32-bit integer value as the platform's conversion gives it: numbers truncated
// toward zero (wrapping to 32 bits), booleans 1 or 0, a text's leading decimal number
// (saturating), 0 for anything else.
std::int32_t IntegerValueOf(const Value& value);

// For each object in order its value for `key`; an object without one adds `placeholder`, or
// nothing when `discardingNull`.
template <typename Objects>
Array ArrayWithObjectsForKey(const Objects& objects, std::string_view key,
                             bool discardingNull = false, const Value& placeholder = Value()) {
    Array out;
    for (const auto& object : objects) {
        Value value = object->ValueForKey(key);
        if (!value.IsNone()) {
            out.push_back(std::move(value));
        } else if (!discardingNull) {
            out.push_back(placeholder);
        }
    }
    return out;
}

}  // namespace zl::gui
