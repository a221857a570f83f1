#pragma once

// What the core and the queue call on the main window, its dialogs and the other Carbon-side
// windows.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/four_char_code.h"
#include "platform/values/value.h"

namespace zl {

// What an alert says by its icon.
enum class AlertType { Stop, Note, Caution, Plain };

// The standard alerts, with texts the caller has already formatted.
class Alerts {
  public:
    virtual ~Alerts() = default;

    // The modeless alert with an already formatted text; returns at once.
    virtual void ShowStandardAlert(std::string_view text) = 0;
    // The modal stop alert; returns when the user has answered.
    virtual void RunModalAlert(std::string_view text) = 0;
    // The modal alert drawn with the icon of its type.
    virtual void RunModalAlertOfType(AlertType /*type*/, std::string_view text) {
        RunModalAlert(text);
    }
};

// The application's icons and its Dock tile image.
class ApplicationIcons {
  public:
    virtual ~ApplicationIcons() = default;

    virtual void RegisterIcons() = 0;
    virtual void RestoreDockTile() = 0;
};

// What the scripting suite asks of the window layer.
class ScriptingWindows {
  public:
    virtual ~ScriptingWindows() = default;

    // The key modifiers held now (0x100: the command key, the Control key here).
    virtual std::uint32_t CurrentKeyModifiers() const = 0;
    virtual void BringApplicationToFront() = 0;
    // The put-file dialog, starting in `startFolder`; none when the user cancels.
    struct PutFileChoice {
        std::optional<std::filesystem::path> folder;  // none when the reply cannot be read
        std::string name;
    };
    virtual std::optional<PutFileChoice> RunPutFileDialog(
        std::string_view suggestedName,
        const std::optional<std::filesystem::path>& startFolder) = 0;
};

// The queue window as a whole: its life, its controls, menus and toolbar, and the windows it opens.
class QueueWindow {
  public:
    virtual ~QueueWindow() = default;

    virtual void CreateQueueWindow() = 0;
    virtual bool IsQueueWindowVisible() const = 0;
    // With no other window in front and the queue window hidden: shows, activates and
    // focuses it.
    virtual void ReopenQueueWindow() = 0;
    // Stores the window, toolbar, floater and splitter state, and the shown container's column
    // layout (quit steps that read the windows).
    virtual void SaveWindowState() = 0;
    virtual void SaveSearchFieldBounds() = 0;
    virtual void SetHelpTagsEnabled(bool enabled) = 0;
    // Gives the queue window the brushed-metal or the Aqua appearance and the 'Swit' menu item
    // the title that offers the other one.
    virtual void ApplyQueueWindowAppearance(bool metal, std::string_view switchItemTitle) = 0;
    // The open window's main list and source list take the font of "fontSize" (1: the views
    // font, else the small system font) and draw their rows again.
    virtual void ApplyListFonts(std::int32_t fontSize) = 0;
    // The open window's transparency, 0 to 1.
    virtual void SetQueueWindowAlpha(double alpha) = 0;
    virtual void UpdateDockTile() = 0;
    // A queue window status control (24 downloads, 100 uploads) shows the running or stopped icon.
    virtual void SetQueueStatusIcon(std::uint32_t controlID, bool running) = 0;
    virtual void SetWindowControlEnabled(std::uint32_t controlID, bool enabled) = 0;
    // A source list collapsed to a sliver opens to its usual width; an open one stays as it is.
    virtual void OpenCollapsedSourceList() = 0;
    // The modeless Schedules window filled from this 64-byte schedule record; its OK hands
    // the edited values to ConfirmSchedule.
    virtual void ShowSchedulesWindow(const std::array<std::uint8_t, 64>& record) = 0;
};

// The main list. Rows are item IDs that stand for row keys (core/row_ids.h). What changes among
// the rows is not told here: the tables post it (core/main_list_changes.h).
class MainList {
  public:
    virtual ~MainList() = default;

