/*
 * Asks what should happen to the uploads when a computer is disconnected, and then disconnects it.
 * The window's controller stores only the host's id or service name and looks the computer up
 * again on the answer, since the tables can change while the modeless window is open. Both buttons
 * disconnect; they differ only in whether uploads are cancelled. A ticked check box also writes
 * the answer to the user defaults.
 */
#include "mainwindow/disconnect_confirmation.h"

#include <QWidget>

#include "core/host_tables.h"
#include "mainwindow/queue_window.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/modal_dialog.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "platform/prefs/user_defaults.h"
#include "platform/strings/localized_strings.h"

namespace zl {
namespace {

constexpr std::int32_t kRememberCheckBox = 1;
constexpr std::int32_t kQuestionText = 2;

std::optional<std::string> ComputerName(std::uint32_t hostID,
                                        const std::optional<std::string>& serviceName) {
    // A service name is shown as it is and takes precedence over the id. The result is empty when
    // no connected host has that id, and the question then keeps the nib's text unchanged.
    if (serviceName) {
        return serviceName;
    }
    const auto host = FindConnectedHost(hostID);
    if (!host) {
        return std::nullopt;
    }
    return DisplayNameOf(*host);
}

class DisconnectController : public gui::WindowController {
  public:
    DisconnectController(gui::Window& window, std::uint32_t hostID,
                         std::optional<std::string> serviceName)
        : WindowController(window), hostID_(hostID), serviceName_(std::move(serviceName)) {
        HandleCommands([this](FourCharCode command) {
            if (command != gui::kHICommandOK && command != gui::kHICommandCancel) {
                return eventNotHandledErr;
            }
            Answer(command == gui::kHICommandOK);
            return noErr;
        });
    }

  private:
    void Answer(bool cancelUploads) {
        // Both values are needed, one to stop the question and one to remember its answer. With
        // the box ticked, Cancel stores false for the prompt and false for cancelling uploads, so
        // the remembered choice is to disconnect and let the uploads be.
        if (gui::GetControlValue(GetWindow().GetControl(kRememberCheckBox)) != 0) {
            UserDefaults& defaults = UserDefaults::Standard();
            defaults.Set("prompt on disconnect", Value::Boolean(false));
            defaults.Set("cancel uploads on disconnect", Value::Boolean(cancelUploads));
            defaults.Synchronize();
        }
        // The computer may have gone meanwhile; then only the answer is kept.
        if (serviceName_) {
            const auto found = gRendezvousHosts.find(*serviceName_);
            if (found != gRendezvousHosts.end()) {
                DisconnectRendezvousHost(&found->second, false, cancelUploads);
            }
        } else if (const auto host = FindConnectedHost(hostID_)) {
            DisconnectHost(host, false, cancelUploads);
        }
        GetWindow().Release();
    }

    const std::uint32_t hostID_;
    const std::optional<std::string> serviceName_;
};

}  // namespace

gui::Window* OpenDisconnectConfirmation(std::uint32_t hostID,
                                        const std::optional<std::string>& serviceName) {
    gui::Window* window = gui::CreateNibWindow("discon", "confirm");
    if (!window) {
        return nullptr;
    }
    // A hidden or missing queue window cannot serve as the anchor, so the window then stays where
    // the nib put it.
    if (gui::Window* queueWindow = InstalledQueueWindow();
        queueWindow && queueWindow->IsVisible()) {
        gui::PlaceInAlertPosition(*window, queueWindow);
    }
    window->InstallStandardHandler();
    gui::MakeController<DisconnectController>(*window, hostID, serviceName);
    if (const auto name = ComputerName(hostID, serviceName)) {
        QWidget* question = window->GetControl(kQuestionText);
        // The control's own text is the format, and the computer's name is its single argument.
        gui::SetControlText(question, FormatString(gui::GetControlText(question), {*name}));
    }
    window->Select();
    return window;
}

}  // namespace zl
