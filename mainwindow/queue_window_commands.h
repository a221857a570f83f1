#pragma once

// The commands the queue window answers itself, and those its main list answers for the list's
// selection before them. What neither takes passes on to the application's event hub.

#include <cstdint>
#include <span>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

namespace zl {

class QueueWindowService;

// The next identifier a new user folder tries.
extern std::uint32_t gNextFolderUID;

// One command the window or its list answers: what it does (none: passed on) and when it is
// enabled (none: the window does not decide).
struct QueueWindowCommand {
    FourCharCode command;
    void (*handler)(QueueWindowService& window);
    bool (*enabled)();
};

std::span<const QueueWindowCommand> QueueWindowCommands();
std::span<const QueueWindowCommand> MainListCommands();

OSStatus ProcessQueueWindowCommand(QueueWindowService& window, FourCharCode command);
OSStatus UpdateQueueWindowCommandStatus(FourCharCode command);

OSStatus ProcessMainListCommand(QueueWindowService& window, FourCharCode command);
OSStatus UpdateMainListCommandStatus(FourCharCode command);
// Retitles Remove for what the list shows and recomputes the queue commands.
void MainListGainedFocus();

// The pieces of the commands that tests drive on their own.
void CreateNewUserFolder(QueueWindowService& window);
void ClearShownContainer(QueueWindowService& window);
void RevealSelectedItems(QueueWindowService& window);
void AddSelectedHostsToFavourites(QueueWindowService& window);
void SetSelectedPriority(QueueWindowService& window, std::int32_t priority);
// Adds the hosts of the selected downloads' mirrors to the sensitive servers, or removes them.
void ChangeSensitiveServers(QueueWindowService& window, bool add);

}  // namespace zl
