/*
 * Converts between four bytes of text and a code holding the first byte in its top bits: "abcd" is
 * 0x61626364.
 */
#include "platform/runtime/four_char_code.h"

namespace zl {

bool ParseFourCC(std::string_view text, FourCharCode& out) {
    if (text.size() != 4) {
        return false;
    }
    out = 0;
    for (char c : text) {
        // Without the unsigned cast, a byte above 0x7F could sign-extend over the earlier ones.
        out = (out << 8) | static_cast<unsigned char>(c);
    }
    return true;
}

std::string FourCCToString(FourCharCode code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    }
    return s;
}

}  // namespace zl
