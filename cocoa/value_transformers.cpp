/*
 * Converts between stored values and the values shown in windows, in both directions where editing
 * is allowed. Each transformer keeps no state, so one shared instance of each, registered by name,
 * can serve many bindings. Scaling down drops the remainder, so a value shown and stored back
 * unedited can shrink: 1536 bytes show as 1 and return as 1024.
 */
#include "cocoa/value_transformers.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "platform/gui/key_value.h"
#include "platform/gui/localized_strings.h"

namespace zl {

namespace {

// The platform's 32-bit integer arithmetic, which wraps.
std::int32_t Wrapped(std::int64_t value) {
    // The step through the unsigned type keeps the low 32 bits: 2147483648 becomes -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

Value BytesToKBytesTransformer::TransformedValue(const Value& value) const {
    return Value::Int32(gui::IntegerValueOf(value) / 1024);
}

Value BytesToKBytesTransformer::ReverseTransformedValue(const Value& value) const {
    // Multiplied in 64 bits before the cut to 32, because signed overflow in 32 bits would be
    // undefined.
    return Value::Int32(Wrapped(std::int64_t{gui::IntegerValueOf(value)} * 1024));
}

Value ConcatenateStringArrayTransformer::TransformedValue(const Value& value) const {
    std::vector<std::string> texts;
    // A value that is no array gives an empty text; items that are not texts are skipped.
    if (const Array* items = value.AsArray()) {
        for (const Value& item : *items) {
            if (const std::string* text = item.AsString()) {
                texts.push_back(*text);
            }
        }
    }
    // Stable, so texts that differ only in case keep their array order: b, A, a gives Aab.
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return gui::CompareCaseInsensitive(a, b) < 0;
    });
    std::string joined;
    for (const std::string& text : texts) {
        joined += text;
    }
    return Value::String(std::move(joined));
}

Value SecondsToMinutesTransformer::TransformedValue(const Value& value) const {
    return Value::Int32(gui::IntegerValueOf(value) / 60);
}

Value SecondsToMinutesTransformer::ReverseTransformedValue(const Value& value) const {
    return Value::Int32(Wrapped(std::int64_t{gui::IntegerValueOf(value)} * 60));
}

Value ByteUnitsTransformer::TransformedValue(const Value& value) const {
    float bytes = 0;
    // None counts as zero and shows as 0.0 bytes.
    if (!value.IsNone()) {
        const auto real = value.AsReal();
        if (!real) {
            return Value();
        }
        bytes = static_cast<float>(*real);
    }
    static constexpr std::array<std::pair<float, const char*>, 4> kUnits = {{
        {1024.0f, "KB"},
        {1048576.0f, "MB"},
        {1073741824.0f, "GB"},
        {1099511627776.0f, "TB"},
    }};
    float shown = bytes;
    const char* unit = "bytes";
    // The sizes rise and the loop runs to its end, so the largest size reached wins: 1048576
    // matches KB, then MB, and shows as 1.0 MB.
    for (const auto& [size, name] : kUnits) {
        if (bytes >= size) {
            shown = bytes / size;
            unit = name;
        }
    }
    return Value::String(
        gui::FormatString("%.1f %@", {static_cast<double>(shown), gui::LocalizedString(unit)}));
}

Value PortNumberTransformer::TransformedValue(const Value& value) const {
    const std::int64_t stored = gui::IntegerValueOf(value);
    // Adding 65536 undoes the sign: -25536 becomes 40000. Values outside -32768 to -1 are returned
    // unconverted.
    return stored < 0 && stored >= -32768 ? Value::Int32(static_cast<std::int32_t>(stored + 65536))
                                          : value;
}

void RegisterCocoaValueTransformers() {
    gui::SetValueTransformer("PortNumberTransformer", std::make_shared<PortNumberTransformer>());
    gui::SetValueTransformer("ByteUnitsTransformer", std::make_shared<ByteUnitsTransformer>());
    gui::SetValueTransformer("SecondsToMinutesTransformer",
                             std::make_shared<SecondsToMinutesTransformer>());
    gui::SetValueTransformer("bytesToKbytes", std::make_shared<BytesToKBytesTransformer>());
    gui::SetValueTransformer("EditableCopyTransformer",
                             std::make_shared<EditableCopyTransformer>());
    gui::SetValueTransformer("ConcatenateStringArrayTransformer",
                             std::make_shared<ConcatenateStringArrayTransformer>());
}

}  // namespace zl
