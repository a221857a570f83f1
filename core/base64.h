#pragma once

#include <string>
#include <string_view>

namespace zl {

// Base64 with the standard alphabet of RFC 4648, "=" padding and no line breaks.
std::string EncodeBase64(std::string_view bytes);

// Reads groups of four characters: one byte when the third is "=", two when only the fourth
// is, else three. A character outside the alphabet counts as 0 and a trailing group of fewer
// than four characters is ignored, as the peers that send it expect.
std::string DecodeBase64(std::string_view text);

}  // namespace zl
