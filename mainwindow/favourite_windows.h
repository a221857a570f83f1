#pragma once

// The favourite windows of the nib "Connect": the add-favourite sheet, which saves the account
// typed in a connect window as a favourite, and the edit-favourite window, which changes one
// favourite's name, address and account. Their passwords go to the keychain only.

#include <string>

namespace zl {

namespace gui {
class Window;
}

// A sheet on the connect window `parent`; null when the nib is missing.
gui::Window* OpenAddFavouriteSheet(gui::Window& parent);
// A window for the favourite of that name; null when there is none or the nib is missing.
gui::Window* OpenEditFavouriteWindow(const std::string& name);

}  // namespace zl
