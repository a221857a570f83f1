#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/session_bus.h"

namespace zl::test {

// A real Secret Service for the test: a private session bus and gnome-keyring-daemon whose
// login collection is created and unlocked with a test password.
class SecretService {
  public:
    SecretService();
    ~SecretService();
    bool Ok() const { return ok_; }
    // Ends the provider while the bus stays, as a keyring that goes away for a moment; Start
    // brings it back on the same stored keyring.
    void StopProvider();
    bool StartProvider();
    static constexpr const char* kKeyringPassword = "zl-test-keyring-pw";

  private:
    PrivateSessionBus bus_;
    ChildProcess keyring_;
    bool ok_ = false;
};

}  // namespace zl::test
