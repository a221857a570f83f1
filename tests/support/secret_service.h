#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/session_bus.h"

namespace zl::test {

// A real Secret Service for the test: a private session bus and gnome-keyring-daemon whose
// login collection is created and unlocked with a test password, or, as on a desktop where the
// keyring never ran, one without any collection, which would ask the user for a password for
// its first keyring before it stores anything.
class SecretService {
  public:
    enum class Keyring { kUnlockedLogin, kNone };
    explicit SecretService(Keyring keyring = Keyring::kUnlockedLogin);
    ~SecretService();
    bool Ok() const { return ok_; }
    // Ends the provider while the bus stays, as a keyring that goes away for a moment; Start
    // brings it back on the same stored keyring, unlocked with the test password or locked.
    void StopProvider();
    bool StartProvider(bool unlock = true);
    // A stand-in for the desktop's password prompter on the bus: the keyring's questions reach
    // it, are written down and refused. What it was asked, one call a line. A prompter that
    // holds its questions leaves them unanswered, as a user who is away, until AnswerPrompts.
    enum class Prompts { kRefused, kHeld };
    bool StartPrompter(Prompts prompts = Prompts::kRefused);
    void AnswerPrompts();
    std::string PrompterCalls() const;
    static constexpr const char* kKeyringPassword = "zl-test-keyring-pw";

  private:
    PrivateSessionBus bus_;
    ChildProcess keyring_;
    ChildProcess prompter_;
    bool ok_ = false;
};

}  // namespace zl::test
