#include "tests/support/x_display.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl::test {

std::string StartXvfb(ChildProcess& server, const std::filesystem::path& output) {
    if (!server.StartAndAwaitLine(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, output,
            "", std::chrono::seconds(30))) {
        return {};
    }
    // Its complaints about the displays already taken come on the same file.
    std::istringstream lines(ReadWholeFile(output));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            return ":" + line;
        }
    }
    return {};
}

bool XDisplay::Start() {
    const std::filesystem::path sandbox = SandboxRoot();
    const std::string display = StartXvfb(server_, sandbox / "xvfb.out");
    if (display.empty()) {
        return false;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // With a display and no session bus, the desktop libraries would start a bus through X.
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             ("unix:path=" + (sandbox / "no-session-bus").string()).c_str(), 1);
    const std::filesystem::path ready = sandbox / "window-manager-ready";
    if (!windowManager_.Start({"openbox", "--startup", "touch " + ready.string()},
                              sandbox / "openbox.out")) {
        return true;  // no window manager installed: the display alone
    }
    return WaitUntil([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(30));
}

bool StartXDisplayIfAsked() {
    if (!std::getenv("ZL_TEST_X_SERVER")) {
        return true;
    }
    static XDisplay display;  // the process's own desktop, until it ends
    return display.Start();
}

}  // namespace zl::test
