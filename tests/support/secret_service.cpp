#include "tests/support/secret_service.h"

namespace zl::test {

namespace {
constexpr const char* kSecretsName = "org.freedesktop.secrets";
}  // namespace

SecretService::SecretService() {
    ok_ = bus_.Ok() && StartProvider();
}

SecretService::~SecretService() {
    StopProvider();
}

void SecretService::StopProvider() {
    keyring_.Stop();
    bus_.WaitForNameGone(kSecretsName);
}

bool SecretService::StartProvider() {
    return keyring_.Start(
               {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
               bus_.Folder() / "keyring.log", kKeyringPassword) &&
           bus_.WaitForName(kSecretsName);
}

}  // namespace zl::test

// GLib keeps a few process-lifetime allocations (its D-Bus worker thread and type system) that
// LeakSanitizer reports at exit; they belong to the library, not to our code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n";
}
