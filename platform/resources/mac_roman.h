#pragma once

#include <string>
#include <string_view>

namespace zl {

// The Mac OS Roman encoding of classic resources. A character it cannot hold, or a byte that is
// not valid UTF-8, becomes "A", as the resource writers of the design did.
std::string MacRomanFromUtf8(std::string_view utf8);
std::string Utf8FromMacRoman(std::string_view macRoman);

}  // namespace zl
