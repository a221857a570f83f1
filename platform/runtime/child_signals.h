#pragma once

#include <spawn.h>

namespace zl {

// A child program starts as a user's shell would start it: no signal blocked, SIGPIPE, SIGINT
// and SIGTERM at their defaults. This process blocks the quit signals for its main loop and
// ignores SIGPIPE, and both would otherwise pass to every program it starts.
void SetChildSignalDefaults(posix_spawnattr_t& attributes);
// The same inside a forked child, before it calls exec.
void RestoreSignalDefaultsInChild();

}  // namespace zl
