#pragma once

#include <memory>
#include <string_view>

#include "platform/gui/window.h"

class QWidget;

namespace zl {

// A new hidden window from the Cocoa nib's one window ("window.ui"); null, after a log entry,
// when the nib is missing.
gui::Window* LoadCocoaWindow(std::string_view nibName);

void CentreOnScreen(QWidget* widget);

// Puts `view` into the nib's placeholder control of that number, filling it, and returns the
// view; null when the window has no such control.
QWidget* FillPlaceholder(gui::Window& window, std::int32_t controlNumber,
                         std::unique_ptr<QWidget> view);

}  // namespace zl
