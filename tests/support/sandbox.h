#pragma once

#include <filesystem>
#include <string>

namespace zl::test {

// The temporary folder that HOME, XDG_* and TMPDIR point into for this test process.
// It is made before any test runs and removed when the process ends.
const std::filesystem::path& SandboxRoot();

// True when some regular file under the sandbox holds `text`.
bool SandboxFilesContain(const std::string& text);

}  // namespace zl::test
