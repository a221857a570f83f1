#include "mainwindow/confirmation.h"

#include <QPointer>
#include <QWidget>
#include <string>

#include "core/log.h"
#include "platform/gui/commands.h"
#include "platform/gui/nib.h"

namespace zl {

QueueDialogs::Confirmation ConfirmationFromAnswer(const gui::ModalAnswer& answer,
                                                  bool ignoreCheckBox) {
    if (answer.command != gui::kHICommandOK) {
        return {false, false};
    }
    return {true, answer.checkBoxOn && !ignoreCheckBox};
}

QueueDialogs::Confirmation RunConfirmation(std::string_view windowName, bool ignoreCheckBox) {
    gui::Window* window = nullptr;
    gui::Nib* nib = gui::GetNibReference("confirm");
    if (!nib || nib->CreateWindow(windowName, window) != noErr || !window) {
        AddLogMessage(true, "The confirmation \"" + std::string(windowName) +
                                "\" could not be shown; nothing was changed.\r");
        return {false, false};
    }
    window->SetInWindowMenu(false);
    const QPointer<QWidget> widget = window->Widget();
    const gui::ModalAnswer answer = gui::RunModalDialog(*window, gui::AlertOwner());
    if (widget) {  // a window freed during the run is gone already
        window->Release();
    }
    return ConfirmationFromAnswer(answer, ignoreCheckBox);
}

}  // namespace zl
