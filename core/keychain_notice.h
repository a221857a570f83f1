#pragma once

#include "platform/keychain/keychain.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// Says once per run, in the log, that the keyring could not keep or give a password; a status
// that is an answer of the keyring's own ("no such item") says nothing. Any thread.
void NoteKeychainStatus(OSStatus status);

// While it lives, the user is storing or removing passwords in a window: the keyring may ask
// its own questions (to unlock it, to make its first keyring) while the program goes on; a
// store or removal waits for the answer in the keyring's own thread. When it could not keep a
// password, or not remove one, the user learns it in an alert and the log, once per run for
// each, as soon as that is known. Main thread.
class PasswordsStoredByUser {
  public:
    PasswordsStoredByUser();
    ~PasswordsStoredByUser();
    PasswordsStoredByUser(const PasswordsStoredByUser&) = delete;
    PasswordsStoredByUser& operator=(const PasswordsStoredByUser&) = delete;

  private:
    KeychainInteraction interaction_;
};

}  // namespace zl
