/*
 * Owns the rows of the source list and translates between them and the containers the main list
 * shows. Changes to the set or order of rows build a new array from the current one and hand it to
 * SetRows; labels, icons and badges are changed on the row itself and redrawn. In the other
 * direction the view reports selection changes, renames, drops and opened rows, which change the
 * shown containers or go on to the sidebar commands. The view is held weakly, since the window
 * that adopts it may destroy it first, and InstallEventHandlers does nothing until the view has an
 * event target.
 */
#include "mainwindow/sidebar.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>

#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/command_ids.h"
#include "core/containers.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/sharing.h"
#include "core/services.h"
#include "mainwindow/queue_window_commands.h"
#include "mainwindow/sidebar_commands.h"
#include "mainwindow/sidebar_rows.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_events.h"
#include "platform/gui/menu.h"
#include "platform/strings/localized_strings.h"
#include "queue/column_layout.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/download_events.h"
#include "queue/folders.h"
#include "sharing/transfer_server.h"
#include "sharing/upload_items.h"

namespace zl {
namespace {

// Taken off the list's sort property to get the column number kept in the folder record: 0x402 is
// stored as 2.
constexpr std::uint32_t kSortColumnBias = 0x400;

// Keeps the columns and sort of the view that is going in its folder record.
void KeepShownViewLayout() {
    const std::uint32_t current = gCurrentContainer;
    // Host containers have no record of their own; they share the one of kHostLayoutRecord, so the
    // layout last kept for one host is the layout for the others.
    QueueFolder* record = FindFolder(IsHostContainer(current) ? kHostLayoutRecord : current);
    if (!record) {
        return;
    }
    const auto columns = Service<MainList>().CopyColumnLayout();
    if (!columns) {
        return;
    }
    // A layout that cannot be decoded leaves the recorded columns as they were, while the sort is
    // still stored.
    if (const auto layout = DecodeColumnLayout(columns->layout)) {
        record->layout = *layout;
    }
    record->sortColumn = columns->sortProperty - kSortColumnBias;
    record->sortOrder = columns->sortOrder;
}

// The UIDs are copied out, so the caller can create rows and look folders up after With has
// returned.
std::vector<std::uint32_t> UserFolderUIDs() {
    return gFolders.With([](const FolderTable& folders) {
        std::vector<std::uint32_t> uids;
        for (const auto& [uid, folder] : folders) {
            if (IsUserFolder(uid)) {
                uids.push_back(uid);
            }
        }
        return uids;
    });
}

}  // namespace

// The view starts without a parent; until a window adopts it, the destructor here is what frees
// it.
Sidebar::Sidebar() : view_(new SourceListView) {
    view_->SetOwner(*this);
    view_->installEventFilter(this);
}

Sidebar::~Sidebar() {
    // The handlers capture this, so they go before anything else. A view that has a parent is left
    // for that parent to delete, and only its links back to this object are cut.
    handlers_.clear();
    if (!view_) {
        return;
    }
    view_->removeEventFilter(this);
    view_->ResetOwner();
    // After the application object has gone (services outlive main) a widget can no longer be
    // freed; the process is ending then.
    if (!view_->parent() && QCoreApplication::instance()) {
        delete view_;
    }
}

void Sidebar::InstallEventHandlers() {
    const auto target = view_ ? gui::ControlTarget(view_) : nullptr;
    if (!target) {
        return;
    }
    // Dropping the old handlers first lets this be called again without a command being handled
    // twice.
    handlers_.clear();
    // Each install call stores its reference in the slot added just before it, so the two lines
    // belong together.
    handlers_.emplace_back();
    gui::InstallCommandHandler(
        target,
        [this](FourCharCode command) {
            // A sidebar command that is disabled also counts as handled, so it does not travel on
            // to the window.
            return ProcessSidebarCommand(command) ? noErr : eventNotHandledErr;
        },
        handlers_.back());
    handlers_.emplace_back();
    // Return opens a Bonjour computer's row; on any other row it goes on to the window.
    InstallEventHandler(
        target, {{gui::kEventClassKeyboard, gui::kEventRawKeyDown}},
        [this](HandlerCall& /*call*/, Event& event) -> OSStatus {
            const auto code =
                event.FindParameterValue<std::int32_t>(gui::kEventParamKeyMacCharCodes);
            const RowSet selection = Selection();
            // OpenSidebarRow acts as well as answers, so it stands last: it runs only for Return
            // or Enter with exactly one row selected.
            const bool opens =
                code && (*code == gui::kReturnCharCode || *code == gui::kEnterCharCode) &&
                selection.size() == 1 && OpenSidebarRow((*selection.begin())->Identifier());
            return opens ? noErr : eventNotHandledErr;
        },
        handlers_.back());
    handlers_.emplace_back();
    gui::InstallCommandStatusHandler(
        target,
        [this](FourCharCode command) {
            const SidebarCommand* row = FindSidebarCommand(command);
            if (!row) {
                return eventNotHandledErr;
            }
            // The same test guards the handler in ProcessSidebarCommand, so a dimmed item and a
            // refused command agree.
            gui::CommandStatus::Instance().SetEnabled(command, row->enabled(Selection()));
            return noErr;
        },
        handlers_.back());
}

bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    // The focus change is only observed; the event still reaches the view.
    if (watched == view_ && event->type() == QEvent::FocusIn) {
        SourceListGainedFocus();
    }
    return QObject::eventFilter(watched, event);
}

