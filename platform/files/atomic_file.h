#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string_view>

#include "platform/runtime/result_codes.h"

namespace zl {

// Replaces `file` with `bytes` so that a reader sees either the old or the new whole file,
// also after a crash: a temporary file in the same folder, fsync, rename, fsync of the folder.
OSStatus WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                             mode_t mode = 0600);

}  // namespace zl
