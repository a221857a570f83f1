#include "platform/gui/commands.h"

#include <QWidget>

#include "platform/gui/window.h"
#include "platform/runtime/event_queue.h"

namespace zl::gui {

Event MakeCommandEvent(FourCharCode command) {
    Event event(kEventClassCommand, kEventCommandProcess);
    event.SetParameter(kEventParamDirectObject, kTypeHICommand, std::uint32_t{command});
    return event;
}

bool GetCommandID(const Event& event, FourCharCode& command) {
    std::uint32_t value = 0;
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
    return control == window->Widget() ? window->Target() : window->TargetOfControl(control);
}

OSStatus InstallCommandHandler(const std::shared_ptr<EventTarget>& target,
                               std::function<OSStatus(FourCharCode command)> handler,
                               EventHandlerRef& out) {
    return InstallEventHandler(
        target, {{kEventClassCommand, kEventCommandProcess}},
        [handler = std::move(handler)](HandlerCall&, Event& event) {
            FourCharCode command = 0;
            return GetCommandID(event, command) ? handler(command) : eventNotHandledErr;
        },
        out);
}

}  // namespace zl::gui
