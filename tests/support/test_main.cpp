// Every test binary runs its cases in a sandbox: a fresh home with its own XDG folders, and
// no way to reach the user's session bus or display. ctest runs each case as its own process,
// so each case gets a sandbox of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"

// What lies inside the uninstrumented system libraries is not ours to report (tsan.supp).
constexpr const char* kTsanOptions =
    "suppressions=" ZL_TEST_SUPPORT_DIR "/tsan.supp second_deadlock_stack=1";

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
    return kTsanOptions;
}
#endif

namespace zl::test {
namespace fs = std::filesystem;

namespace {
fs::path gSandbox;

void MakeSandbox() {
    std::string pattern = (fs::temp_directory_path() / "zltest.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    gSandbox = pattern;
    const fs::path home = gSandbox / "home";
    const fs::path runtime = gSandbox / "run";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::create_directories(gSandbox / "tmp");
    ::chmod(runtime.c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TMPDIR", (gSandbox / "tmp").c_str(), 1);
    ::setenv("ZL_SYSTEM_PREFERENCES_DIR", (gSandbox / "system-prefs").c_str(), 1);
    // An application started without an "update host" setting checks the discard port of this
    // machine, never the maker's server.
    ::setenv("ZL_UPDATE_HOST", "127.0.0.1:9", 1);
    // The desktop's settings (the proxies) live in this process's memory: never the user's,
    // and no bus connection that ends the process when a test's private bus goes away.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // The application that a test starts keeps GLib's process-lifetime allocations, which
    // LeakSanitizer would report at its exit; this process has them in
    // __lsan_default_suppressions (secret_service.cpp).
    ::setenv("LSAN_OPTIONS", "suppressions=" ZL_TEST_SUPPORT_DIR "/lsan.supp", 1);
    // The same for ThreadSanitizer in the programs a test starts (this one reads
    // __tsan_default_options above).
    ::setenv("TSAN_OPTIONS", kTsanOptions, 1);
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
          "http_proxy", "https_proxy", "ftp_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
          "FTP_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
        ::unsetenv(name);
    }
    // Nothing the tests start reaches the machine's own system bus (and through it its mDNS
    // daemon and the network); a test that needs one makes its own.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
             ("unix:path=" + (gSandbox / "no-system-bus").string()).c_str(), 1);
    // Keep the sandbox on failure when asked, to look at what a test left behind.
    if (!std::getenv("ZL_KEEP_SANDBOX")) {
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(gSandbox, ec);
        });
    }
}
}  // namespace

const fs::path& SandboxRoot() {
    return gSandbox;
}

bool SandboxFilesContain(const std::string& text) {
    for (const auto& entry : fs::recursive_directory_iterator(
             gSandbox, fs::directory_options::skip_permission_denied)) {
        if (entry.is_regular_file() &&
            ReadWholeFile(entry.path()).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace zl::test

int main(int argc, char** argv) {
    // As the application does: servers under test write with sendfile and TLS, which raise
    // SIGPIPE when the peer has gone.
    std::signal(SIGPIPE, SIG_IGN);
    zl::test::MakeSandbox();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
