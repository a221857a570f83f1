#pragma once

#include <string>
#include <vector>

#include "platform/runtime/four_char_code.h"
#include "platform/values/value.h"

namespace zl {

inline constexpr FourCharCode kStringListResourceType = FourCC("STR#");

// A 'STR#' resource: a big-endian 16-bit count, then that many Pascal strings end to end. The
// strings are UTF-8 in memory and Mac OS Roman in the resource; one longer than 255 bytes is cut
// after 255.
Bytes MakeStringList(const std::vector<std::string>& strings);
// The strings of a 'STR#'; a list whose bytes end early gives the strings that are whole.
std::vector<std::string> ReadStringList(const Bytes& resource);

}  // namespace zl
