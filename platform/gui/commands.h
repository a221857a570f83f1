#pragma once

// Commands: a four-character command ID in a command-process event ('cmds', 1), sent or posted
// to a target and passed on from a control to its window to the application until a handler
// takes it. Window events of the standard window handler live here too.

#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/event_target.h"

class QWidget;

namespace zl::gui {

inline constexpr FourCharCode kEventClassCommand = FourCC("cmds");
inline constexpr std::uint32_t kEventCommandProcess = 1;
// Asks the focus chain whether a command is enabled now; handlers answer through CommandStatus.
inline constexpr std::uint32_t kEventCommandUpdateStatus = 2;
inline constexpr FourCharCode kTypeHICommand = FourCC("hcmd");

inline constexpr FourCharCode kEventClassWindow = FourCC("wind");
inline constexpr std::uint32_t kEventWindowClose = 72;   // the close box; a handler may refuse
inline constexpr std::uint32_t kEventWindowClosed = 73;  // the window has closed

inline constexpr FourCharCode kHICommandOK = FourCC("ok  ");
inline constexpr FourCharCode kHICommandCancel = FourCC("not!");

// A button's command is its dynamic property "zephCommand" (four characters); clicking it sends
// the command to the button's target.
inline constexpr char kCommandProperty[] = "zephCommand";

Event MakeCommandEvent(FourCharCode command);
// The command ID of a command-process event; false for any other event.
bool GetCommandID(const Event& event, FourCharCode& command);

OSStatus SendCommand(FourCharCode command, const std::shared_ptr<EventTarget>& target);
// Posts to the main event queue at standard priority, to be sent to the target when dispatched.
OSStatus PostCommand(FourCharCode command, const std::shared_ptr<EventTarget>& target);

// The target of a control of a window: its parent is the window's target. Made on first use,
// kept while the control lives. Null for a widget outside our windows.
std::shared_ptr<EventTarget> ControlTarget(QWidget* control);

// The user focus: the control of ours that has the keyboard focus in the active window, else that
// window; the application target when none of our windows is active.
std::shared_ptr<EventTarget> UserFocusTarget();
// A command from the menu bar or a key: to the user focus, passed on to its window and then the
// application. What no handler takes falls to the standard window commands ('clos', 'mini',
// 'zoom', 'rotw', 'bfrt'), which act on the active window.
OSStatus SendCommandToUserFocus(FourCharCode command);
// Sends {'cmds', update status} for each command along the focus chain.
void UpdateCommandStatus(const std::vector<FourCharCode>& commands);
// The same along the chain from `target` (a contextual menu's control).
void UpdateCommandStatus(const std::vector<FourCharCode>& commands,
                         const std::shared_ptr<EventTarget>& target);

// Installs a handler for command-process events that calls `handler` with the command ID.
OSStatus InstallCommandHandler(const std::shared_ptr<EventTarget>& target,
                               std::function<OSStatus(FourCharCode command)> handler,
                               EventHandlerRef& out);
// The same for update-status events.
OSStatus InstallCommandStatusHandler(const std::shared_ptr<EventTarget>& target,
                                     std::function<OSStatus(FourCharCode command)> handler,
                                     EventHandlerRef& out);

}  // namespace zl::gui
