#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zl {

// The state of an MD5 digest (RFC 1321), owned by the caller.
struct MD5Context {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bits processed, low word first
    std::uint8_t buffer[64];
};

using MD5Digest = std::array<std::uint8_t, 16>;

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const void* bytes, std::size_t length);
// Writes the digest and clears the context.
void MD5Final(MD5Digest& digest, MD5Context& context);

// The digest of `bytes` in one call.
MD5Digest MD5Of(std::string_view bytes);

}  // namespace zl
