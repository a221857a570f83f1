/*
 * Removes Unicode white space from UTF-8 text, at the ends or throughout, by walking the code
 * points once and copying byte ranges of the input.
 */
#include "cocoa/whitespace.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace zl {

namespace {

// Calls visit(isWhitespace, start, end) for each code point of `text`.
template <typename Visit>
void ForEachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative code point for malformed bytes; these count as text, which is
        // why they survive.
        visit(c >= 0 && u_isUWhiteSpace(c), static_cast<std::size_t>(start),
              static_cast<std::size_t>(i));
    }
}

}  // namespace

std::string TrimWhitespace(std::string_view text) {
    // The bounds start crossed, so a text of nothing but white space stays crossed and gives an
    // empty result. For " a b " they end at 1 and 4, which keeps the inner space.
    std::size_t first = text.size();
    std::size_t last = 0;
    ForEachCodePoint(text, [&](bool whitespace, std::size_t start, std::size_t end) {
        if (!whitespace) {
            first = std::min(first, start);
            last = end;
        }
    });
    return first < last ? std::string(text.substr(first, last - first)) : std::string();
}

std::string DeleteWhitespace(std::string_view text) {
    std::string out;
    ForEachCodePoint(text, [&](bool whitespace, std::size_t start, std::size_t end) {
        if (!whitespace) {
            out.append(text.substr(start, end - start));
        }
    });
    return out;
}

}  // namespace zl
