#pragma once

// The error log window: every log entry of this run, oldest first. Made hidden at start-up,
// shown on demand, only hidden when closed; the log itself (and its file) is the core's.

#include <string_view>

#include "core/seams/cocoa_windows.h"
#include "platform/gui/window.h"

namespace zl {

class ErrorLogWindowService : public ErrorLogWindow {
  public:
    void CreateErrorLogWindow() override;
    // Any thread: the entry reaches the window on the main thread.
    void LogEntryAdded(bool isError, std::string_view text) override;
    void ShowErrorLogWindow() override;
};

// The log window, or null before it is made (tests look at it).
gui::Window* ErrorLogWindowForTesting();

}  // namespace zl
