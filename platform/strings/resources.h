#pragma once

#include <filesystem>

namespace zl {

// The folder that holds nibs/, icons/ and strings/. It is ZL_RESOURCES_DIR when set, else the
// folder beside the installed program, else the source tree's resources/.
std::filesystem::path ResourcesFolder();
void SetResourcesFolder(const std::filesystem::path& folder);

}  // namespace zl
