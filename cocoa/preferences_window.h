#pragma once

// The preferences window: the pane list beside the panes of the nib "CPrefs", every control
// bound to the user defaults or to the window's own values, OK committing to the running
// application, Revert putting the pane in front back to its factory values.

#include <cstdint>

#include "core/seams/cocoa_windows.h"

class QWidget;

namespace zl {

class PrefsWindowController;
class PreferenceListTables;

class PreferencesWindowService : public PreferencesWindow {
  public:
    void ShowPreferencesWindow(std::int32_t pane) override;
};

// The open preferences window and its model; null while none is open.
QWidget* OpenPreferencesWindow();
PrefsWindowController* OpenPreferencesController();
PreferenceListTables* OpenPreferenceListTables();
// The window's buttons, as a user presses them.
void RevertCurrentPreferencesPane();
void CommitPreferencesWindow();
// Shows the pane of that number in the open window.
void SelectPreferencesPane(std::int32_t ident);

}  // namespace zl
