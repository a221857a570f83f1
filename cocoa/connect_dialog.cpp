/*
 * Runs the form that asks for a host and the log-in form for a Bonjour computer, both with one
 * controller. Whether `rendezvousName_` is set tells the forms apart, and at closing it also tells
 * whether the computer's row in the main list still has to be given up. OK checks the entries,
 * hands them to StartClientSession and releases the window without waiting for a connection. Add
 * to Favourites goes through a sheet whose own controller passes its commands and edits back to
 * the form.
 */
#include "cocoa/connect_dialog.h"

#include <memory>
#include <vector>

#include "cocoa/cocoa_window_loading.h"
#include "cocoa/control_actions.h"
#include "cocoa/send_file_window.h"
#include "cocoa/sending_rules.h"
#include "cocoa/whitespace.h"
#include "core/host_tables.h"
#include "core/keychain_notice.h"
#include "core/main_list_changes.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/toolbox_helpers.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_bindings.h"
#include "platform/gui/controls.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/user_defaults_controller.h"
#include "platform/gui/window_controller.h"
#include "platform/prefs/user_defaults.h"
#include "sharing/client_launchers.h"
#include "sharing/favourites.h"

namespace zl {

namespace {

// Both forms: the host field exists only in the host-entry form, the message only in the log-in
// form.
constexpr std::int32_t kHostBoxControl = 1;
constexpr std::int32_t kMessageControl = 1;
constexpr std::int32_t kUserBoxControl = 2;
constexpr std::int32_t kPasswordControl = 3;
constexpr std::int32_t kFavouriteMenuControl = 4;
constexpr std::int32_t kOKControl = 5;
constexpr std::int32_t kAddToFavouritesControl = 6;
// The favourite-name sheet.
constexpr std::int32_t kSheetFieldControl = 1;
constexpr std::int32_t kSheetOKControl = 3;

constexpr char kNibName[] = "cconnect";
constexpr std::int64_t kHighestPort = 65535;
// The command of the Add to Favourites button, which opens the sheet; the entry is stored at the
// sheet's own OK.
constexpr FourCharCode kSaveFavouriteCommand = FourCC("AFav");

class ConnectionController : public gui::WindowController {
  public:
    ConnectionController(gui::Window& window, const ConnectDialogRequest& request);

    void HostPicked(int index);
    void FavouriteChanged(int index);
    void TextChanged(std::int32_t field);
    void SheetTextChanged(QWidget* sheetField);
    OSStatus SheetCommand(FourCharCode command);

  private:
    // Has to be asked afresh each time, as Ok turns the answer to false just before it releases
    // the window.
    bool InRendezvousForm() const { return rendezvousName_.has_value(); }
    QWidget* Control(std::int32_t number) const { return GetWindow().GetControl(number); }
    std::string Text(std::int32_t number) const { return gui::GetControlText(Control(number)); }
    QWidget* SheetControl(std::int32_t number) const;

    void AwakeFromNib();
    void ConnectActions();
    void AppendFavourite(const FavouriteEntry& entry);
    void SetHostButtonsEnabled();
    OSStatus Command(FourCharCode command);
    void Ok();
    void SaveFavourite();
    void OkSaveFavourite();
    void EndSheet();
    void GiveRendezvousRowUp() const;

    std::shared_ptr<gui::UserDefaultsController> defaults_;
    // The service name of the log-in form, empty in the host-entry form. It is the key into
    // gRendezvousHosts and the address under which a favourite is saved.
    std::optional<std::string> rendezvousName_;
    std::optional<std::string> rendezvousHostName_;
    std::optional<std::string> preFill_;
    // The menu items carry their index in this list as key, so entries may be appended but not
    // removed or reordered while the form is open.
    std::vector<FavouriteEntry> favourites_;
    // The favourite last picked or saved; Ok passes its name on to the session.
    std::optional<FavouriteEntry> selectedFavourite_;
    // Made at the first Add to Favourites; a child of the form's window from then on.
    QPointer<QWidget> sheet_;
};

// The favourite-name sheet hands its buttons to the dialog that showed it.
class FavouriteSheetController : public gui::WindowController {
  public:
    // Keeps the form's widget rather than its controller and looks the controller up at each
    // command, so a sheet that outlasts the form finds null and reports the command as not
    // handled.
    FavouriteSheetController(gui::Window& sheet, QWidget* form)
        : WindowController(sheet), form_(form) {
        HandleCommands([this](FourCharCode command) {
            auto* dialog = ControllerOfWidget<ConnectionController>(form_);
            return dialog ? dialog->SheetCommand(command) : eventNotHandledErr;
        });
    }
    // The name needs a character that is not blank.
    void SheetTextChanged(std::int32_t field) {
        if (auto* dialog = ControllerOfWidget<ConnectionController>(form_)) {
            dialog->SheetTextChanged(GetWindow().GetControl(field));
        }
    }

