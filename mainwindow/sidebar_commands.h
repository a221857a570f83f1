#pragma once

// The sidebar's verbs: the context menu of each kind of row (as data), the commands it carries
// out on the selected rows, and what may be dropped on which row.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/command_ids.h"
#include "core/host_tables.h"
#include "core/seams/sharing.h"
#include "mainwindow/source_list_model.h"
#include "platform/runtime/four_char_code.h"

namespace zl {

namespace gui {
class Menu;
}
struct Host;

// The menu of the row with this identifier; empty for a Bonjour host that is not connected.
std::shared_ptr<gui::Menu> BuildSidebarContextMenu(std::uint32_t identifier);

// One command the sidebar answers while it holds the focus: what it does with the selected rows
// and when it is enabled for them.
struct SidebarCommand {
    FourCharCode command;
    void (*handler)(const RowSet& selection);
    bool (*enabled)(const RowSet& selection);
};
std::span<const SidebarCommand> SidebarCommands();
// Whether a user folder is among the rows.
bool AnyFolderRow(const RowSet& selection);
// Null for a command that is not the sidebar's.
const SidebarCommand* FindSidebarCommand(FourCharCode command);
// Asks with the confirmation window when "confirm removals" is on: none when the user cancelled,
// else whether the files go to the Trash (never without the question).
std::optional<bool> ConfirmRemoval(std::string_view window);
// Makes a favourite of a connected computer unless one already stands for it: named after the
// computer's announced name (else its address), with " 1", " 2"... while that name is taken.
void AddConnectedHostToMyServers(const std::shared_ptr<ConnectedHost>& host);
// The first name from `wanted`, `wanted 1`, `wanted 2`... that no favourite has.
std::string UnusedFavouriteName(const std::string& wanted);

// 'past': whether the clipboard holds text; and adding its lines to the queue, not started.
bool CanPasteURLs();
void PasteURLs();

// The upload of a file to a host of the remote host list: the peer's transfer server ("%@:%d" of
// its host name and port + 1) with the connection's log-in, or a Bonjour computer by its service
// name with the log-in of its connection, else of its favourite, else Guest. None when the host
// is no longer known.
std::optional<UploadCommands::UploadTarget> UploadTargetForHost(const Host& host,
                                                                const std::filesystem::path& file);

// Opening a Bonjour computer's row that is not connected opens its row in the main list, which
// resolves it and asks for a login; false for the other rows, which open nothing.
bool OpenSidebarRow(std::uint32_t identifier);

bool CanDropOnSidebarRow(const SourceListDrag& drag, std::uint32_t identifier);
bool HandleSidebarDrop(const SourceListDrag& drag, std::uint32_t identifier);

}  // namespace zl
