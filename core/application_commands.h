#pragma once

// The application's commands: what the event hub does with a command of the menu bar, the
// toolbar, the windows' buttons, the keyboard and the Dock (tray) menu, the Dock menu it builds,
// and the Services request "addurl". Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appleevents/apple_event.h"
#include "platform/appleevents/apple_event_handlers.h"
#include "platform/runtime/event.h"
#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

namespace zl {

inline constexpr std::uint32_t kEventAppGetDockTileMenu = 20;
inline constexpr FourCharCode kEventParamMenuRef = FourCC("menu");
inline constexpr FourCharCode kEventClassService = FourCC("serv");
inline constexpr std::uint32_t kEventServicePerform = 4;
inline constexpr FourCharCode kEventParamServiceMessageName = FourCC("svmg");
inline constexpr FourCharCode kEventParamScrapRef = FourCC("scrp");

// The Dock menu's bandwidth steps: step n (1 to 20) is command kDockBandwidthStepBase + n.
inline constexpr FourCharCode kDockBandwidthStepBase = 0x40BA4120;
inline constexpr int kDockBandwidthSteps = 20;
inline constexpr int kDockMenuID = 9999;
inline constexpr int kDockBandwidthMenuID = 9998;

// A menu as the core builds one; the window layer shows it.
struct CommandMenuItem {
    std::string title;
    FourCharCode command = 0;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    int indent = 0;
    int submenuID = 0;
    std::vector<CommandMenuItem> submenu;
};

struct CommandMenu {
    int id = 0;
    std::vector<CommandMenuItem> items;
    // A separator, except in an empty menu or after a separator.
    void AppendSeparator();
};

// The hub's command table: every command of the application that no window answers, as a row
// {command, handler, enabled-when}. Carries out a command when its row says it is enabled (a
// disabled one does nothing and is handled); eventNotHandledErr for a command that is not the
// application's, or that its row passes on.
OSStatus ProcessApplicationCommand(FourCharCode command);
// Answers an update-status request from the command's row: enabled or not, and a section's
// title; eventNotHandledErr for a command that is not the application's.
OSStatus UpdateApplicationCommandStatus(FourCharCode command);

// What the queue window's commands do on the main list's selection through the seams (the
// window's table says when each is enabled). Uploads while My Uploads is the current container.
void CopySelectedURLs();
void ShowSelectedInspectors();
void EditSelectedRows();
void ViewSelectedRowsDetails();
// Positive steps towards the end.
void MoveSelectedRows(std::int16_t steps);
// After the "confirmFilters" question when "confirm removals" is on.
void ClearAllFilters();
void MoveFinishedFilesToTrash();
void ClearCancelledRows();
void ClearInactiveRows();

CommandMenu BuildDockMenu();
// The step (1 to 20) whose range holds the limit; 1 when none does.
int CheckedBandwidthStep(std::int32_t limit, std::int32_t total);
// Sets the download limit to step n of 20 of the total.
void SetBandwidthStep(int step);

// The Services request from another application, through the scripting socket: an Apple event
// {'serv', 'perf'} whose 'svmg' names the service and whose direct parameter holds the text. It
// becomes the hub's {'serv', perform} event.
inline constexpr AppleEventKey kServicesEventKey{FourCC("serv"), FourCC("perf")};
OSStatus HandleServicesEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t refcon);

// The Services request: "addurl" adds each CR-separated piece of text as a download, not
// started; any other message is not handled.
OSStatus PerformService(std::string_view message, std::string_view text);

}  // namespace zl
