#include "tests/support/secret_service.h"

#include "tests/support/wait_until.h"

namespace zl::test {

SecretService::SecretService() {
    ok_ = bus_.Ok() && StartProvider();
}

SecretService::~SecretService() {
    StopProvider();
}

void SecretService::StopProvider() {
    keyring_.Stop();
    WaitUntil([this] { return !bus_.HasOwner("org.freedesktop.secrets"); });
}

bool SecretService::StartProvider() {
    return keyring_.Start(
               {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
               bus_.Folder() / "keyring.log", kKeyringPassword) &&
           bus_.WaitForName("org.freedesktop.secrets");
}

}  // namespace zl::test

// GLib keeps a few process-lifetime allocations (its D-Bus worker thread and type system) that
// LeakSanitizer reports at exit; they belong to the library, not to our code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n";
}
