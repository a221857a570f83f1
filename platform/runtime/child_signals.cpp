/*
 * Resets a child program's signal handling and empties its signal mask, either through attributes
 * handed to posix_spawn or by direct calls between fork and exec.
 */
#include "platform/runtime/child_signals.h"

#include <csignal>

namespace zl {
namespace {

sigset_t SignalsToReset() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void SetChildSignalDefaults(posix_spawnattr_t& attributes) {
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    const sigset_t defaults = SignalsToReset();
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // posix_spawn ignores the two sets unless their flags are on. Flags the caller set earlier are
    // read first and kept.
    posix_spawnattr_setflags(&attributes, flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

void RestoreSignalDefaultsInChild() {
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace zl
