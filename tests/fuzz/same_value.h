#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "platform/values/value.h"

namespace zl::fuzz {

bool SameValue(const Value& a, const Value& b);

// "None" entries are absent: the writers leave them out.
template <typename Range, typename Same>
bool SameEntries(const Range& a, const Range& b, Same same) {
    auto isNone = [](const auto& entry) {
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, Value>) {
            return entry.IsNone();
        } else {
            return entry.second.IsNone();
        }
    };
    auto x = a.begin();
    auto y = b.begin();
    while (true) {
        x = std::find_if_not(x, a.end(), isNone);
        y = std::find_if_not(y, b.end(), isNone);
        if (x == a.end() || y == b.end()) {
            return x == a.end() && y == b.end();
        }
        if (!same(*x++, *y++)) {
            return false;
        }
    }
}

inline bool SameEntries(const Dictionary& a, const Dictionary& b) {
    return SameEntries(a, b, [](const auto& x, const auto& y) {
        return x.first == y.first && SameValue(x.second, y.second);
    });
}

// Equal, with NaN equal to itself, and dates to within a microsecond: the plist library hands
// dates out as whole microseconds, truncated, so a date may lose one on each pass.
inline bool SameValue(const Value& a, const Value& b) {
    if (a.Type() != b.Type()) {
        return false;
    }
    switch (a.Type()) {
        case ValueType::Real:
            return *a.AsReal() == *b.AsReal() ||
                   (std::isnan(*a.AsReal()) && std::isnan(*b.AsReal()));
        case ValueType::Date:
            return std::fabs(*a.AsDate() - *b.AsDate()) <= 1.5e-6;  // one, and rounding
        case ValueType::Array:
            return SameEntries(*a.AsArray(), *b.AsArray(), SameValue);
        case ValueType::Dictionary:
            return SameEntries(*a.AsDictionary(), *b.AsDictionary());
        case ValueType::Object:
            return a.AsObject()->className == b.AsObject()->className &&
                   SameEntries(a.AsObject()->keys, b.AsObject()->keys);
        default:
            return a == b;
    }
}

}  // namespace zl::fuzz
