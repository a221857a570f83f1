/*
 * Finds the resources folder on each call, taking the first match: the folder set by
 * SetResourcesFolder, the environment variable, the installed folder, the source tree's.
 */
#include "platform/strings/resources.h"

#include <cstdlib>
#include <optional>
#include <system_error>

namespace zl {
namespace {
std::optional<std::filesystem::path>& Override() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}
}  // namespace

std::filesystem::path ResourcesFolder() {
    if (Override()) {
        return *Override();
    }
    if (const char* env = std::getenv("ZL_RESOURCES_DIR"); env && *env) {
        return env;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two levels up from the executable: /opt/x/bin/app leads to
        // /opt/x/share/zephlow3/resources. A missing folder falls through to the source tree.
        auto installed = exe.parent_path().parent_path() / "share/zephlow3/resources";
        if (std::filesystem::is_directory(installed, ec)) {
            return installed;
        }
    }
    return ZL_SOURCE_RESOURCES_DIR;
}

void SetResourcesFolder(const std::filesystem::path& folder) {
    Override() = folder;
}

}  // namespace zl
