/*
 * Wraps four-character commands in events and brings them to handlers, either at once or through
 * the main queue. A command for the user focus starts at the focused control of the active window,
 * or at the main target when none of our windows is active; if no handler takes it, a few window
 * commands are carried out here. Status updates use the same targets and the same parameter under
 * another event kind, so a handler installed for one kind does not hear the other.
 */
#include "platform/gui/commands.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "platform/gui/main_thread_check.h"
#include "platform/gui/window.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"

namespace zl::gui {

namespace {

Event MakeCommandEventOfKind(FourCharCode command, std::uint32_t kind) {
    Event event(kEventClassCommand, kind);
    event.SetParameter(kEventParamDirectObject, kTypeHICommand, std::uint32_t{command});
    return event;
}

OSStatus InstallCommandKindHandler(const std::shared_ptr<EventTarget>& target, std::uint32_t kind,
                                   std::function<OSStatus(FourCharCode command)> handler,
                                   EventHandlerRef& out) {
    return InstallEventHandler(
        target, {{kEventClassCommand, kind}},
        [handler = std::move(handler)](HandlerCall&, Event& event) {
            std::uint32_t command = 0;
            // An event without a command is reported as not handled, so it stays open to other
            // handlers.
            return event.GetParameter(kEventParamDirectObject, command) == noErr
                       ? handler(command)
                       : eventNotHandledErr;
        },
        out);
}

// The nearest widget at or above `widget` that is a control of one of our windows.
QWidget* ControlOrWindowOf(QWidget* widget) {
    // Focus often sits on an inner widget, so the climb goes on until a widget carries a control
    // ID, is the window's own widget, or belongs to none of our windows. Null comes back only when
    // there was no widget to start from.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property(kControlIDProperty).isValid() || Window::Of(w) == nullptr ||
            Window::Of(w)->Widget() == w) {
            return w;
        }
    }
    return nullptr;
}

QWidget* ActiveWindowOfOurs() {
    QWidget* active = QApplication::activeWindow();
    Window* window = active ? Window::Of(active) : nullptr;
    return window ? window->Widget() : nullptr;
}

OSStatus ProcessStandardWindowCommand(FourCharCode command) {
    QWidget* front = QApplication::activeWindow();
    // Handled before the test for an active window, because raising our visible windows needs
    // none.
    if (command == FourCC("bfrt")) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && Window::Of(top)) {
                top->raise();
            }
        }
        return noErr;
    }
    if (!front) {
        return eventNotHandledErr;
    }
    if (command == FourCC("clos")) {
        // The command counts as handled even if the window declines to close.
        front->close();
    } else if (command == FourCC("mini")) {
        front->showMinimized();
    } else if (command == FourCC("zoom")) {
        front->isMaximized() ? front->showNormal() : front->showMaximized();
    } else if (command == FourCC("rotw")) {
        std::vector<QWidget*> shown;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && Window::Of(top) && Window::Of(top)->IsInWindowMenu()) {
                shown.push_back(top);
            }
        }
        auto at = std::find(shown.begin(), shown.end(), front);
        // With A, B and C shown and C in front, the step past the end wraps to A. A single window,
        // or a front one that is not in the list, changes nothing, and the command still counts as
        // handled.
        if (shown.size() > 1 && at != shown.end()) {
            QWidget* next = ++at == shown.end() ? shown.front() : *at;
            Window::Of(next)->Select();
        }
    } else {
        return eventNotHandledErr;
    }
    return noErr;
}

}  // namespace

Event MakeCommandEvent(FourCharCode command) {
    Event event(kEventClassCommand, kEventCommandProcess);
    event.SetParameter(kEventParamDirectObject, kTypeHICommand, std::uint32_t{command});
    return event;
}

bool GetCommandID(const Event& event, FourCharCode& command) {
    std::uint32_t value = 0;
    // Status updates carry a command too but are turned down here, so asking for a command's
    // status cannot be mistaken for running it. On false, `command` keeps its old value.
    if (event.Class() != kEventClassCommand || event.Kind() != kEventCommandProcess ||
        event.GetParameter(kEventParamDirectObject, value) != noErr) {
        return false;
    }
    command = value;
    return true;
}

OSStatus SendCommand(FourCharCode command, const std::shared_ptr<EventTarget>& target) {
    Event event = MakeCommandEvent(command);
    return SendEventToEventTarget(event, target);
}

OSStatus PostCommand(FourCharCode command, const std::shared_ptr<EventTarget>& target) {
    // The event is delivered later from the queue and takes its target along, so a missing one is
    // refused now, while the caller can still be told.
    if (!target) {
        return paramErr;
    }
    Event event = MakeCommandEvent(command);
    event.SetPostTarget(target);
    return MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

std::shared_ptr<EventTarget> ControlTarget(QWidget* control) {
    Window* window = Window::Of(control);
    if (!window) {
        return nullptr;
    }
    // The window's own widget stands for the window as a whole and has the window's target; other
    // widgets are looked up as controls.
    return control == window->Widget() ? window->Target() : window->TargetOfControl(control);
}

OSStatus InstallCommandHandler(const std::shared_ptr<EventTarget>& target,
                               std::function<OSStatus(FourCharCode command)> handler,
                               EventHandlerRef& out) {
    return InstallCommandKindHandler(target, kEventCommandProcess, std::move(handler), out);
}

OSStatus InstallCommandStatusHandler(const std::shared_ptr<EventTarget>& target,
                                     std::function<OSStatus(FourCharCode command)> handler,
                                     EventHandlerRef& out) {
    return InstallCommandKindHandler(target, kEventCommandUpdateStatus, std::move(handler), out);
}

std::shared_ptr<EventTarget> UserFocusTarget() {
    AssertMainThread();
    QWidget* window = ActiveWindowOfOurs();
    if (!window) {
        return MainEventTarget();
    }
    QWidget* focus = Window::Of(window)->WorkingFocus();
    // A focus that lies in another window is ignored, and the command goes to the active window
    // itself.
    QWidget* control = focus && focus->window() == window ? ControlOrWindowOf(focus) : nullptr;
    return ControlTarget(control ? control : window);
}

OSStatus SendCommandToUserFocus(FourCharCode command) {
    const OSStatus status = SendCommand(command, UserFocusTarget());
    // Only "not handled" falls through to the window commands. A handler can thus replace "clos"
    // with its own action, and an error it returns reaches the caller without the window closing
    // as well.
    return status == eventNotHandledErr ? ProcessStandardWindowCommand(command) : status;
}

void UpdateCommandStatus(const std::vector<FourCharCode>& commands) {
    // The focus is looked up once, so the whole batch asks the same target even if a handler moves
    // the focus.
    UpdateCommandStatus(commands, UserFocusTarget());
}

void UpdateCommandStatus(const std::vector<FourCharCode>& commands,
                         const std::shared_ptr<EventTarget>& target) {
    if (!target) {
        return;
    }
    for (const FourCharCode command : commands) {
        Event event = MakeCommandEventOfKind(command, kEventCommandUpdateStatus);
        // The result is dropped: a command that no handler answers is no error and does not stop
        // the ones after it.
        SendEventToEventTarget(event, target);
    }
}

}  // namespace zl::gui
