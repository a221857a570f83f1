/*
 * Installs a window's event and command handlers on its event target, each with its own handler
 * reference in a list, so references already handed out keep their addresses as more are added.
 */
#include "platform/gui/window_controller.h"

#include "platform/gui/commands.h"

namespace zl::gui {

void WindowController::HandleCommands(std::function<OSStatus(FourCharCode command)> handler) {
    InstallCommandHandler(window_.Target(), std::move(handler), handlers_.emplace_back());
}

void WindowController::HandleCommandStatus(std::function<OSStatus(FourCharCode command)> handler) {
    InstallCommandStatusHandler(window_.Target(), std::move(handler), handlers_.emplace_back());
}

void WindowController::HandleEvents(std::vector<EventTypeSpec> kinds, EventHandler handler) {
    InstallEventHandler(window_.Target(), std::move(kinds), std::move(handler),
                        handlers_.emplace_back());
}

void WindowController::HandleClosed(std::function<void()> handler) {
    // Goes through HandleEvents, so the closed handler sits in the same list and lasts as long as
    // the others.
    HandleEvents({{kEventClassWindow, kEventWindowClosed}},
                 [handler = std::move(handler)](HandlerCall&, Event&) {
                     handler();
                     return eventNotHandledErr;  // the standard handling goes on
                 });
}

}  // namespace zl::gui
