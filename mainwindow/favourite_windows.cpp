/*
 * Turns what the user types in a connect window or in the edit window into stored favourites. Both
 * windows share one controller base: OK runs the subclass's save step and closes the window when
 * that returns true, while Cancel closes without saving. The add sheet holds only the name and
 * reads the account from the window it is attached to, so it depends on that parent at the moment
 * of saving. The edit window carries all the fields itself and remembers the name it was opened
 * with, which identifies the favourite even after the name field is changed.
 */
#include "mainwindow/favourite_windows.h"

#include <QComboBox>
#include <QWidget>

#include "core/host_tables.h"
#include "core/keychain_notice.h"
#include "core/main_list_changes.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "mainwindow/connection_windows.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "platform/strings/localized_strings.h"
#include "sharing/favourites.h"
#include "sharing/sharing_client.h"

namespace zl {
namespace {

constexpr std::int32_t kNameField = 1;
// These two texts serve both save paths, and each is passed through LocalizedString before it is
// shown.
constexpr char kEmptyNameText[] = "You cannot save a favourite with an empty name.";
constexpr char kNameTakenText[] = "There is already a favourite with that name.";

// Where the connect window connects to: its request's computer, its Bonjour computer, or the
// address typed.
struct FavouriteAddress {
    std::string address;
    // True when the address is a Bonjour service name rather than a typed or requested address.
    bool rendezvous = false;
};

// The sources are tried in order: a non-null request wins, then a service property, and the
// address field is read only when neither is there. A request with a service name gives {that
// name, true}, even if it has an address too.
FavouriteAddress AddressOfConnectWindow(gui::Window& parent) {
    using RequestPtr = std::shared_ptr<ClientSessionRequest>;
    if (const auto* request =
            parent.GetPropertyAs<RequestPtr>(gui::kControlSignature, kConnectRequestProperty);
        request && *request) {
        if ((*request)->serviceName) {
            return {*(*request)->serviceName, true};
        }
        return {(*request)->address, false};
    }
    if (const auto* service =
            parent.GetPropertyAs<std::string>(gui::kControlSignature, kConnectServiceProperty)) {
        return {*service, true};
    }
    return {gui::GetControlText(parent.GetControl(kAddressField)), false};
}

// OK saves, and closes the window unless the save refused; Cancel closes it.
class FavouriteController : public gui::WindowController {
  public:
    explicit FavouriteController(gui::Window& window) : WindowController(window) {
        HandleCommands([this](FourCharCode command) {
            // Other commands are reported as not handled, so they can still reach another handler.
            if (command != gui::kHICommandOK && command != gui::kHICommandCancel) {
                return eventNotHandledErr;
            }
            // The order matters: with Cancel the condition is already true, so Save is not called
            // and no alert can appear.
            if (command == gui::kHICommandCancel || Save()) {
                GetWindow().Release();
            }
            return noErr;
        });
    }

  protected:
    // False keeps the window open.
    virtual bool Save() = 0;
};

class AddFavouriteController : public FavouriteController {
  public:
    using FavouriteController::FavouriteController;

  private:
    bool Save() override {
        gui::Window& sheet = GetWindow();
        // Without a parent there is no account to read: the name is still checked, but nothing is
        // stored and the sheet closes.
        gui::Window* parent = sheet.SheetParent();
        const std::string name = gui::GetControlText(sheet.GetControl(kNameField));
        if (name.empty()) {
            Service<Alerts>().RunModalAlert(LocalizedString(kEmptyNameText));
            return false;
        }
        // Checked before adding, because the result of AddFavourite is not looked at here.
        if (FavouriteExists(name)) {
            Service<Alerts>().RunModalAlert(LocalizedString(kNameTakenText));
            return false;
        }
        if (parent) {
            const FavouriteAddress where = AddressOfConnectWindow(*parent);
            // Must be a named local: it has to live across the call below, and an unnamed
            // temporary would end at its own semicolon.
            const PasswordsStoredByUser storing;
            Service<RemoteHosts>().AddFavourite(
                name, where.address, gui::GetControlText(parent->GetControl(kUserField)),
                gui::GetControlText(parent->GetControl(kPasswordField)), where.rendezvous);
            if (QWidget* popup = parent->GetControl(kFavouritesPopup)) {
                gui::AppendPopupItem(popup, name, 0);
                // Selects the item just appended. Item numbers start at 1, so the new count is the
                // last item's number: a pop-up of 4 items grows to 5, and 5 is selected.
                gui::SetControlValue(popup, qobject_cast<QComboBox*>(popup)->count());
            }
            // The connect window keeps the name of the favourite that now holds its account.
            parent->SetProperty(gui::kControlSignature, kConnectFavouriteProperty, name);
        }
        return true;
    }
};

class EditFavouriteController : public FavouriteController {
  public:
    EditFavouriteController(gui::Window& window, std::string name)
        : FavouriteController(window), name_(std::move(name)) {}

