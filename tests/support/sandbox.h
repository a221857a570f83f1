#pragma once

#include <filesystem>

namespace zl::test {

// The temporary folder that HOME, XDG_* and TMPDIR point into for this test process.
// It is made before any test runs and removed when the process ends.
const std::filesystem::path& SandboxRoot();

}  // namespace zl::test