// The menu bar's "Remove" acts on the folders while the list has the focus; the window gives the
// commands the sidebar's state.
void Sidebar::SourceListGainedFocus() {
    gui::CommandStatus::Instance().SetTitle(kRemoveCommand, LocalizedString("Remove Folder"));
    PostCommandInputsChanged();
}

bool Sidebar::ProcessSidebarCommand(FourCharCode command) {
    const SidebarCommand* row = FindSidebarCommand(command);
    if (!row) {
        return false;
    }
    const RowSet selection = Selection();
    // A disabled command does nothing, whichever way it came.
    if (!row->enabled(selection)) {
        return true;
    }
    row->handler(selection);
    // Only Unshare sorts here; a rename and the sharing sheet sort the rows on their own paths.
    if (command == kUnshareCommand) {
        SortSidebarRows();
    }
    return true;
}

// Without a view this gives an empty array rather than null, so callers may dereference the
// result.
SharedRowArray Sidebar::Rows() const {
    return view_ ? view_->List().Rows() : std::make_shared<const RowArray>();
}

void Sidebar::SetRows(RowArray rows) {
    if (view_) {
        view_->SetRows(std::make_shared<const RowArray>(std::move(rows)));
    }
}

RowSet Sidebar::Selection() const {
    return view_ ? view_->List().CopySelection() : RowSet{};
}

namespace {

// The arguments go by position: uploads, received files, servers, filters, history. Received files
// is read from the defaults, the others from gSettings.
std::vector<FixedRowSwitch> FixedRowsOfSettings() {
    return OptionalFixedRows(gSettings.showUploads, GetDefaultsBool("show received files"),
                             gSettings.showServers, gSettings.showFilters, gSettings.showHistory);
}

// New rows of the counting containers start with the current counts.
void SetFixedRowBadges(const RowArray& rows) {
    for (const RowRef& row : rows) {
        if (row->Identifier() == kMyDownloadsContainer) {
            row->SetBadgeValue(gActiveDownloadCount);
        } else if (row->Identifier() == kMyUploadsContainer) {
            row->SetBadgeValue(Service<UploadQueue>().RunningUploadCount());
        } else if (row->Identifier() == kReceivedFilesContainer) {
            row->SetBadgeValue(Service<SharingNetwork>().ReceivingCount());
        }
    }
}

}  // namespace

// My Downloads is the seed row and has no switch, so it is there whatever the settings say. A
// folder for which no row can be made is skipped. The array is finished before SetRows, so the
// view gets the rows in one change.
void Sidebar::BuildSidebarRows() {
    RowArray rows = ApplyFixedRowSwitches({CreateMyDownloadsRow()}, FixedRowsOfSettings()).rows;
    SetFixedRowBadges(rows);
    for (const std::uint32_t uid : UserFolderUIDs()) {
        if (RowRef row = CreateFolderRow(uid)) {
            rows = InsertFolderRowIntoArray(rows, row);
        }
    }
    SetRows(std::move(rows));
}

