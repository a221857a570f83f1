/*
 * Carries changes of model values to their observers, and holds the rules by which values are
 * validated, compared and converted. Each observable owns a shared list of observations, while a
 * token has only a weak reference to the list and the id of its entry, so either of them may be
 * destroyed first. Text comparison folds case one code point at a time, and CompareValues uses it
 * when asked to ignore case.
 */
#include "platform/gui/key_value.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

namespace zl::gui {

// Ids only grow, so the order of the map is the order in which the observations began. Id 0 is
// never given out and marks a token without an observation.
struct KeyValueObservable::Observers {
    struct Entry {
        std::string key;
        std::shared_ptr<KeyObserver> observer;
    };
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Entry> entries;
};

ObservationToken::ObservationToken(std::weak_ptr<void> list, std::uint64_t id)
    : list_(std::move(list)), id_(id) {}

ObservationToken& ObservationToken::operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
        // The observation held so far ends before the new one is taken over; otherwise its entry
        // would stay in the list with no token left to erase it.
        Reset();
        list_ = std::move(other.list_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ObservationToken::~ObservationToken() {
    Reset();
}

void ObservationToken::Reset() {
    // The lock gives null once the observed object is gone, and there is nothing left to erase.
    // The cast relies on the list having come from Observe.
    if (auto list = std::static_pointer_cast<KeyValueObservable::Observers>(list_.lock())) {
        list->entries.erase(id_);
    }
    list_.reset();
    id_ = 0;
}

KeyValueObservable::KeyValueObservable() : observers_(std::make_shared<Observers>()) {}

ObservationToken KeyValueObservable::Observe(std::string key, KeyObserver observer) {
    const std::uint64_t id = observers_->nextId++;
    observers_->entries.emplace(
        id, Observers::Entry{std::move(key), std::make_shared<KeyObserver>(std::move(observer))});
    return ObservationToken(observers_, id);
}

void KeyValueObservable::DidChangeValue(std::string_view key, const Value& oldValue,
                                        const Value& newValue) const {
    // An observer may end observations or start new ones while it runs.
    std::vector<std::shared_ptr<KeyObserver>> called;
    // Gathered first and called afterwards, with shared pointers that keep each function alive
    // even if its entry is erased meanwhile. An observer whose observation ends during the round
    // is still called in it; one added during the round waits for the next change.
    for (const auto& [id, entry] : observers_->entries) {
        if (entry.key.empty() || entry.key == key) {
            called.push_back(entry.observer);
        }
    }
    for (const auto& observer : called) {
        (*observer)(key, oldValue, newValue);
    }
}

std::optional<ValidationError> KeyValueCoding::ValidateValueForKey(std::string_view, Value&) const {
    return std::nullopt;
}

std::optional<ValidationError> SetValidatedValue(KeyValueCoding& object, std::string_view key,
                                                 Value proposed) {
    if (std::optional<ValidationError> error = object.ValidateValueForKey(key, proposed)) {
        return error;
    }
    object.SetValueForKey(key, std::move(proposed));
    return std::nullopt;
}

ValidationError RowValidationError(std::string localizedDescription) {
    return {"com.quarnel", 0, std::move(localizedDescription)};
}

int CompareCaseInsensitive(std::string_view a, std::string_view b) {
    const auto* x = reinterpret_cast<const std::uint8_t*>(a.data());
    const auto* y = reinterpret_cast<const std::uint8_t*>(b.data());
    const auto xLength = static_cast<std::int32_t>(a.size());
    const auto yLength = static_cast<std::int32_t>(b.size());
    std::int32_t i = 0;
    std::int32_t j = 0;
    while (i < xLength && j < yLength) {
        UChar32 c = 0;
        UChar32 d = 0;
        // Each U8_NEXT moves its index past a whole code point, so i and j can differ while the
        // texts still agree. One code point folds to one, so a sharp s does not equal "ss".
        U8_NEXT(x, i, xLength, c);
        U8_NEXT(y, j, yLength, d);
        c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        d = u_foldCase(d, U_FOLD_CASE_DEFAULT);
        if (c != d) {
            return c < d ? -1 : 1;
        }
    }
    // Here at least one text is used up, and the one with something left comes later: "abc"
    // against "AB" gives 1 - 0 = 1.
    return (i < xLength) - (j < yLength);
}

bool EqualsCaseInsensitive(std::string_view a, std::string_view b) {
    return CompareCaseInsensitive(a, b) == 0;
}

namespace {

int Sign(double d) {
    return (d > 0) - (d < 0);
}

std::optional<double> NumberOf(const Value& value) {
    if (value.Type() == ValueType::Boolean) {
        return *value.AsBoolean() ? 1.0 : 0.0;
    }
    return value.AsReal();
}

}  // namespace

int CompareValues(const Value& a, const Value& b, bool caseInsensitive) {
    if (a.IsNone() || b.IsNone()) {
        // None against a value gives 0 - 1 = -1, and two nones give 0.
        return static_cast<int>(!a.IsNone()) - static_cast<int>(!b.IsNone());
    }
    const std::string* x = a.AsString();
    const std::string* y = b.AsString();
    if (x && y) {
        return caseInsensitive ? CompareCaseInsensitive(*x, *y) : Sign(x->compare(*y));
    }
    const std::optional<double> m = NumberOf(a);
    const std::optional<double> n = NumberOf(b);
    if (m && n) {
        // Integers are compared as integers, since doubles cannot tell all neighbours beyond 2^53
        // apart.
        if (a.Type() == ValueType::Integer && b.Type() == ValueType::Integer) {
            return (*a.AsInteger() > *b.AsInteger()) - (*a.AsInteger() < *b.AsInteger());
        }
        return Sign(*m - *n);
    }
    // Numbers before texts before anything else, so a mixed column still has one order.
    auto rank = [](bool number, bool text) { return number ? 0 : text ? 1 : 2; };
    // A number against a text gives 0 - 1 = -1; two values that are neither give 0 and count as
    // equal.
    return rank(m.has_value(), x) - rank(n.has_value(), y);
}

std::int32_t IntegerValueOf(const Value& value) {
    switch (value.Type()) {
        case ValueType::Boolean:
            return *value.AsBoolean() ? 1 : 0;
        // 4294967297, which is 2^32 + 1, wraps to 1.
        case ValueType::Integer:
        case ValueType::Real:
            // Truncated toward zero and wrapped to 32 bits, as a C conversion does.
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(value.AsInteger().value_or(0)));
        default:
            break;
    }
    if (const std::string* text = value.AsString()) {
        const char* begin = text->c_str();
        // Parsing stops at the first character that is no digit, so "12abc" gives 12 and "abc"
        // gives 0. Numbers too large for long long come back as its limits, which are then cut to
        // 32 bits.
        const long long parsed = std::strtoll(begin, nullptr, 10);
        constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
        constexpr long long kMin = std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(parsed > kMax ? kMax : parsed < kMin ? kMin : parsed);
    }
    return 0;
}

}  // namespace zl::gui
