#pragma once

#include <string>
#include <string_view>

namespace zl {

// The white space and line ends of the pane's text rules: every Unicode white-space character.
// Both helpers take UTF-8; bytes that are not valid UTF-8 are kept as they are.
std::string TrimWhitespace(std::string_view text);
std::string DeleteWhitespace(std::string_view text);

}  // namespace zl
