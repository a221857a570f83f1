#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/runtime/result_codes.h"

namespace zl {

// The comment of a file as file managers show it: the extended attribute "user.xdg.comment".
// A file system without extended attributes is not an error: the comment is then dropped
// (set) or empty (read).

// An empty text removes the comment.
OSStatus SetItemComment(const std::filesystem::path& item, std::string_view text);

OSStatus CopyItemComment(const std::filesystem::path& item, std::string& text);

}  // namespace zl
