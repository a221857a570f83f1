#include "tests/support/secret_service.h"

namespace zl::test {

SecretService::SecretService() {
    if (!bus_.Ok()) {
        return;
    }
    if (!keyring_.Start(
            {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
            bus_.Folder() / "keyring.log", kKeyringPassword)) {
        return;
    }
    ok_ = bus_.WaitForName("org.freedesktop.secrets");
}

SecretService::~SecretService() {
    keyring_.Stop();
}

}  // namespace zl::test

// GLib keeps a few process-lifetime allocations (its D-Bus worker thread and type system) that
// LeakSanitizer reports at exit; they belong to the library, not to our code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n";
}
