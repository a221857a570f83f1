#include "tests/support/secret_service.h"

#include <signal.h>

#include "tests/support/files.h"

namespace zl::test {

namespace {
constexpr const char* kSecretsName = "org.freedesktop.secrets";
}  // namespace

SecretService::SecretService(Keyring keyring) {
    ok_ = bus_.Ok() && StartProvider(keyring == Keyring::kUnlockedLogin);
}

SecretService::~SecretService() {
    StopProvider();
    prompter_.Stop();
}

void SecretService::StopProvider() {
    keyring_.Stop();
    bus_.WaitForNameGone(kSecretsName);
}

bool SecretService::StartProvider(bool unlock) {
    std::vector<std::string> command{"gnome-keyring-daemon", "--foreground",
                                     "--components=secrets"};
    if (unlock) {
        command.push_back("--unlock");
    }
    return keyring_.Start(command, bus_.Folder() / "keyring.log", unlock ? kKeyringPassword : "") &&
           bus_.WaitForName(kSecretsName);
}

bool SecretService::StartPrompter(Prompts prompts) {
    std::vector<std::string> command{"/usr/bin/python3", ZL_TEST_SUPPORT_DIR "/fake_prompter.py",
                                     (bus_.Folder() / "prompter.log").string()};
    if (prompts == Prompts::kHeld) {
        command.emplace_back("hold");
    }
    // Python takes seconds to start while the whole suite runs.
    return prompter_.StartAndAwaitLine(command, bus_.Folder() / "prompter.out", "ready",
                                       std::chrono::seconds(30));
}

void SecretService::AnswerPrompts() {
    ::kill(prompter_.Pid(), SIGUSR1);
}

std::string SecretService::PrompterCalls() const {
    return ReadWholeFile(bus_.Folder() / "prompter.log");
}

}  // namespace zl::test

// GLib keeps a few process-lifetime allocations (its D-Bus worker thread and type system) that
// LeakSanitizer reports at exit; they belong to the library, not to our code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n";
}
