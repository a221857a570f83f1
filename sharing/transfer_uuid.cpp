/*
 * Makes, reads and writes the 16-byte identities of uploads. Parse accepts hexadecimal digits in
 * either case and ToString writes upper case, so passing text through both gives one spelling per
 * identity. That lets the strings serve as keys that are compared byte for byte.
 */
#include "sharing/transfer_uuid.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace zl {
namespace {

constexpr std::size_t kUUIDTextLength = 36;

// The groups of 8-4-4-4-12 digits put dashes at 8, 8 + 1 + 4 = 13, 18 and 23.
bool IsDashPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

TransferUUID TransferUUID::Make() {
    std::array<std::uint8_t, 16> bytes{};
    // A transfer that cannot get an identity of its own must not share one with another.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::abort();
    }
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
    // variant, 10: 0xAB turns into 0x4B in the first and 0xFF into 0xBF in the second.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return TransferUUID(bytes);
}

std::optional<TransferUUID> TransferUUID::Parse(std::string_view text) {
    if (text.size() != kUUIDTextLength) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsDashPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = HexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // The first digit of a pair is shifted up by the second: "68" gives 0x06, then 0x68. The
        // 36 characters less 4 dashes leave 32 digits, so the index ends at 15.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
        ++nibble;
    }
    return TransferUUID(bytes);
}

std::string TransferUUID::ToString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kUUIDTextLength);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Counted in bytes, not characters: 4 bytes are the first 8 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kDigits[bytes_[i] >> 4]);
        text.push_back(kDigits[bytes_[i] & 0x0F]);
    }
    return text;
}

std::optional<std::string> CanonicalUUIDString(std::string_view text) {
    const std::optional<TransferUUID> uuid = TransferUUID::Parse(text);
    return uuid ? std::optional<std::string>(uuid->ToString()) : std::nullopt;
}

}  // namespace zl
