#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zl {

// The name people gave this computer: the pretty host name of "/etc/machine-info" when set,
// else the host name; none when neither can be had.
std::optional<std::string> ComputerName();

// The PRETTY_HOSTNAME value of a machine-info file, unquoted; none when absent or empty.
std::optional<std::string> PrettyHostNameFrom(const std::filesystem::path& machineInfo);

}  // namespace zl
