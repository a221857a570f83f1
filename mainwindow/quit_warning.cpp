/*
 * Drives one warning window from a single static QuitWarning, which holds the window, the count's
 * format text and the quit timer. ShowQuitWhileReceivingWarning builds the window, writes the
 * first count and registers an observer. From then on ServersChanged rewrites the count at each
 * notification, or starts the timer that requests the quit once nothing is being received. OK
 * requests the quit at once, Cancel releases the window, and the window's destruction runs Forget.
 */
#include "mainwindow/quit_warning.h"

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/seams/sharing.h"
#include "core/services.h"
#include "platform/gui/commands.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/nib.h"
#include "platform/gui/window_controller.h"
#include "platform/runtime/run_loop.h"

namespace zl {
namespace {

constexpr std::int32_t kCountText = 1;
constexpr std::int32_t kDontWarnAgain = 2;

struct QuitWarning {
    // Turns null by itself when Qt deletes the widget, so OpenWindow does not look up a deleted
    // one.
    QPointer<QWidget> window;
    // The text of the count as the nib gives it, kept for the life of the process.
    std::optional<std::string> format;
    std::chrono::milliseconds delay{1000};
    std::shared_ptr<RunLoopTimer> quitTimer;
};

QuitWarning& Warning() {
    static QuitWarning warning;
    return warning;
}

gui::Window* OpenWindow() {
    return Warning().window ? gui::Window::Of(Warning().window) : nullptr;
}

void ShowCount(gui::Window& window, int count) {
    // Needs format to be set; ShowQuitWhileReceivingWarning fills it before the first count is
    // written.
    gui::SetControlText(window.GetControl(kCountText),
                        gui::FormatString(*Warning().format, {std::int64_t{count}}));
}

void ServersChanged(gui::Window& window) {
    const int count = Service<SharingNetwork>().ReceivingCount();
    if (count <= 0) {
        Warning().quitTimer =
            RunLoop::Main().AddTimer(Warning().delay, std::chrono::milliseconds(0),
                                     [](RunLoopTimer&) { RequestApplicationQuit(); });
        return;
    }
    ShowCount(window, count);
}

OSStatus QuitWarningHandler(gui::Window& window, FourCharCode command) {
    if (command == gui::kHICommandCancel) {
        window.Release();
        return noErr;
    }
    if (command == gui::kHICommandOK) {
        // Looked at on OK alone, so a box ticked before Cancel changes no preference.
        if (gui::GetControlValue(window.GetControl(kDontWarnAgain)) != 0) {
            SetPreferenceValue("warn on quit if receiving file", Value::Boolean(false));
        }
        RequestApplicationQuit();
        return noErr;
    }
    return eventNotHandledErr;
}

// The window is going: its observer goes with it.
void Forget(gui::Window& window) {
    // The observer's callback holds a raw window pointer and must not outlive it. Only the
    // window's address is used here, because destroyed is emitted from QObject's destructor, when
    // the derived parts are already gone.
    GetNotificationCenter().RemoveObserver(&window);
    Warning().window = nullptr;
}

}  // namespace

void ShowQuitWhileReceivingWarning() {
    if (gui::Window* open = OpenWindow()) {
        open->Select();
        return;
    }
    gui::Window* window = nullptr;
    gui::Nib* nib = gui::GetNibReference("uploadsWarning");
    if (!nib || nib->CreateWindow("warning", window) != noErr) {
        return;
    }
    Warning().window = window->Widget();
    if (!Warning().format) {
        // Must come before ShowCount, which replaces the format in the control with a finished
        // text.
        Warning().format = gui::GetControlText(window->GetControl(kCountText));
    }
    ShowCount(*window, Service<SharingNetwork>().ReceivingCount());
    GetNotificationCenter().AddObserver(
        window, kRunningUploadServersChanged,
        [window](const LocalNotification&) { ServersChanged(*window); });

    window->InstallStandardHandler();
    gui::MakeController<gui::WindowController>(*window).HandleCommands(
        [window](FourCharCode command) { return QuitWarningHandler(*window, command); });
    QObject::connect(window, &QObject::destroyed, [window] { Forget(*window); });
    window->Select();
}

bool IsQuitWarningOpen() {
    return OpenWindow() != nullptr;
}

void SetQuitWarningDelay(std::chrono::milliseconds delay) {
    // Read when ServersChanged starts the timer, so a change affects later timers only.
    Warning().delay = delay;
}

}  // namespace zl
