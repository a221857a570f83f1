#include "tests/support/x_display.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl::test {

std::string StartXvfb(ChildProcess& server, const std::filesystem::path& output,
                      const std::string& size) {
    if (!server.StartAndAwaitLine(
            {"Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"}, output,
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

namespace {

// Openbox's own settings with its top margin set, which it takes out of the work area.
std::filesystem::path OpenboxSettingsWithTopMargin(int margin) {
    std::string settings = ReadWholeFile("/etc/xdg/openbox/rc.xml");
    const std::string top = "<top>0</top>";
    const auto at = settings.find("<margins>");
    if (at == std::string::npos || settings.find(top, at) == std::string::npos) {
        settings = "<openbox_config><margins>" + top + "</margins></openbox_config>\n";
    }
    const auto place = settings.find(top, settings.find("<margins>"));
    settings.replace(place, top.size(), "<top>" + std::to_string(margin) + "</top>");
    const std::filesystem::path file = SandboxRoot() / "openbox-rc.xml";
    WriteWholeFile(file, settings);
    return file;
}

}  // namespace

bool XDisplay::Start(const std::string& size, int topPanel) {
    const std::filesystem::path sandbox = SandboxRoot();
    const std::string display = StartXvfb(server_, sandbox / "xvfb.out", size);
    if (display.empty()) {
        return false;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // With a display and no session bus, the desktop libraries would start a bus through X.
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             ("unix:path=" + (sandbox / "no-session-bus").string()).c_str(), 1);
    const std::filesystem::path ready = sandbox / "window-manager-ready";
    std::vector<std::string> windowManager = {"openbox", "--startup", "touch " + ready.string()};
    if (topPanel > 0) {
        windowManager.insert(windowManager.end(),
                             {"--config-file", OpenboxSettingsWithTopMargin(topPanel).string()});
    }
    if (!windowManager_.Start(windowManager, sandbox / "openbox.out")) {
        return true;  // no window manager installed: the display alone
    }
    return WaitUntil([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(30));
}

bool StartXDisplayIfAsked() {
    if (!std::getenv("ZL_TEST_X_SERVER")) {
        return true;
    }
    static XDisplay display;  // the process's own desktop, until it ends
    const std::string desktop = std::getenv("ZL_TEST_X_SERVER");
    if (desktop.find('x') == std::string::npos) {
        return display.Start();
    }
    const auto panel = desktop.find('+');
    return display.Start(desktop.substr(0, panel),
                         panel == std::string::npos ? 0 : std::atoi(desktop.c_str() + panel + 1));
}

}  // namespace zl::test
