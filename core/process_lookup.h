#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// A running process of ours is found by its signature through the pid file it registered:
// "<signature>.pid" in the user's runtime folder, holding its pid and start time so that a
// reused pid is not taken for it.
std::filesystem::path ProcessSignatureFile(FourCharCode signature);
OSStatus RegisterProcessSignature(FourCharCode signature);
void UnregisterProcessSignature(FourCharCode signature);
// noErr with the pid when such a process runs for this user, else procNotFound.
OSStatus FindProcessBySignature(FourCharCode signature, pid_t* pid = nullptr);

}  // namespace zl
