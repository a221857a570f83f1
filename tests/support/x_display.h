#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace zl::test {

// Starts an X server on a free display with its output in `output`, its one screen `size`
// ("<width>x<height>") large; its name (":N"), or empty when it did not start.
std::string StartXvfb(ChildProcess& server, const std::filesystem::path& output,
                      const std::string& size = "1280x1024");

// A desktop of this test process's own: an Xvfb display with openbox managing its windows (when
// openbox is installed), made the display of the programs the process starts and of its own Qt
// ("xcb"). With it, windows are placed, stacked and focused by a real window system.
class XDisplay {
  public:
    XDisplay() = default;
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // False when the server did not start; the window manager is waited for when there is one.
    // Its screen is `size` large, and the window manager keeps the `topPanel` rows at its top
    // out of the area windows are placed in, as a desktop's top panel does.
    bool Start(const std::string& size = "1280x1024", int topPanel = 0);

  private:
    ChildProcess server_;
    ChildProcess windowManager_;
};

// Starts the desktop when the test was built to run on one (ZL_TEST_X_SERVER set), before the
// process's QApplication exists; it lasts as long as the process. ZL_TEST_X_SERVER names the
// desktop: "<width>x<height>", with "+<rows>" for a top panel (anything else: 1280x1024, no
// panel). False when it could not start.
bool StartXDisplayIfAsked();

}  // namespace zl::test
