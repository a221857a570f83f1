#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zl {

// A four-character code: event classes, parameter keys, command IDs, signatures.
using FourCharCode = std::uint32_t;

// Built from exactly four bytes, most significant first, as the Mac spelled them.
consteval FourCharCode FourCC(const char (&s)[5]) {
    return (static_cast<FourCharCode>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<FourCharCode>(static_cast<unsigned char>(s[3]));
}

// Run-time form, for codes read from outside (a command line, a wire).
// Returns false unless the text is exactly four bytes.
bool ParseFourCC(std::string_view text, FourCharCode& out);

// The four bytes as text, for logs and tests.
std::string FourCCToString(FourCharCode code);

}  // namespace zl
