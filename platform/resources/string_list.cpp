/*
 * Packs strings into a counted list of length-prefixed Mac OS Roman strings, and unpacks such a
 * list by stepping from one length byte to the next.
 */
#include "platform/resources/string_list.h"

#include <algorithm>
#include <cstdint>

#include "platform/resources/mac_roman.h"

namespace zl {

namespace {

constexpr std::size_t kMaxPascalLength = 255;

}  // namespace

Bytes MakeStringList(const std::vector<std::string>& strings) {
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(strings.size(), 0xFFFF));
    Bytes out{static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = MacRomanFromUtf8(strings[i]);
        // Cut after the conversion, where a character takes one byte, so the cut cannot split a
        // character and the size fits the length byte.
        text.resize(std::min(text.size(), kMaxPascalLength));
        out.push_back(static_cast<std::uint8_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    }
    return out;
}

std::vector<std::string> ReadStringList(const Bytes& resource) {
    std::vector<std::string> strings;
    if (resource.size() < 2) {
        return strings;
    }
    const std::size_t count = static_cast<std::size_t>(resource[0]) << 8 | resource[1];
    std::size_t at = 2;
    for (std::size_t i = 0; i < count && at < resource.size(); ++i) {
        const std::size_t length = resource[at];
        // The loop condition keeps at below the size, so the subtraction cannot wrap. In the bytes
        // 0 2 1 'A' 5 'B' the second string claims 5 bytes with 1 left, so only "A" is returned.
        if (length > resource.size() - at - 1) {
            break;
        }
        const auto begin = resource.begin() + static_cast<std::ptrdiff_t>(at + 1);
        strings.push_back(
            Utf8FromMacRoman(std::string(begin, begin + static_cast<std::ptrdiff_t>(length))));
        at += 1 + length;
    }
    return strings;
}

}  // namespace zl
