#pragma once

// The main list's contextual menu: what the selected rows are (one pass over them), the menu
// built from that as plain data, and the choices that the menu carries out itself (a host of
// "Send To", "Other...", an application of "Open With"). Every other item carries a command that
// the queue window, its list and the event hub carry out on the selection. Main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/transfer_states.h"
#include "platform/gui/list_control.h"
#include "platform/gui/menu.h"
#include "queue/element_status.h"

namespace zl {

struct Host;

inline constexpr int kContextMenuID = 1024;
inline constexpr int kSendToMenuID = 1025;
inline constexpr int kOpenWithMenuID = 1026;
inline constexpr int kPriorityMenuID = 2048;

// Item properties of creator 'Zeph': the `Host` of a "Send To" item, the marker of "Other...",
// and the file that an "Open With" application item opens (beside its application, 'URL ').
inline constexpr FourCharCode kMenuItemHostProperty = FourCC("Host");
inline constexpr FourCharCode kMenuItemOtherProperty = FourCC("Othr");
inline constexpr FourCharCode kMenuItemFileProperty = FourCC("File");

// What one pass over the selected rows gathers.
struct ContextMenuSelection {
    int rowCount = 0;
    // Downloads.
    int elementCount = 0;
    bool localElement = false;  // an own download, not a peer's shared item
    ElementStatuses statuses;
    bool partialElement = false;  // bytes done, not finished
    int sensitiveCount = 0;
    int directTransferCount = 0;  // a peer's item that may be fetched
    std::optional<std::int32_t> commonPriority;
    bool mixedPriorities = false;
    int finishedFileCount = 0;
    // The first file known of the selection: a finished download's, a complete received
    // file's or an upload's.
    std::optional<std::filesystem::path> file;
    // Received files.
    bool receivedFile = false;
    bool receiving = false;
    bool otherReceivedFile = false;
    // Favourites and hosts.
    bool favourite = false;
    bool connectedFavourite = false;
    bool unconnectedFavourite = false;
    bool host = false;
    bool hostWithFavouriteName = false;
    // Uploads.
    int uploadCount = 0;
    UploadStates uploadStates;
    bool partialUpload = false;
};

// Reads the rows through their tables (downloads, sharing rows, favourites, hosts).
ContextMenuSelection SummarizeSelection(const std::vector<gui::ItemID>& rows);

// One host of the remote host list as "Send To" offers it.
struct SendToHost {
    std::string title;
    FourCharCode icon = 0;  // 'Rndv' for a Bonjour computer, else 'Remo'
    std::shared_ptr<const Host> host;
};
// The hosts of the remote host list, in list order; a host whose connection has gone has none.
std::vector<SendToHost> CollectSendToHosts();

// What the menu needs besides the selection.
struct ContextMenuContext {
    std::uint32_t currentContainer = 0;
    bool myFiltersShown = false;
    std::int32_t queuedCount = 0;
    std::vector<SendToHost> hosts;
    // Fills the "Open With" submenu for a file.
    std::function<void(const std::filesystem::path&, gui::Menu&)> buildOpenWith;
};

void BuildMainListContextMenu(const ContextMenuSelection& selection,
                              const ContextMenuContext& context, gui::Menu& menu);

// The context of the running application: its container, queue and host list, and the
// desktop's applications.
ContextMenuContext CurrentContextMenuContext();

// The files of finished downloads, uploads and received files among the rows, as the send-file
// picker takes them.
std::vector<std::filesystem::path> SendableFilesOfRows(const std::vector<gui::ItemID>& rows);
// Whether one of the rows has such a file; stops looking at the first.
bool AnySendableFile(const std::vector<gui::ItemID>& rows);

// Carries out a chosen item that holds an object. The selection is read again at this moment.
// False for an item that carries a command instead.
bool CarryOutContextMenuChoice(const gui::MenuItem& item,
                               const std::vector<gui::ItemID>& selectedRows);

}  // namespace zl
