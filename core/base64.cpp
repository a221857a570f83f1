/*
 * Packs bytes three at a time into a 24-bit group written as four 6-bit digits, and reads such
 * groups back, with no state kept between calls. Decoding has no error result, so a caller that
 * must refuse malformed text has to check it first.
 */
#include "core/base64.h"

#include <cstdint>

namespace zl {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint32_t ValueOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<std::uint32_t>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<std::uint32_t>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    return c == '/' ? 63 : 0;
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // Missing bytes count as zero, which keeps the digits left-aligned: the single byte
            // 0x4D gives the group 0x4D0000, digits 19 and 16, and the text "TQ==".
            group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0);
        }
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        out.push_back(n > 2 ? kAlphabet[group & 0x3F] : '=');
    }
    return out;
}

std::string DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            group = (group << 6) | ValueOf(text[i + k]);
        }
        // "=" has already gone into the group as zero bits, so only the byte count depends on it:
        // "TQ==" gives n = 1 and just the top byte, 0x4D, is written.
        const std::size_t n = text[i + 2] == '=' ? 1 : (text[i + 3] == '=' ? 2 : 3);
        for (std::size_t k = 0; k < n; ++k) {
            out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
        }
    }
    return out;
}

}  // namespace zl
