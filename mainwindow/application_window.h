#pragma once

// The application's own small window: it holds the menu bar while no main window does, and
// the tray icon's click brings it back. The tray icon's menu is the Dock menu of the event hub.

namespace zl {

// Shows the application window with the menu bar (made on first use).
void ShowApplicationWindow();
// Hides it while the queue window holds the menu bar.
void HideApplicationWindow();
// Builds the tray menu from the event hub's Dock menu and routes its commands and clicks.
void InstallTrayMenu();

}  // namespace zl