  private:
    QPointer<QWidget> form_;
};

ConnectionController::ConnectionController(gui::Window& window, const ConnectDialogRequest& request)
    : WindowController(window),
      defaults_(std::make_shared<gui::UserDefaultsController>(UserDefaults::Standard())) {
    defaults_->SetAppliesImmediately(true);
    // Has to come before AwakeFromNib, which reads these fields to decide which controls to fill.
    if (request.serviceName) {
        rendezvousName_ = request.serviceName;
        rendezvousHostName_ = request.resolvedAddress;
    }
    preFill_ = request.preFill;
    AwakeFromNib();
    HandleCommands([this](FourCharCode command) { return Command(command); });
    // The form is checked when the window closes, not now, because a session started by Ok takes
    // the row over in between.
    HandleClosed([this] {
        if (InRendezvousForm()) {
            GiveRendezvousRowUp();
        }
    });
}

void ConnectionController::AwakeFromNib() {
    gui::Window& window = GetWindow();
    if (InRendezvousForm()) {
        // The message in the nib is itself the format and is overwritten by the result, so this
        // can be done just once per window.
        gui::SetControlText(Control(kMessageControl),
                            gui::FormatString(Text(kMessageControl), {*rendezvousName_}));
    } else {
        gui::BindContentValues(Control(kHostBoxControl), defaults_, kLastConnectHostsKey);
        if (preFill_) {
            gui::SetControlText(Control(kHostBoxControl), *preFill_);
        } else {
            // With no host to start from, both buttons stay off until a host is typed or picked. A
            // pre-filled host leaves them as the nib has them.
            gui::SetControlEnabled(Control(kOKControl), false);
            gui::SetControlEnabled(Control(kAddToFavouritesControl), false);
        }
    }
    gui::BindContentValues(Control(kUserBoxControl), defaults_, kLastConnectUsersKey);
    for (const FavouriteEntry& entry : FavouriteEntries(InRendezvousForm())) {
        AppendFavourite(entry);
    }
    // The handlers are connected after the fields and the menu are filled, so the filling above
    // cannot set them off.
    ConnectActions();
    window.Centre();
    window.Select();
}

void ConnectionController::AppendFavourite(const FavouriteEntry& entry) {
    favourites_.push_back(entry);
    // The key is the index of the entry just added: 0 for the first favourite, 1 for the second.
    gui::AppendPopupItem(Control(kFavouriteMenuControl), entry.name,
                         static_cast<std::uint32_t>(favourites_.size() - 1));
}

void ConnectionController::ConnectActions() {
    gui::Window& window = GetWindow();
    ConnectChoice(window, kHostBoxControl, &ConnectionController::HostPicked);
    ConnectChoice(window, kFavouriteMenuControl, &ConnectionController::FavouriteChanged);
    ConnectTextEdits(window, {kHostBoxControl, kUserBoxControl, kPasswordControl},
                     &ConnectionController::TextChanged);
}

// Blanks alone don't count as a host, in line with Ok, which trims the field before use.
void ConnectionController::SetHostButtonsEnabled() {
    const bool enabled = HoldsNonBlank(Text(kHostBoxControl));
    gui::SetControlEnabled(Control(kOKControl), enabled);
    gui::SetControlEnabled(Control(kAddToFavouritesControl), enabled);
}

void ConnectionController::HostPicked(int /*index*/) {
    SetHostButtonsEnabled();
}

void ConnectionController::FavouriteChanged(int index) {
    // `index` counts from 0 and the menu's items from 1. An item without a key is no favourite and
    // clears the selection, but leaves the fields as they are.
    const auto key = gui::GetPopupItemKey(Control(kFavouriteMenuControl), index + 1);
    if (!key || *key >= favourites_.size()) {
        selectedFavourite_.reset();
        return;
    }
    const FavouriteEntry& favourite = favourites_[*key];
    // The log-in form has no host field, and its computer is fixed, so a favourite there fills in
    // just the user and the password.
    if (!InRendezvousForm()) {
        gui::SetControlText(Control(kHostBoxControl), favourite.host);
        gui::SetControlEnabled(Control(kOKControl), true);
    }
    gui::SetControlText(Control(kUserBoxControl), favourite.user);
    gui::SetControlText(Control(kPasswordControl), favourite.password);
    selectedFavourite_ = favourite;
}

void ConnectionController::TextChanged(std::int32_t field) {
    // In the log-in form number 1 is the message and not the host field, so its text must not
    // decide about the buttons.
    if (field == kHostBoxControl && !InRendezvousForm()) {
        SetHostButtonsEnabled();
    }
    gui::SetControlValue(Control(kFavouriteMenuControl), 1);
}

OSStatus ConnectionController::Command(FourCharCode command) {
    if (command == gui::kHICommandOK) {
        Ok();
    } else if (command == gui::kHICommandCancel) {
        // In the log-in form the closing gives the Bonjour computer's row up.
        GetWindow().Release();
    } else if (command == kSaveFavouriteCommand) {
        SaveFavourite();
    } else {
        // Lets commands this form doesn't know go on to other handlers.
        return eventNotHandledErr;
    }
    return noErr;
}

void ConnectionController::Ok() {
    // The password is taken exactly as typed, since blanks may belong to it; the user and the host
    // are trimmed.
    const std::string password = Text(kPasswordControl);
    const std::string user = TrimWhitespace(Text(kUserBoxControl));
    std::string host;
    std::string typedHost;
    if (InRendezvousForm()) {
        // A request without a resolved address ends up as an empty host here.
        host = rendezvousHostName_.value_or(std::string());
    } else {
        typedHost = TrimWhitespace(Text(kHostBoxControl));
        // A port outside the range, such as 70000, brings up the alert and leaves the form open
        // with its entries, before any session starts.
        if (!TypedPortInRange(typedHost, kHighestPort)) {
            RunFormattedAlert(
                AlertType::Note, "%s",
                gui::LocalizedString("The port must be a number from 1 to 65535.").c_str());
            return;
        }
        host = SharingAddressOfTypedHost(typedHost);
    }
    std::optional<std::string> favouriteName;
    if (selectedFavourite_) {
        favouriteName = selectedFavourite_->name;
    }
    // Only what connected is offered again: no address that failed, no empty user name.
    StartClientSession(host, user, password, favouriteName, rendezvousName_, [typedHost, user] {
        // The callback works on copies because the window is released below, whatever becomes of
        // the session. `typedHost` is empty in the log-in form, so a Bonjour computer's address is
        // not added to the typed hosts.
        if (!typedHost.empty()) {
            RememberConnectEntry(kLastConnectHostsKey, typedHost);
        }
        if (!user.empty()) {
            RememberConnectEntry(kLastConnectUsersKey, user);
        }
    });
    // The session fills the Bonjour computer's row now: closing no longer gives it up.
    rendezvousName_.reset();
    GetWindow().Release();
}

// Null while the sheet has not been made or after it is gone.
QWidget* ConnectionController::SheetControl(std::int32_t number) const {
    gui::Window* sheet = sheet_ ? gui::Window::Of(sheet_) : nullptr;
    return sheet ? sheet->GetControl(number) : nullptr;
}

void ConnectionController::SaveFavourite() {
    // The sheet is loaded once and then shown again, so its controller and its text handler are
    // set up inside this branch; outside it, each showing would connect the handler once more.
    if (!sheet_) {
        gui::Window* sheet = LoadCocoaWindow(kNibName, "sheet");
        if (!sheet) {
            return;
        }
        gui::MakeController<FavouriteSheetController>(*sheet, GetWindow().Widget());
        sheet_ = sheet->Widget();
        ConnectTextEdits(*sheet, {kSheetFieldControl}, &FavouriteSheetController::SheetTextChanged);
    }
    // A sheet shown again still holds the last name, so the field is emptied and OK is off until a
    // name is typed.
    gui::SetControlEnabled(SheetControl(kSheetOKControl), false);
    gui::SetControlText(SheetControl(kSheetFieldControl), "");
    gui::Window::Of(sheet_)->ShowAsSheet(GetWindow());
    gui::Window::Of(sheet_)->SetKeyboardFocus(SheetControl(kSheetFieldControl));
}

void ConnectionController::SheetTextChanged(QWidget* sheetField) {
    gui::SetControlEnabled(SheetControl(kSheetOKControl),
                           HoldsNonBlank(gui::GetControlText(sheetField)));
}

OSStatus ConnectionController::SheetCommand(FourCharCode command) {
    if (command == gui::kHICommandOK) {
        OkSaveFavourite();
    } else if (command == gui::kHICommandCancel) {
        EndSheet();
    } else {
        return eventNotHandledErr;
    }
    return noErr;
}

void ConnectionController::OkSaveFavourite() {
    const std::string name = TrimWhitespace(gui::GetControlText(SheetControl(kSheetFieldControl)));
    // Names identify favourites, so a taken one is refused, and the sheet stays up for another
    // try.
    if (FavouriteExists(name)) {
        RunFormattedAlert(
            AlertType::Note, "%s",
            gui::LocalizedString("There is already a favourite with that name.").c_str());
        return;
    }
    // For a Bonjour computer the service name is stored and not the address it resolved to.
    const bool rendezvous = InRendezvousForm();
    const std::string address =
        rendezvous ? *rendezvousName_ : TrimWhitespace(Text(kHostBoxControl));
    {
        // The inner braces limit `storing` to the AddFavourite call; it must exist before the call
        // and be gone before the entry is read back.
        const PasswordsStoredByUser storing;
        AddFavourite(name, address, TrimWhitespace(Text(kUserBoxControl)), Text(kPasswordControl),
                     rendezvous);
    }
    // The entry as the table keeps it, with the port and the user it was given there.
    if (const auto saved = CopyOfFavourite(name)) {
        // Making the new entry the selected one lets an OK that follows pass its name to the
        // session. If the table returns nothing, the menu stays as it is and the sheet still
        // closes.
        selectedFavourite_ = FavouriteEntry{saved->address, saved->user, saved->password, name};
        AppendFavourite(*selectedFavourite_);
        // The menu's first item is not a favourite, so the third favourite is item 3 + 1 = 4.
        gui::SetControlValue(Control(kFavouriteMenuControl),
                             static_cast<std::int32_t>(favourites_.size() + 1));
    }
    EndSheet();
}

// Hides the sheet and keeps it, so that SaveFavourite can show the same one again.
void ConnectionController::EndSheet() {
    if (sheet_) {
        gui::Window::Of(sheet_)->Hide();
    }
}

// Reads `rendezvousName_` without a check, so it may be called only in the log-in form. The
// computer may have left the table while the form was open; then there is no row to change.
void ConnectionController::GiveRendezvousRowUp() const {
    const auto found = gRendezvousHosts.find(*rendezvousName_);
    if (found == gRendezvousHosts.end()) {
        return;
    }
    PostMainListChange(MainListChange::ContainerClosed(RowOf(found->second)));
    // Opening the row again resolves again.
    found->second.connecting = false;
}

}  // namespace

// The service name picks the window within the nib, and the controller makes the same choice from
// the same field.
QWidget* ShowConnectDialog(const ConnectDialogRequest& request) {
    const bool rendezvous = request.serviceName.has_value();
    gui::Window* window = LoadCocoaWindow(kNibName, rendezvous ? "alternateWindow" : "window");
    if (!window) {
        return nullptr;
    }
    window->InstallStandardHandler();
    gui::MakeController<ConnectionController>(*window, request);
    return window->Widget();
}

void SendingWindowService::ShowConnectDialog() {
    // The `zl::` is needed: inside the class the plain name would find this method and not the
    // free function.
    zl::ShowConnectDialog({});
}

void SendingWindowService::ShowConnectDialogForHost(const std::string& host) {
    zl::ShowConnectDialog({std::nullopt, std::nullopt, host});
}

bool SendingWindowService::ShowRendezvousConnectDialog(const std::string& address,
                                                       const std::string& serviceName) {
    // True means that the form opened, not that a connection was made; false means its window
    // could not be loaded, so no controller exists to give the row up later.
    return zl::ShowConnectDialog({address, serviceName, std::nullopt}) != nullptr;
}

void SendingWindowService::ChooseFileAndSend() {
    zl::ChooseFileAndSend();
}

void SendingWindowService::ShowSendFileWindow(const std::vector<std::filesystem::path>& files) {
    zl::ShowSendFileWindow(files);
}

}  // namespace zl
