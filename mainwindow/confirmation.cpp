/*
 * Runs a yes-or-no question from a nib as a modal dialog and turns the way it ended into a
 * confirmation. Every failure to make the window gives the same result as a refusal, so callers
 * need no separate error path.
 */
#include "mainwindow/confirmation.h"

#include <QPointer>
#include <QWidget>
#include <string>

#include "core/log.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/nib.h"

namespace zl {

namespace {
constexpr std::int32_t kConfirmationMessageControl = 2;
}  // namespace

QueueDialogs::Confirmation ConfirmationFromAnswer(const gui::ModalAnswer& answer,
                                                  bool ignoreCheckBox) {
    // Any command but OK refuses and drops the check box: Cancel with a ticked box gives {false,
    // false}. OK with a ticked box gives {true, true}, or {true, false} when ignoreCheckBox is
    // set.
    if (answer.command != gui::kHICommandOK) {
        return {false, false};
    }
    return {true, answer.checkBoxOn && !ignoreCheckBox};
}

QueueDialogs::Confirmation RunConfirmation(std::string_view windowName, bool ignoreCheckBox,
                                           std::string_view message) {
    gui::Window* window = nullptr;
    gui::Nib* nib = gui::GetNibReference("confirm");
    if (!nib || nib->CreateWindow(windowName, window) != noErr || !window) {
        AddLogMessage(true, "The confirmation \"" + std::string(windowName) +
                                "\" could not be shown; nothing was changed.\r");
        return {false, false};
    }
    window->SetInWindowMenu(false);
    if (!message.empty()) {
        if (QWidget* text = window->GetControl(kConfirmationMessageControl)) {
            gui::SetControlText(text, gui::LocalizedString(message));
        }
    }
    const QPointer<QWidget> widget = window->Widget();
    const gui::ModalAnswer answer = gui::RunModalDialog(*window, gui::AlertOwner());
    if (widget) {  // a window freed during the run is gone already
        window->Release();
    }
    return ConfirmationFromAnswer(answer, ignoreCheckBox);
}

}  // namespace zl