    virtual void RemoveAllMainListColumns() = 0;
    // The 96-byte column layout block, the stored sort column and order.
    virtual void RestoreColumnLayout(const Bytes& layout, std::uint32_t sortColumn,
                                     std::uint16_t sortOrder) = 0;
    // The columns as a folder record keeps them: the 96-byte block, the sort property and
    // order; none while there is no main list.
    struct ColumnState {
        Bytes layout;
        std::uint32_t sortProperty = 0;
        std::uint16_t sortOrder = 0;
    };
    virtual std::optional<ColumnState> CopyColumnLayout() const = 0;
    virtual void AddCellButtonsColumn() = 0;
    virtual void AddPriorityColumn() = 0;
    virtual void AddIconButtonColumn() = 0;
    virtual void ScrollMainListToTopLeft() = 0;
    // Empties the search field and the window's last-search text.
    virtual void ClearSearchField() = 0;
    // The window's last search text; empty when there is none.
    virtual std::string LastSearchText() const = 0;
    // The column property that shows the disclosure triangles; 0 turns them off.
    virtual void SetDisclosureColumn(std::uint32_t property) = 0;
    virtual void OpenMainListRow(std::uintptr_t row) = 0;
    // Every row, children of open rows included.
    virtual std::vector<std::uintptr_t> AllMainListRows() const = 0;
    virtual std::vector<std::uintptr_t> SelectedMainListRows() const = 0;
    virtual void SelectOnlyMainListRow(std::uintptr_t row) = 0;
    // Scrolls the row to the middle of the view, then the view back to its left edge.
    virtual void RevealMainListRow(std::uintptr_t row) = 0;
    // The main list's scroll geometry in pixels; ScrollMainListTo moves the top only.
    struct ListGeometry {
        std::int32_t top = 0;
        std::int32_t rowCount = 0;
        std::int32_t rowHeight = 0;
        std::int32_t viewHeight = 0;
    };
    virtual std::optional<ListGeometry> MainListGeometry() const = 0;
    virtual void ScrollMainListTo(std::int32_t top) = 0;
};

// The source list: one row per container.
class SourceList {
  public:
    virtual ~SourceList() = default;

    virtual void SetSourceListRowLabel(std::uint32_t container, std::string_view name) = 0;
    // A remote computer's row below the hosts separator, in label order.
    virtual void InsertSidebarHostRow(std::uint32_t container, std::string_view label,
                                      bool rendezvous) = 0;
    // The row now stands for another computer: its label and its kind's icon.
    virtual void SetSidebarHostRow(std::uint32_t container, std::string_view label,
                                   bool rendezvous) = 0;
    virtual void RemoveSidebarRow(std::uint32_t container) = 0;
    // Puts the shared or plain folder icon on these user folders' rows, by their shared bit.
    virtual void UpdateFolderRowIcons(const std::vector<std::uint32_t>& containers) = 0;
    // Makes the source-list row of this container the whole selection.
    virtual void SelectSourceListRow(std::uint32_t container) = 0;
    // The optional fixed rows follow their "show ..." settings; when the main list showed a row
    // that went, My Downloads is selected.
    virtual void ShowFixedRowsAsSettingsSay() = 0;
};

// The floater window (controls by their 'Zeph' IDs).
class FloaterWindow {
  public:
    virtual ~FloaterWindow() = default;

    virtual void ShowFloaterWindow() = 0;
    virtual void ReleaseFloaterWindow() = 0;
    // The floater's global position (left, top) while it is open.
    virtual std::optional<std::pair<std::int16_t, std::int16_t>> FloaterWindowPosition() const = 0;
    virtual bool IsFloaterOpen() const = 0;
    virtual void SetFloaterControlText(std::uint32_t controlID, std::string_view text) = 0;
    virtual void SetFloaterControlValue(std::uint32_t controlID, std::int32_t value) = 0;
    virtual void DrawFloaterControls() = 0;
};

// The window that asks whether a URL sent with the command key held becomes a new download or
// a mirror of one that is not running.
class AddURLWindow {
  public:
    virtual ~AddURLWindow() = default;

    // On a mirror list as the queue file stores one.
    virtual void ShowAddURLWindow(const Array& mirrors) = 0;
};

// The application's download speed, sampled once a second.
class SpeedMonitor {
  public:
    virtual ~SpeedMonitor() = default;

    virtual void StartSpeedMonitor() = 0;
    // The speed record in bytes per second; none while the speed monitor has none.
    struct SpeedAverages {
        std::int32_t current = 0;
        double fiveMinutes = 0;
        double fifteenMinutes = 0;
    };
    virtual std::optional<SpeedAverages> SpeedHistory() const = 0;
};

// The questions the queue and the hosts ask the user.
class QueueDialogs {
  public:
    virtual ~QueueDialogs() = default;

