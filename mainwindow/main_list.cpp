/*
 * Connects a list control to the queue's records through the callbacks that Install() sets. A row
 * carries no data of its own here: ClassifyRow() or a table lookup finds the record behind its
 * item ID when a callback needs it. Child rows are added when a container opens, and an expanded
 * flag on the record remembers the state; a close by the user clears that flag. Menu choices and
 * cell buttons end mostly as posted commands aimed at the list's view. The callbacks hold a
 * pointer to the object, so it has to clear them before it goes.
 */
#include "mainwindow/main_list.h"

#include <QPalette>
#include <QTreeView>

#include "core/application.h"
#include "core/event_loop.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "mainwindow/main_list_drag.h"
#include "mainwindow/main_list_item_data.h"
#include "mainwindow/main_list_menu.h"
#include "mainwindow/main_list_sorting.h"
#include "mainwindow/queue_window_commands.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/host_listing_rows.h"
#include "queue/queue_operations.h"
#include "sharing/client_launchers.h"

namespace zl {
namespace {

// Byte-for-byte suffix test, so case matters. For "film.avi" and ".avi" it compares the 4 bytes
// from offset 8 - 4 = 4. An empty extension matches every name, an empty list none.
bool EndsWithAny(const std::string& name, const std::vector<std::string>& extensions) {
    for (const std::string& extension : extensions) {
        // The size test comes first because the sizes are unsigned: for a name shorter than the
        // extension the subtraction would wrap, and compare() would throw std::out_of_range.
        if (name.size() >= extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<gui::ItemID> HistoryDayRows(const HistoryDay& day) {
    std::vector<gui::ItemID> rows;
    for (std::uint32_t uid : day.uids) {
        // A day can list a uid whose element is no longer found; such a uid gets no row.
        if (DownloadQueueElement* element = FindElement(uid)) {
            rows.push_back(RowOf(*element));
        }
    }
    return rows;
}

std::vector<gui::ItemID> FilterRows(const DownloadFilter& filter) {
    std::vector<gui::ItemID> rows;
    // Held in a local until the function returns, so the whole walk and the reads of each element
    // happen under the one lock.
    const auto elements = gDownloadElements.Lock();
    for (const auto& [uid, element] : *elements) {
        if (EndsWithAny(element->name, filter.extensions)) {
            rows.push_back(RowOf(*element));
        }
    }
    return rows;
}

}  // namespace

ElementStatus QueueTablesForMainList::StatusOf(gui::ItemID element) const {
    const DownloadQueueElement* record = ElementFromRow(element);
    // A row without an element answers with the enum's zero value, so callers get a status even
    // when the row has gone.
    return record ? record->status : ElementStatus{};
}

std::uint32_t QueueTablesForMainList::ElementUID(gui::ItemID element) const {
    const DownloadQueueElement* record = ElementFromRow(element);
    // 0 stands for "no element here".
    return record ? record->uid : 0;
}

bool QueueTablesForMainList::MyDownloadsHolds(std::uint32_t uid) const {
    const FolderItems* items = GetMainListItems();
    // The item table may be absent; then nothing counts as being in My Downloads.
    return items && items->count(uid) != 0;
}

void QueueTablesForMainList::AddToMyDownloads(gui::ItemID element) {
    if (DownloadQueueElement* record = ElementFromRow(element)) {
        AddItemToFolder(*record, kMyDownloadsContainer);
    }
}

bool QueueTablesForMainList::IsContainerShown(std::uint32_t container) const {
    // The zl:: is needed: without it the name would find this member again and recurse without
    // end.
    return zl::IsContainerShown(container);
}

// The list is kept by reference and used again in the destructor, so it must outlive this object.
QueueMainList::QueueMainList(gui::ListControl& list, std::function<std::string()> lastSearchText)
    : list_(list), lastSearchText_(std::move(lastSearchText)) {
    Install();
}

QueueMainList::~QueueMainList() {
    // The installed lambdas captured `this`. Replacing them with empty ones keeps the control from
    // calling into a destroyed object.
    list_.SetCallbacks({});
}

// A snapshot by value, taken anew for each cell drawn, so a change of font size, container or
// pressed button shows at the next drawing. The window's active state is not filled in here; the
// drawCell callback sets it.
MainListDrawState QueueMainList::DrawState() const {
    MainListDrawState state;
    state.tracking = tracking_;
    state.progressPhase = gRowAnimationTick;
    state.currentContainer = gCurrentContainer;
    state.fontSize = gSettings.fontSize;
    state.background = list_.View()->palette().color(QPalette::Base);
    return state;
}

ButtonEnvironment QueueMainList::Environment() {
    ButtonEnvironment env;
    // Read when called, not when the environment is made, so the answer is the container shown at
    // that moment.
    env.currentContainer = [] { return gCurrentContainer; };
    // The lambdas capture this pointer by value, not the object, so copies of the environment kept
    // during tracking depend on the control alone.
    gui::ListControl* list = &list_;
    env.selectOnly = [list](gui::ItemID item) { list->SetSelectedItems({item}); };
    env.postCommand = [list](FourCharCode command) {
        gui::PostCommand(command, gui::ControlTarget(list->View()));
    };
    return env;
}

OSStatus QueueMainList::ItemData(gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                                 bool setValue) {
    const OSStatus status = QueueListItemData(item, property, data, setValue);
    // Only a successful write refreshes the row. A read must not, since drawing the refreshed row
    // could ask for data again.
    if (setValue && status == noErr) {
        list_.UpdateItems({item});
    }
    return status;
}

// A status text drawn cut is shown whole in the help tag, above what the tag says otherwise.
std::string QueueMainList::HelpTag(gui::ItemID item, gui::PropertyID property) const {
    std::string tag = QueueListHelpTag(item, property);
    if (property != kStatusColumn) {
        return tag;
    }
    const MainListRow row = ClassifyRow(item);
    // From here on the column is the status column. A text that fits needs no repeat in the tag.
    if (!IsStatusTextCut(row, list_.ColumnWidth(kStatusColumn), gSettings.fontSize)) {
        return tag;
    }
    // An upload's tag is its status already: said once.
    const std::string status = StatusText(row);
    // With status "Waiting" and tag "Queued" the result is two lines, "Waiting" above "Queued";
    // with an empty or equal tag it is "Waiting" once.
    return tag.empty() || tag == status ? status : status + "\n" + tag;
}

// Builds the full callback set and hands it over in one call, since SetCallbacks() takes the whole
// set: the destructor relies on the same call to clear it.
void QueueMainList::Install() {
    gui::ListCallbacks callbacks;
    callbacks.itemData = [this](gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                                bool setValue) { return ItemData(item, property, data, setValue); };
    callbacks.notification = [this](gui::ItemID item, gui::ItemNotification message) {
        HandleNotification(item, message);
    };
    callbacks.compare = QueueListCompareItems;
    callbacks.drawCell = [this](gui::Painter& painter, gui::ItemID item, gui::PropertyID property,
                                std::uint32_t itemState, const QRect& cell) {
        MainListDrawState state = DrawState();
        // The row's other cells say whether it shows the active or the inactive highlight.
        state.windowActive = !(itemState & gui::kItemStateInactive);
        QueueListDrawCell(painter, ClassifyRow(item), property, itemState, cell, state);
    };
    callbacks.hitTest = [](gui::ItemID item, gui::PropertyID property, const QRect& cell,
                           const QRect& mouse) {
        return HitTestCellButton(item, property, cell, mouse, gCurrentContainer);
    };
    callbacks.trackCell = [this](gui::ItemID item, gui::PropertyID property, const QRect& cell,
                                 QPoint start, Qt::KeyboardModifiers, gui::CellTracking& out) {
        // tracking_ goes in by reference. The handlers left in `out` write to it while the mouse
        // is held, and DrawState() copies it for the pressed look.
        return TrackCellButton(item, property, cell, start, tracking_, Environment(), out);
    };
    callbacks.contextualMenu = [this](gui::ItemID, gui::Menu& menu) {
        // The menu is built for the whole selection; the clicked item passed by the control is not
        // used.
        BuildMainListContextMenu(SummarizeSelection(list_.SelectedItems()),
                                 CurrentContextMenuContext(), menu);
        // Its items show what their commands' rows say, as the menu bar's do.
        const std::vector<FourCharCode> commands = menu.Commands();
        // The status has to be refreshed before the loop below reads it, or the menu would show
        // states from an earlier selection.
        gui::UpdateCommandStatus(commands, gui::ControlTarget(list_.View()));
        for (const FourCharCode command : commands) {
            // `enabled` is optional: a command with no stated value keeps what the menu builder
            // gave it.
            if (const auto enabled = gui::CommandStatus::Instance().State(command).enabled) {
                menu.SetCommandEnabled(command, *enabled);
            }
        }
    };
    callbacks.contextualMenuSelected = [this](const gui::MenuItem& item) {
        ContextMenuChosen(item);
    };
    callbacks.helpTag = [this](gui::ItemID item, gui::PropertyID property) {
        // An empty string means no tag. The switch is read at each request, so
        // SetHelpTagsEnabled() takes effect without reinstalling the callbacks.
        return helpTagsEnabled_ ? HelpTag(item, property) : std::string();
    };
    callbacks.addDragItem = QueueListAddDragItem;
    callbacks.acceptDrag = [](const gui::DragPayload& drag, gui::ItemID) {
        return QueueListAcceptDrag(drag);
    };
    callbacks.receiveDrag = [this](const gui::DragPayload& drag, gui::ItemID target) {
        return QueueListReceiveDrag(list_, drag, target);
    };
    list_.SetCallbacks(std::move(callbacks));
}

void QueueMainList::ContextMenuChosen(const gui::MenuItem& item) {
    // Choices carried out directly stop here, and so do items with command 0, which have nothing
    // to post.
    if (CarryOutContextMenuChoice(item, list_.SelectedItems()) || item.command == 0) {
        return;
    }
    // Posted, so the command runs after the menu has closed, as one from the menu bar does.
    gui::PostCommand(item.command, gui::ControlTarget(list_.View()));
}

// Opening and closing a container change the number of rows, so both post a count change, and do
// so after their own work on the rows or listing records is done.
void QueueMainList::HandleNotification(gui::ItemID item, gui::ItemNotification message) {
    switch (message) {
        case gui::ItemNotification::kSelectionSetChanged:
            PostCommandInputsChanged();
            break;
        case gui::ItemNotification::kItemDoubleClicked:
            DoubleClicked();
            break;
        case gui::ItemNotification::kContainerOpened:
            OpenedContainer(item);
            PostMainListChange(MainListChange::CountChanged());
            break;
        case gui::ItemNotification::kContainerClosed:
            // Called for any kind of row that closes. The expanded flags are left alone here, so a
            // close that the user did not make does not forget that the row was open.
            ReleaseHostListingRows(item);
            PostMainListChange(MainListChange::CountChanged());
            break;
        case gui::ItemNotification::kItemRemoved:
            // A host row's children have left the list before it.
            ReleaseHostListingRows(item);
            break;
        case gui::ItemNotification::kUserToggledContainer:
            UserToggledContainer(item);
            break;
        default:
            break;
    }
}

void QueueMainList::DoubleClicked() {
    // A copy of the selection: windows or connections started in the loops can change the list's
    // selection without disturbing the iteration.
    const std::vector<gui::ItemID> selected = list_.SelectedItems();
    // The container shown decides what a double click means: connect to favourites, edit uploads,
    // or, anywhere else, edit downloads whose status is in kInactiveStatuses. Selected rows of
    // another kind are passed over.
    if (gCurrentContainer == kMyServersContainer) {
        for (gui::ItemID item : selected) {
            if (const MainListRow row = ClassifyRow(item); row.favourite) {
                Service<RemoteHosts>().ConnectToFavourite(row.favourite->name, false);
            }
        }
    } else if (gCurrentContainer == kMyUploadsContainer) {
        for (gui::ItemID item : selected) {
            if (const MainListRow row = ClassifyRow(item); row.kind == RowKind::kUpload) {
                Service<UploadWindows>().ShowEditUploadWindow(row.key);
            }
        }
    } else {
        const QueueTablesForMainList queue;
        for (gui::ItemID item : GetSelectedQueueElements(list_, kInactiveStatuses, queue)) {
            Service<WindowCommands>().ShowEditDownloadDialog(queue.ElementUID(item));
        }
    }
}

// Fills a container that has just opened and records it as open. Each case uses the pointer that
// ClassifyRow() sets for that kind of row.
void QueueMainList::OpenedContainer(gui::ItemID item) {
    const MainListRow row = ClassifyRow(item);
    switch (row.kind) {
        case RowKind::kHistoryDay:
            row.day->expanded = 1;
            list_.AddItems(item, HistoryDayRows(*row.day));
            break;
        case RowKind::kFilter: {
            const std::vector<gui::ItemID> rows = FilterRows(*row.filter);
            // With no matching element there is nothing to add, but the filter is still marked
            // expanded below.
            if (!rows.empty()) {
                list_.AddItems(item, rows);
            }
            row.filter->expanded = true;
            break;
        }
        case RowKind::kHost:
            OpenedHost(item, *row.host);
            break;
        case RowKind::kRendezvous:
            // A rendezvous row has children only once its host is connected; then it is filled
            // just like a plain host row.
            if (row.rendezvous->connectedHost) {
                OpenedHost(item, *row.rendezvous->connectedHost);
            } else {
                // The row stays open for the connection to fill.
                ConnectToRendezvousHost(*row.rendezvous, gui::IsOptionKeyDown());
            }
            break;
        case RowKind::kFolder:
            // Until the folder's items are there it is neither filled nor marked open. The rows
            // are made with the search text in force now.
            if (row.folder->items) {
                list_.AddItems(item, ListingFolderItemRows(*row.folder, lastSearchText_()));
                MarkListingFolderOpen(*row.folder, true);
            }
            break;
        default:
            break;
    }
}

// The host's shared folders, and again the items of those that were open.
void QueueMainList::OpenedHost(gui::ItemID item, ConnectedHost& host) {
    host.expanded = true;
    const std::vector<gui::ItemID> folders = MakeHostListingRows(item, host);
    // The folder rows must be in the list before the loop can open any of them.
    list_.AddItems(item, folders);
    for (gui::ItemID folder : folders) {
        if (const QueueFolder* record = ClassifyRow(folder).folder;
            record && IsListingFolderOpen(*record)) {
            // Only the folder is opened here; its items are added by the kFolder case of
            // OpenedContainer().
            list_.OpenContainer(folder);
        }
    }
}

// Records closings by the user only. Openings are recorded in OpenedContainer(), whoever caused
// them.
void QueueMainList::UserToggledContainer(gui::ItemID item) {
    // The control reports the toggle after the row changed: a closed row was closed by the user.
    if (list_.IsContainerOpen(item)) {
        return;
    }
    const MainListRow row = ClassifyRow(item);
    switch (row.kind) {
        case RowKind::kHistoryDay:
            row.day->expanded = 0;
            break;
        case RowKind::kFilter:
            row.filter->expanded = false;
            break;
        case RowKind::kHost:
            row.host->expanded = false;
            break;
        case RowKind::kRendezvous:
            // The flag lives on the connected host, so without a connection there is nothing to
            // clear.
            if (row.rendezvous->connectedHost) {
                row.rendezvous->connectedHost->expanded = false;
            }
            break;
        case RowKind::kFolder:
            MarkListingFolderOpen(*row.folder, false);
            break;
        default:
            break;
    }
}

}  // namespace zl
