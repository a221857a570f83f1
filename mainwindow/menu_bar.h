#pragma once

// The application's menu bar: the uploads menu bar while My Uploads is shown, the normal one
// otherwise, each from the nib "Main" and completed with the Window menu, the Preferences and
// Remove keys and the appearance item.

namespace zl {

inline constexpr int kUploadsMenuBarMode = 1;
inline constexpr int kNormalMenuBarMode = 2;

// Puts the menu bar of the shown container in place; nothing while it is already there.
void InstallMenuBar();
// The mode in place; 0 before the first call.
int InstalledMenuBarMode();
// Forgets the mode, so the next call builds afresh (tests).
void ResetMenuBarMode();

}  // namespace zl