    // Runs the confirmation window `window` of the nib "confirm" modally.
    struct Confirmation {
        bool confirmed = false;
        bool moveToTrash = false;
    };
    virtual Confirmation RunConfirmation(std::string_view window) = 0;
    // The same window with its question replaced by `message` (English; shown localized).
    virtual Confirmation RunConfirmationSaying(std::string_view window,
                                               std::string_view message) = 0;
    // A download's certificate questions; the answer goes back to its task or its cancel
    // source.
    virtual void ShowUnknownRootCertificateAlert(std::uint32_t uid, std::string_view url) = 0;
    virtual void ShowCertificateChangedAlert(std::uint32_t uid, std::string_view url) = 0;
    // The disconnect confirmation for a host id (0 for a Bonjour host) or a service name; its
    // answer calls the disconnect again without asking.
    virtual void ShowDisconnectConfirmation(std::uint32_t hostID,
                                            const std::optional<std::string>& serviceName) = 0;
    // The sheet on the queue window that chooses the accounts a user folder is shared with.
    virtual void ShowSharingSheet(std::uint32_t folderUID, std::string_view folderName) = 0;
};

// The windows around a sharing connection. A session's request (the sharing client's
// `ClientSessionRequest`) and its progress window travel as opaque handles; the last owner of a
// progress window's handle closes it.
class ConnectionWindows {
  public:
    virtual ~ConnectionWindows() = default;

    // The plain connect window: an address, a favourite and an account.
    virtual void ShowConnectWindow() = 0;
    // A progress window for the request's session, shown; none when it cannot be made. Its
    // Cancel cancels the request's session.
    virtual std::shared_ptr<void> ShowConnectionProgressWindow(
        const std::string& address, const std::shared_ptr<void>& request) = 0;
    virtual void SetConnectionProgressText(const std::shared_ptr<void>& progressWindow,
                                           std::string_view text) = 0;
    // The peer refused the request's login: the login window takes the request over (with its
    // progress window) to try again or give up.
    virtual void ShowConnectToHostWindow(const std::string& address,
                                         const std::optional<std::string>& serviceName,
                                         std::shared_ptr<void> request) = 0;
};

// The server activity window: one row per running transfer (row ID = transfer id).
class ServerActivityWindow {
  public:
    virtual ~ServerActivityWindow() = default;

    virtual void ShowServerActivityWindow() = 0;
    virtual bool IsServerActivityWindowOpen() const = 0;
    virtual void AddServerActivityRow(std::uint32_t transferID) = 0;
    virtual void RemoveServerActivityRow(std::uint32_t transferID) = 0;
    virtual void SetServerActivitySpeedText(std::string_view text) = 0;
    virtual void ReleaseServerActivityWindow() = 0;
};

// The application's own window services: the menu bar and its command status, the clipboard and
// the quit warning.
class ApplicationWindows {
  public:
    virtual ~ApplicationWindows() = default;

    // Puts in place the menu bar of the shown container (uploads or the normal one).
    virtual void InstallMenuBar() = 0;
    virtual void ShowQuitWhileReceivingWarning() = 0;
    // The title of the menu-bar item that carries the command; empty when none does.
    virtual std::string MenuBarItemTitle(FourCharCode command) const = 0;
    // Whether a window that is not floating is in front.
    virtual bool IsDocumentWindowInFront() const = 0;
    // The command's menu items and toolbar items, through the one command status registry.
    virtual void EnableCommand(FourCharCode command, bool enabled) = 0;
    virtual void SetCommandTitle(FourCharCode command, std::string_view title) = 0;
    virtual void PutTextOnClipboard(std::string_view text) = 0;
};

// The Carbon-side windows that the application's commands open.
class WindowCommands {
  public:
    virtual ~WindowCommands() = default;

    // Hides a shown queue window; shows, activates and focuses a hidden one.
    virtual void ToggleQueueWindow() = 0;
    virtual void ShowViewOptionsWindow() = 0;
    virtual void ShowAddDownloadDialog() = 0;
    virtual void ShowEditDownloadDialog(std::uint32_t uid) = 0;
    virtual void ShowTransferLogWindow(std::uint32_t uid) = 0;
    virtual void OpenDownloadFolder() = 0;
    virtual void OpenIncomingFolder() = 0;
    // The main toolbar's bandwidth slider (0-100 %); none when the toolbar has no slider.
    virtual std::optional<std::int32_t> BandwidthSliderValue() const = 0;
    virtual void SetBandwidthSlider(bool enabled, std::int32_t value) = 0;
};

}  // namespace zl
