#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zl {

// The identity of one upload: 16 bytes, written in the canonical form of 36 characters with
// upper-case hexadecimal digits ("68753A44-4D6F-1226-9C60-0050E4C00067"). Store paths and table
// keys are always made from a parsed value, never from the text a peer sent.
class TransferUUID {
  public:
    // A new random (version 4) identity.
    static TransferUUID Make();
    // Either case is read; anything but the 8-4-4-4-12 form is refused.
    static std::optional<TransferUUID> Parse(std::string_view text);
    // The 16 bytes in the UUID's own order.
    static TransferUUID FromBytes(const std::array<std::uint8_t, 16>& bytes) {
        return TransferUUID(bytes);
    }
    const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }

    std::string ToString() const;
    bool operator==(const TransferUUID&) const = default;

  private:
    explicit TransferUUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 16> bytes_{};
};

// The canonical form of `text` when it is a UUID; none otherwise.
std::optional<std::string> CanonicalUUIDString(std::string_view text);

}  // namespace zl
