#pragma once

// The queue window's command table: every command the window, its main list, its menus and its
// toolbar carry out, one row each {command, place, handler, enabled-when}. The sidebar's own
// rows are in sidebar_commands.h. The menus, the toolbar and the keys read the same rows: the
// window computes every row's state from what it listens to (the list's rows and selection, the
// sidebar's selection, the downloads' and uploads' states) and a command runs only when its row
// says it is enabled.

#include <cstdint>
#include <span>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"
#include "queue/queue_operations.h"

namespace zl {

class Sidebar;
namespace gui {
class ListControl;
class Window;
}  // namespace gui

// The parts of the queue window that its commands read and act on; the window gives them.
class QueueWindowParts {
  public:
    virtual ~QueueWindowParts() = default;
    // Null before the window is made.
    virtual gui::Window* Window() const = 0;
    virtual gui::ListControl& List() = 0;
    virtual Sidebar& SourceListOwner() = 0;
    virtual void OpenCollapsedSourceList() = 0;
    virtual void HideQueueWindow() = 0;
    virtual void SetToolbarVisible(bool visible) = 0;
    virtual bool IsToolbarVisible() const = 0;
    virtual void SetWindowControlEnabled(std::uint32_t controlID, bool enabled) = 0;
};

// The next identifier a new user folder tries.
extern std::uint32_t gNextFolderUID;

// Where a row is answered: by the main list while it holds the window's focus; by the window;
// or by the window and, from any other window, the application (the queue's commands, which the
// menu bar's keys reach while the queue window is hidden).
enum class CommandPlace { kMainList, kWindow, kAnyWindow };

// What the enabled-when rules read, taken once for each update.
struct QueueWindowScene {
    QueueSelection selection;
    QueueContext context;
    QueueCommandState queue;  // the queue's rules over the two
    bool myServersShown = false;
    bool uploadsShown = false;
    bool finishedFilesShown = false;  // My Downloads or Received Files
    bool historyKept = false;
    bool filtersExist = false;
    bool clipboardHasText = false;
    bool sidebarFolderSelected = false;
    bool addressHostsConnected = false;
    bool bonjourHostsConnected = false;
    // Selected rows of the main list, beyond the queue's own.
    bool favourite = false;
    bool connectedFavourite = false;
    bool hostRow = false;  // 'Root', or 'Rndz' with a connection
    bool hostWithoutFavourite = false;
    bool sender = false;      // a received file whose sending computer is known
    bool remoteItem = false;  // a peer's item
    bool sendableFile = false;
};

struct QueueWindowCommand {
    FourCharCode command;
    CommandPlace place;
    void (*handler)(QueueWindowParts& window);
    bool (*enabled)(const QueueWindowScene& scene);
};

std::span<const QueueWindowCommand> QueueWindowCommands();
QueueWindowScene ReadQueueWindowScene(QueueWindowParts& window);

// The handlers of the three targets: the main list's control, the window, the application.
// A command of the table that reaches a target answering its place is handled: carried out when
// enabled, else nothing. A main-list or sidebar command that reaches the window found its
// control without the focus: handled, disabled.
OSStatus ProcessQueueWindowCommand(QueueWindowParts& window, CommandPlace target,
                                   FourCharCode command);
OSStatus UpdateQueueWindowCommandStatus(QueueWindowParts& window, CommandPlace target,
                                        FourCharCode command);
// Gives every row of the table (and the sidebar's while it holds the focus) its state, so the
// toolbar, the closed menus and the keys follow; and the bottom bar's clear button.
void UpdateQueueWindowCommandState(QueueWindowParts& window);

// Posted when the main list's or the sidebar's selection, or which of them holds the focus,
// changes: the window updates its commands' state at once.
inline constexpr const char* kCommandInputsChangedNotification = "queue window selection changed";
void PostCommandInputsChanged();

// Retitles Remove for what the list shows and updates the commands.
void MainListGainedFocus();

// The pieces of the commands that tests drive on their own.
void CreateNewUserFolder(QueueWindowParts& window);
void ClearShownContainer(QueueWindowParts& window);
void RevealSelectedItems(QueueWindowParts& window);
void AddSelectedHostsToFavourites(QueueWindowParts& window);
void SetSelectedPriority(QueueWindowParts& window, std::int32_t priority);
// Adds the hosts of the selected downloads' mirrors to the sensitive servers, or removes them.
void ChangeSensitiveServers(QueueWindowParts& window, bool add);

}  // namespace zl
