#pragma once

#include <algorithm>
#include <cmath>

#include "platform/values/value.h"

namespace zl::fuzz {

bool SameValue(const Value& a, const Value& b);

inline bool SameEntries(const Dictionary& a, const Dictionary& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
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
            return std::equal(a.AsArray()->begin(), a.AsArray()->end(), b.AsArray()->begin(),
                              b.AsArray()->end(), SameValue);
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
