#pragma once

#include <optional>
#include <string>

#include "platform/values/value.h"

namespace zl {

// Text fields of rows that may be absent (a cell the user left empty), as key-value coding
// hands them over.
inline Value OptionalString(const std::optional<std::string>& text) {
    return text ? Value::String(*text) : Value();
}

inline std::optional<std::string> StringOrNone(const Value& value) {
    const std::string* text = value.AsString();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace zl
