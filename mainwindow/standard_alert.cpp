#include "mainwindow/standard_alert.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <memory>

#include "platform/gui/commands.h"
#include "platform/gui/nib.h"

namespace zl {
namespace {

constexpr std::int32_t kAlertIconControl = 2;
constexpr std::int32_t kAlertTextControl = 3;
constexpr FourCharCode kAlertHandlerProperty = FourCC("hndl");

OSStatus StandardAlertHandler(gui::Window& window, FourCharCode command) {
    if (command != gui::kHICommandOK) {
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
    if (auto* icon = qobject_cast<QLabel*>(window->GetControl(kAlertIconControl))) {
        icon->setPixmap(
            QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    }
    window->InstallStandardHandler();
    auto handler = std::make_shared<EventHandlerRef>();
    gui::InstallCommandHandler(
        window->Target(),
        [window](FourCharCode command) { return StandardAlertHandler(*window, command); },
        *handler);
    // Kept with the window, so the handler goes when the window does.
    window->SetProperty(gui::kControlSignature, kAlertHandlerProperty, handler);
    window->Select();
}

}  // namespace zl
