/*
 * Finds a name for the computer by trying the machine-info file first and the kernel's host name
 * second. The file is read line by line until the key turns up, and its value is unquoted before
 * use.
 */
#include "platform/desktop/computer_name.h"

#include <unistd.h>

#include <fstream>
#include <string_view>

namespace zl {

namespace {

constexpr std::string_view kPrettyHostNameKey = "PRETTY_HOSTNAME=";

// The file is in shell syntax; names people write are quoted at most once, with backslash
// escapes inside double quotes.
std::string Unquote(std::string_view value) {
    // A lone quote character is shorter than two, so it comes back unchanged instead of being
    // stripped as both ends.
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front()) {
        return std::string(value);
    }
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // "a\"b" yields a"b, while a backslash inside single quotes, or as the last character, is
        // kept.
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        out += value[i];
    }
    return out;
}

std::optional<std::string> HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return std::nullopt;
    }
    return std::string(name);
}

}  // namespace

std::optional<std::string> PrettyHostNameFrom(const std::filesystem::path& machineInfo) {
    std::ifstream file(machineInfo);
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(kPrettyHostNameKey)) {
            std::string name = Unquote(std::string_view(line).substr(kPrettyHostNameKey.size()));
            // The first matching line decides; an empty value ends the search, and ComputerName
            // then falls back to the host name.
            return name.empty() ? std::nullopt : std::optional(std::move(name));
        }
    }
    return std::nullopt;
}

std::optional<std::string> ComputerName() {
    if (auto pretty = PrettyHostNameFrom("/etc/machine-info")) {
        return pretty;
    }
    return HostName();
}

}  // namespace zl
