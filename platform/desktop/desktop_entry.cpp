/*
 * Scans the file line by line with a flag for whether the current group is the wanted one; nothing
 * is trimmed, so "Name = x" gives the key "Name " and the value " x".
 */
#include "platform/desktop/desktop_entry.h"

#include <fstream>

namespace zl {

std::map<std::string, std::string> ReadDesktopEntry(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (inGroup && equals != std::string::npos && line.front() != '#') {
            keys.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return keys;
}

}  // namespace zl