void Sidebar::SaveShownViewLayout() {
    KeepShownViewLayout();
}

// The Dock tile's own badges follow the same notices (redrawn by the list refresh).
void Sidebar::UpdateSidebarBadges(std::string_view notification) {
    std::uint32_t row = 0;
    std::int32_t count = 0;
    if (notification == kActiveUploadsChangedNotification) {
        row = kMyUploadsContainer;
        count = Service<UploadQueue>().RunningUploadCount();
    } else if (notification == kActiveDownloadsChangedNotification) {
        row = kMyDownloadsContainer;
        count = gActiveDownloadCount;
    } else if (notification == kUploadServersChangedNotification) {
        row = kReceivedFilesContainer;
        count = Service<SharingNetwork>().ReceivingCount();
    } else {
        return;
    }
    // The row may be hidden by its setting. The count is then dropped here, and SetFixedRowBadges
    // reads the current one when the row comes back.
    if (const RowRef found = view_ ? view_->List().GetRowByIdentifier(row) : nullptr) {
        found->SetBadgeValue(count);
        view_->SetNeedsDisplay(found);
    }
}

// The row is returned even when the view is gone and the list could not take it.
RowRef Sidebar::InsertSidebarFolderRow(std::uint32_t uid) {
    RowRef row = CreateFolderRow(uid);
    if (row) {
        SetRows(InsertFolderRowIntoArray(*Rows(), row));
    }
    return row;
}

void Sidebar::SortSidebarRows() {
    SetRows(SortFolderRowsOfArray(*Rows()));
}

void Sidebar::SetSourceListRowLabel(std::uint32_t container, std::string_view name) {
    if (!view_) {
        return;
    }
    if (const RowRef row = view_->List().GetRowByIdentifier(container)) {
        row->SetLabel(std::string(name));
        view_->SetNeedsDisplay(row);
    }
}

void Sidebar::SetSidebarHostRow(std::uint32_t container, std::string_view label, bool rendezvous) {
    if (const RowRef row = view_ ? view_->List().GetRowByIdentifier(container) : nullptr) {
        // Set without a redraw of its own, because SetSourceListRowLabel redraws the row and shows
        // both changes.
        row->SetIcon(HostRowIcon(rendezvous));
    }
    SetSourceListRowLabel(container, label);
}

void Sidebar::InsertSidebarHostRow(std::uint32_t container, std::string_view label,
                                   bool rendezvous) {
    SetRows(
        InsertHostRowIntoArray(*Rows(), CreateHostRow(container, std::string(label), rendezvous)));
}

// When the removed row was the whole selection, the nearest row above it that is no separator
// takes its place, so the main list keeps showing something.
void Sidebar::RemoveSidebarRow(std::uint32_t container) {
    if (!view_) {
        return;
    }
    const ZLCustomListData& list = view_->List();
    const RowRef row = list.GetRowByIdentifier(container);
    if (!row) {
        return;
    }
    // Selection and index are read before SetRows, as the row can no longer be found in the list
    // afterwards.
    const RowSet selection = list.CopySelection();
    const bool onlySelected = selection.size() == 1 && selection.count(row);
    const int index = list.IndexOf(row);
    auto rows = RemoveRowFromArray(*list.Rows(), container);
    if (!rows) {
        return;
    }
    RowRef above;
    // Removing index 3 of five rows leaves four, and the search starts at min(3, 4) - 1 = 2, the
    // row just above the gap. The min keeps the start inside the array should more than one row
    // have gone. Removing index 0 starts at -1 and finds nothing.
    for (int at = std::min(index, static_cast<int>(rows->size())) - 1; at >= 0; --at) {
        if (!(*rows)[at]->IsSeparator()) {
            above = (*rows)[at];
            break;
        }
    }
    SetRows(std::move(*rows));
    if (onlySelected && view_) {
        if (above) {
            view_->List().SelectRow(above);
        } else {
            view_->List().SetSelection({});
        }
    }
}

