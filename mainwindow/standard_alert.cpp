/*
 * Fills a window from the alerts nib with a formatted message, places it and leaves it open
 * without waiting for an answer. The command handler holds the window's pointer and releases the
 * window on OK, so the caller has nothing to keep or free.
 */
#include "mainwindow/standard_alert.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>

#include "platform/gui/commands.h"
#include "platform/gui/modal_dialog.h"
#include "platform/gui/nib.h"
#include "platform/gui/window_controller.h"

namespace zl {
namespace {

constexpr std::int32_t kAlertIconControl = 2;
constexpr std::int32_t kAlertTextControl = 3;

OSStatus StandardAlertHandler(gui::Window& window, FourCharCode command) {
    if (command != gui::kHICommandOK) {
        // Commands other than OK are reported as unhandled and leave the window open.
        return eventNotHandledErr;
    }
    window.Release();
    return noErr;
}

}  // namespace

void ShowStandardAlert(int /*level*/, std::string_view format,
                       const std::vector<gui::FormatArg>& args) {
    gui::Window* window = nullptr;
    {
        // The window is made from a reference of its own, disposed of at once.
        auto nib = gui::Nib::Open("alerts");
        if (!nib || nib->CreateWindow("standard", window) != noErr || !window) {
            return;
        }
    }
    window->SetInWindowMenu(false);
    gui::SetControlText(window->GetControl(kAlertTextControl), gui::FormatString(format, args));
    // A control that is missing or is no QLabel casts to null, and the alert then opens without
    // this icon.
    if (auto* icon = qobject_cast<QLabel*>(window->GetControl(kAlertIconControl))) {
        icon->setPixmap(
            QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    }
    window->InstallStandardHandler();
    gui::PlaceInAlertPosition(*window, gui::AlertOwner());
    gui::MakeController<gui::WindowController>(*window).HandleCommands(
        [window](FourCharCode command) { return StandardAlertHandler(*window, command); });
    window->Select();
}

}  // namespace zl
