#pragma once

// Alerts and confirmations run modally: a window whose buttons carry commands ('ok  ', 'not!'
// or any other) runs application-modal in the alert position until one of them is pressed, and
// tells which one and how its check box (control 1) was left.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/window.h"
#include "platform/runtime/four_char_code.h"

class QWidget;

namespace zl::gui {

inline constexpr std::int32_t kDialogCheckBox = 1;

struct ModalAnswer {
    FourCharCode command = 0;  // the pressed button's; 'not!' when the window was closed
    bool checkBoxOn = false;   // control 1's value after the run; false without one
};

// The window that alerts and confirmations belong to when the caller names none: the window
// that hosts the menu bar (the main window once there is one) while it is visible, else the
// active window of ours; null when none is on screen.
Window* AlertOwner();

// Horizontally centred over `owner` (over its screen's work area without one), its top a fifth
// of the free height down, kept on the screen; while another alert placed here is still open,
// `kAlertCascadeStep` right of and below the last of them instead. The window becomes a dialog
// transient for `owner` (for the sheet open on it, if any), so it stays above it; without an
// owner it opens above all the application's windows.
inline constexpr int kAlertCascadeStep = 22;
void PlaceInAlertPosition(Window& window, const Window* owner);

// A sheet that opens on `parent` takes over the open alerts that belonged to it: they stay
// above `parent` and the sheet, and the sheet does not block them.
void MoveAlertsOntoSheet(const Window& parent, const Window& sheet);

// Runs the window modally in the alert position over `owner` until a button with a command is
// pressed (Return and Esc press the default and cancel buttons). The window stays; the caller
// releases it. A window freed during the run answers 'not!' with the check box off.
ModalAnswer RunModalDialog(Window& window, const Window* owner);

// The return code of an alert sheet's first button; the next ones count up from it.
inline constexpr int kAlertFirstButtonReturn = 1000;

// An informational alert as a sheet on `window` (window-modal, returns at once): the message and
// the button titles (the first is the default) go through the string table; `ended`, when
// given, gets the return code of the button pressed. The sheet goes away with its window.
void ShowInformationalAlertSheet(QWidget* window, std::string_view message,
                                 const std::vector<std::string>& buttons = {"OK"},
                                 std::function<void(int returnCode)> ended = {});

}  // namespace zl::gui