void Sidebar::UpdateFolderRowIcons(const std::vector<std::uint32_t>& containers) {
    if (!view_) {
        return;
    }
    for (const std::uint32_t uid : containers) {
        // UIDs that are no user folder, or have no row or no record, are passed over. The redraw
        // waits until the whole batch is done.
        const RowRef row = IsUserFolder(uid) ? view_->List().GetRowByIdentifier(uid) : nullptr;
        const QueueFolder* folder = row ? FindFolder(uid) : nullptr;
        if (folder) {
            row->SetIcon(FolderRowIcon((folder->flags & kFolderSharedFlag) != 0));
        }
    }
    view_->Redraw();
}

void Sidebar::SelectSourceListRow(std::uint32_t container) {
    if (view_) {
        view_->List().SelectRow(view_->List().GetRowByIdentifier(container));
    }
}

void Sidebar::ShowFixedRowsAsSettingsSay() {
    if (!view_) {
        return;
    }
    const RowArray before = *Rows();
    const FixedRowsEdit edit = ApplyFixedRowSwitches(before, FixedRowsOfSettings());
    RowArray added;
    // The comparison is between row references, not identifiers: a row counts as added when its
    // object was not in the old array.
    std::copy_if(edit.rows.begin(), edit.rows.end(), std::back_inserter(added),
                 [&](const RowRef& row) {
                     return std::find(before.begin(), before.end(), row) == before.end();
                 });
    SetFixedRowBadges(added);
    // Asked before SetRows, since changing the rows may lead to selection callbacks that take
    // containers out of the shown set.
    const bool shownRowWent = std::any_of(edit.removed.begin(), edit.removed.end(),
                                          [](std::uint32_t id) { return IsContainerShown(id); });
    SetRows(edit.rows);
    if (shownRowWent) {
        // My Downloads is the fallback because no setting can hide it.
        SelectSourceListRow(kMyDownloadsContainer);
    }
    SortSidebarRows();
}

bool Sidebar::SelectionMayChange(const RowSet& proposed) {
    return IsSidebarSelectionAllowed(proposed);
}

// Rows leave before others join: when every shown container goes, the whole view is replaced.
void Sidebar::RowsLeftSelection(const RowSet& rows) {
    // The rows are taken to be shown ones, so equal sizes mean that the whole set is leaving. With
    // two folders shown and one deselected, 1 differs from 2 and the view stays.
    if (rows.size() == GetShownContainerSet().size()) {
        // The layout must be kept before gCurrentContainer is cleared, because the record to write
        // is found through it.
        KeepShownViewLayout();
        gCurrentContainer = 0;
        PostMainListChange(MainListChange::AllRowsRemoved());
    }
    for (const RowRef& row : rows) {
        RemoveShownContainer(row->Identifier());
    }
    ReloadMainList();
}

void Sidebar::RowsJoinedSelection(const RowSet& rows) {
    for (const RowRef& row : rows) {
        ShowContainer(row->Identifier());
    }
    // The enabled tests of the commands depend on the selection, so they are asked again once all
    // rows have joined.
    PostCommandInputsChanged();
}

std::shared_ptr<gui::Menu> Sidebar::ContextMenuForRow(const RowRef& row) {
    return row ? BuildSidebarContextMenu(row->Identifier()) : nullptr;
}

void Sidebar::RenameEnded(const RowRef& row, const std::string& text) {
    RenameFolder(row->Identifier(), text);
    SortSidebarRows();
}

// A drag beside the rows is refused here and in Drop; on a row, its identifier decides.
bool Sidebar::CanDropOnRow(const SourceListDrag& drag, const RowRef& row) {
    return row && CanDropOnSidebarRow(drag, row->Identifier());
}

bool Sidebar::Drop(const SourceListDrag& drag, const RowRef& row) {
    return row && HandleSidebarDrop(drag, row->Identifier());
}

// The answer is not needed here: unlike the Return key, an opened row has no event to pass on.
void Sidebar::RowOpened(const RowRef& row) {
    if (row) {
        OpenSidebarRow(row->Identifier());
    }
}

}  // namespace zl