  private:
    // Leaves the name checks to EditFavourite and turns its result into an alert or a close. A
    // refused name keeps the window open with the typed values in place.
    bool Save() override {
        const gui::Window& window = GetWindow();
        // The values are matched by position, so their order must follow the members of
        // FavouriteChange: name, address, user, password.
        const FavouriteChange change{gui::GetControlText(window.GetControl(kNameField)),
                                     gui::GetControlText(window.GetControl(kAddressField)),
                                     gui::GetControlText(window.GetControl(kUserField)),
                                     gui::GetControlText(window.GetControl(kPasswordField))};
        const PasswordsStoredByUser storing;
        switch (EditFavourite(name_, change)) {
            case FavouriteEditResult::kEmptyName:
                Service<Alerts>().RunModalAlert(LocalizedString(kEmptyNameText));
                return false;
            case FavouriteEditResult::kNameTaken:
                Service<Alerts>().RunModalAlert(LocalizedString(kNameTakenText));
                return false;
            case FavouriteEditResult::kChanged:
                // Posted only after a real change; the refusals and a vanished favourite leave the
                // list as it was.
                PostMainListChange(MainListChange::AllRowsChanged());
                return true;
            // The favourite no longer exists, so there is nothing left to correct and the window
            // closes without an alert.
            case FavouriteEditResult::kGone:
                return true;
        }
        return true;
    }

    // The key for the lookup on saving; the name field may hold a different name by then.
    const std::string name_;  // as it was when the window opened
};

}  // namespace

gui::Window* OpenAddFavouriteSheet(gui::Window& parent) {
    gui::Window* sheet = gui::CreateNibWindow("Connect", "AddFav");
    if (!sheet) {
        return nullptr;
    }
    // The controller is attached before the sheet appears, so OK and Cancel have a handler from
    // the start.
    gui::MakeController<AddFavouriteController>(*sheet);
    sheet->SetKeyboardFocus(sheet->GetControl(kNameField));
    sheet->ShowAsSheet(parent);
    return sheet;
}

gui::Window* OpenEditFavouriteWindow(const std::string& name) {
    // Looked up first, so that no window is created for a name that has no favourite. The fields
    // are filled from this copy.
    const auto favourite = CopyOfFavourite(name);
    if (!favourite) {
        return nullptr;
    }
    gui::Window* window = gui::CreateNibWindow("Connect", "EditFav");
    if (!window) {
        return nullptr;
    }
    gui::SetControlText(window->GetControl(kNameField), favourite->name);
    QWidget* address = window->GetControl(kAddressField);
    gui::SetControlText(address, favourite->address);
    // A Bonjour favourite's address is its service name, shown but not editable. Saving still
    // reads the field, so the same text goes back.
    gui::SetControlEnabled(address, !favourite->rendezvous);
    gui::SetControlText(window->GetControl(kUserField), favourite->user);
    gui::SetControlText(window->GetControl(kPasswordField), favourite->password);
    window->InstallStandardHandler();
    // Receives the name asked for, not the field's text, so a rename still finds the old entry.
    gui::MakeController<EditFavouriteController>(*window, name);
    window->SetKeyboardFocus(window->GetControl(kUserField));
    window->Select();
    return window;
}

}  // namespace zl
