#pragma once

#include <memory>
#include <string_view>

#include <QPointer>
#include <QWidget>

#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"

namespace zl {

// A new hidden window of the Cocoa nib (its main window is "window.ui"); null, after a log
// entry, when the nib or the window is missing.
gui::Window* LoadCocoaWindow(std::string_view nibName, std::string_view windowName = "window");

// Shows or hides a box of the window by a disclosure control: the window's top edge stays where
// it is, and it grows or shrinks at the bottom by the box's height.
void SetBoxShown(QWidget* window, QWidget* box, bool show);

// Puts `view` into the nib's placeholder control of that number, filling it, and returns the
// view; null when the window has no such control.
QWidget* FillPlaceholder(gui::Window& window, std::int32_t controlNumber,
                         std::unique_ptr<QWidget> view);

// The controller of that type of the window `widget` shows; null once either is gone, so a
// control's signal never reaches a controller that went with its window.
template <class Controller>
Controller* ControllerOfWidget(const QPointer<QWidget>& widget) {
    gui::Window* window = widget ? gui::Window::Of(widget) : nullptr;
    return window ? gui::ControllerOf<Controller>(*window) : nullptr;
}

}  // namespace zl
