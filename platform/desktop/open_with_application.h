#pragma once

#include <filesystem>

#include "platform/runtime/result_codes.h"

namespace zl {

// Opens the file with the application of a desktop entry, as its Exec line says (never through
// a shell), without waiting. fnfErr when the entry cannot be read.
OSStatus OpenFileWithApplication(const std::filesystem::path& desktopEntry,
                                 const std::filesystem::path& file);

}  // namespace zl
