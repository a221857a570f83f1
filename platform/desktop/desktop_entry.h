#pragma once

// Reading a freedesktop desktop entry (an application, a login item).

#include <filesystem>
#include <map>
#include <string>

namespace zl {

// The keys of the file's [Desktop Entry] group as written (no escapes undone), the first of
// each key; comments and other groups left out. Empty when the file cannot be read.
std::map<std::string, std::string> ReadDesktopEntry(const std::filesystem::path& file);

}  // namespace zl
