/*
 * Carries out the queue window's commands and decides when each one is enabled. A static table
 * ties a command code to a place, a handler and a rule, and the rules read nothing but a scene
 * gathered beforehand from the selection, the shown container, the hosts and the queues. A command
 * is looked up, matched against the target it reached, tested on a freshly read scene and only
 * then run on the window's parts. Status questions take the same path but share one cached scene,
 * which has to be dropped whenever the state behind it may have changed.
 */
#include "mainwindow/queue_window_commands.h"

#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/application.h"
#include "core/application_commands.h"
#include "core/cocoa_bridge.h"
#include "core/command_ids.h"
#include "core/containers.h"
#include "core/file_helpers.h"
#include "core/host_tables.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/system_actions.h"
#include "mainwindow/favourite_windows.h"
#include "mainwindow/main_list_item_data.h"
#include "mainwindow/main_list_menu.h"
#include "mainwindow/main_list_rows.h"
#include "mainwindow/queue_window_rules.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/sidebar_commands.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/list_control.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/notification_center.h"
#include "platform/strings/localized_strings.h"
#include "queue/add_urls.h"
#include "queue/column_layout.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/queue_operations.h"
#include "sharing/client_launchers.h"
#include "sharing/favourites.h"
#include "sharing/received_files.h"
#include "sharing/upload_items.h"

namespace zl {

// Starts at the first identifier of the user folders' range; CreateNewUserFolder hands it to
// TakeNewFolderUID for each new folder.
std::uint32_t gNextFolderUID = kFirstUserFolder;

namespace {

// Passed to ShowPreferencesWindow by the row of kSetupFiltersCommand, so it has to agree with that
// window's numbering of its panes.
constexpr std::int32_t kFiltersPane = 7;
constexpr gui::PropertyID kFavouriteNameProperty = 2051;

// Classifies the whole selection before a handler acts on it. The handlers loop over this copy, so
// a selection that changes while they work neither skips nor repeats a row.
std::vector<MainListRow> SelectedRows(QueueWindowParts& window) {
    std::vector<MainListRow> rows;
    for (const gui::ItemID item : window.List().SelectedItems()) {
        rows.push_back(ClassifyRow(item));
    }
    return rows;
}

// Narrows the selection to rows that are downloads and still have an element behind them. The
// pointers own nothing, so a caller must be done with them before an element can go away.
std::vector<DownloadQueueElement*> SelectedElements(QueueWindowParts& window) {
    std::vector<DownloadQueueElement*> elements;
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind == RowKind::kElement && row.element) {
            elements.push_back(row.element);
        }
    }
    return elements;
}

// The finished file, else its destination folder, else the default download folder.
std::filesystem::path RevealLocation(DownloadQueueElement& element) {
    if (const std::filesystem::path* file = ResolveItemAlias(element)) {
        return *file;
    }
    // Reached when the alias gives no file. A destination that is missing or fails to resolve
    // falls through to the default folder, which is written into the same variable.
    std::filesystem::path folder;
    if (element.destination && element.destination->Resolve(folder) == noErr) {
        return folder;
    }
    GetDefaultDownloadFolder(folder);
    return folder;
}

// Only whether the confirmation was given counts here; the Trash half of the answer isn't read.
// The zero passed to TrimHistory is the same that ClearShownContainer uses for the history.
void ClearHistory() {
    if (ConfirmRemoval("confirmAllNoTrash")) {
        TrimHistory(0);
    }
}

// Removes the items of the shown containers; the files of those that went go to the Trash when
// asked. An item the removal refused (active, or open in a dialog) keeps its file.
void RemoveShownItems(QueueWindowParts& window, bool trash) {
    std::vector<std::uint32_t> uids;
    std::vector<std::pair<std::uint32_t, std::filesystem::path>> files;
    for (const gui::ItemID item : window.List().Items(gui::kNoItem, true)) {
        const MainListRow row = ClassifyRow(item);
        if (row.kind != RowKind::kElement || !row.element) {
            continue;
        }
        // Every shown item is put up for removal, with or without a file; the second list holds
        // only those whose file resolves, and stays empty when the Trash wasn't asked for. The
        // files are looked up now because the elements may no longer exist after the removal.
        uids.push_back(row.element->uid);
        if (const std::filesystem::path* file = trash ? ResolveItemAlias(*row.element) : nullptr) {
            files.emplace_back(row.element->uid, *file);
        }
    }
    if (uids.empty()) {
        return;
    }
    // The removal is limited to the containers on show, so the set is handed over along with the
    // identifiers.
    const std::set<std::uint32_t> shown = GetShownContainerSet();
    RemoveItemsFromContainers(uids, &shown, false);
    std::vector<std::filesystem::path> removed;
    // Elements are looked up again by identifier, since the earlier pointers may be stale. An item
    // counts as gone when no element is found or its row has left the list. With items 11, 12 and
    // 13, each with a file, and 12 refused, FindElement(12) succeeds and its row is still there,
    // so only the files of 11 and 13 are recycled.
    for (const auto& [uid, file] : files) {
        const DownloadQueueElement* element = FindElement(uid);
        if (!element || !window.List().HasItem(RowOf(*element))) {
            removed.push_back(file);
        }
    }
    if (!removed.empty()) {
        RecycleFiles(removed);
    }
}

// Puts all the files into a single send window; rows without a sendable file add nothing, and with
// no file at all no window opens.
void SendSelectedFiles(QueueWindowParts& window) {
    const std::vector<std::filesystem::path> files =
        SendableFilesOfRows(window.List().SelectedItems());
    if (!files.empty()) {
        Service<CocoaCommandWindows>().ShowSendFileWindow(files);
    }
}

// A connect dialog for each selected received file's sending computer.
void ConnectToSelectedSenders(QueueWindowParts& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind == RowKind::kReceivedFile && row.receivedFile &&
            !row.receivedFile->Host().empty()) {
            Service<CocoaCommandWindows>().ShowConnectDialogForHost(row.receivedFile->Host());
        }
    }
}

// Starts an in-place edit of the name on each selected favourite in turn, raising
// gFavouriteRenameArmed before each EditItem call.
void RenameSelectedFavourites(QueueWindowParts& window) {
    QTreeView* view = window.List().View();
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind != RowKind::kFavourite) {
            continue;
        }
        gFavouriteRenameArmed = true;
        // Opening the editor can scroll the view to the edited cell. Both scroll positions are
        // saved first and put back afterwards, so the list stays where the user had it.
        const int top = view->verticalScrollBar()->value();
        const int left = view->horizontalScrollBar()->value();
        window.List().EditItem(row.item, kFavouriteNameProperty);
        view->verticalScrollBar()->setValue(top);
        view->horizontalScrollBar()->setValue(left);
    }
}

void EditSelectedFavourites(QueueWindowParts& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind == RowKind::kFavourite && row.favourite) {
            OpenEditFavouriteWindow(row.favourite->name);
        }
    }
}

// Bonjour rows and plain host rows are closed by different calls: the first works on the
// rendezvous entry, the second on the connected host, which has to be looked up from the row and
// may be absent.
void DisconnectSelectedHosts(QueueWindowParts& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind == RowKind::kRendezvous && row.rendezvous) {
            DisconnectRendezvousHost(row.rendezvous, true, false);
        } else if (row.kind == RowKind::kHost) {
            if (const auto host = ConnectedHostOfRow(row)) {
                DisconnectHost(host, true, false);
            }
        }
    }
}

// Rows that have no connected host behind them are passed over; the others are refreshed by host
// identifier.
void RefreshSelectedHosts(QueueWindowParts& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (const auto host = ConnectedHostOfRow(row)) {
            RefreshRemoteHost(host->hostID);
        }
    }
}

// Disconnects the hosts that have no Bonjour service name. They are gathered inside With and
// disconnected after it returns, so a disconnect that changes the table can't upset the loop over
// it. The shared pointers keep each host alive until its turn, even if the table has dropped it by
// then.
void DisconnectAddressHosts() {
    const auto hosts = gConnectedHosts.With([](const ConnectedHostTable& table) {
        std::vector<std::shared_ptr<ConnectedHost>> found;
        for (const auto& [id, host] : table) {
            if (host && !host->serviceName) {
                found.push_back(host);
            }
        }
        return found;
    });
    for (const auto& host : hosts) {
        DisconnectHost(host, true, false);
    }
}

// Disconnects every Bonjour entry that holds a connection, working from a copied list of names
// rather than from the table itself.
void DisconnectBonjourHosts() {
    std::vector<std::string> names;
    for (const auto& [name, entry] : gRendezvousHosts) {
        if (entry.connectedHost) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        // Each name is looked up afresh, because an earlier disconnect in this loop may have taken
        // the entry out of the table. A name that is gone is skipped.
        if (const auto entry = gRendezvousHosts.find(name); entry != gRendezvousHosts.end()) {
            DisconnectRendezvousHost(&entry->second, true, false);
        }
    }
}

// Looks at the running flag at the moment of the command, so one command serves as both start and
// stop and needs no state of its own.
void ToggleDownloadQueue() {
    if (gQueueRunning) {
        Service<DownloadActivity>().StopQueue(gSettings.downloadsStopWithQueue);
    } else {
        Service<DownloadActivity>().StartQueue();
    }
}

void ToggleUploadQueue() {
    if (gUploadQueueRunning) {
        Service<UploadQueue>().StopUploadQueue(GetDefaultsBool("Uploads stop with queue"));
    } else {
        Service<UploadQueue>().StartUploadQueue();
    }
}

// Begins a rename only when the picked sidebar row is a user folder; built-in rows are left alone.
// A sidebar without a view yields an empty selection instead of a null access.
void RenameSelectedFolder(QueueWindowParts& window) {
    SourceListView* view = window.SourceListOwner().View();
    const RowSet selection = view ? view->List().CopySelection() : RowSet{};
    const RowRef row = GetAnySetValue(selection);
    if (row && IsUserFolder(row->Identifier())) {
        view->BeginRename(row);
    }
}

void ConnectSelectedFavourites(QueueWindowParts& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind == RowKind::kFavourite && row.favourite) {
            Service<RemoteHosts>().ConnectToFavourite(row.favourite->name, false);
        }
    }
}

// Handles only favourites that are connected and have a host, the same test that sets
// connectedFavourite in the scene and so enables the command.
void DisconnectSelectedFavourites(QueueWindowParts& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind != RowKind::kFavourite || !row.favourite || !row.favourite->connected ||
            !row.favourite->host) {
            continue;
        }
        // A shared pointer of its own keeps the host alive through the disconnect, whatever
        // happens to the favourite's copy.
        const std::shared_ptr<ConnectedHost> host = row.favourite->host;
        if (!row.favourite->rendezvous) {
            DisconnectHost(host, true, false);
            continue;
        }
        // A favourite reached through Bonjour is closed by way of its rendezvous entry, found by
        // service name. If no entry has that name, nothing is disconnected.
        const auto entry = gRendezvousHosts.find(host->serviceName.value_or(""));
        if (entry != gRendezvousHosts.end()) {
            DisconnectRendezvousHost(&entry->second, true, false);
        }
    }
}

// The same command removes different things: favourites while My Servers is shown, otherwise the
// queue's selected items. CanRemoveRows makes the same split for the enabled state, so the two
// have to change together.
void RemoveSelectedRows() {
    if (IsContainerShown(kMyServersContainer)) {
        RemoveSelectedFavourites();
    } else {
        Service<QueueCommands>().RemoveSelectedItems(true);
    }
    PostMainListChange(MainListChange::CountChanged());
}

}  // namespace

// Makes a folder called "Untitled" and puts its sidebar row straight into rename. The order
// matters: the sidebar is opened first so the row can be seen, the folder exists before its row is
// inserted, and the row is selected before editing begins.
void CreateNewUserFolder(QueueWindowParts& window) {
    const std::uint32_t uid = TakeNewFolderUID(gNextFolderUID);
    // Zero means no identifier could be had; nothing has been touched yet, so the command simply
    // ends.
    if (uid == 0) {
        return;
    }
    window.List().View()->clearFocus();
    window.OpenCollapsedSourceList();
    CreateFolder(uid, LocalizedString("Untitled"));
    Sidebar& sidebar = window.SourceListOwner();
    // Without a row or a sidebar view there is nothing to edit, but the folder has already been
    // created and stays.
    if (const RowRef row = sidebar.InsertSidebarFolderRow(uid); row && sidebar.View()) {
        sidebar.SelectSourceListRow(uid);
        sidebar.View()->BeginRename(row);
    }
}

// Empties whatever the list shows after asking the user. The set of shown containers picks both
// the wording of the question and the kind of clearing, so the user confirms the action that is
// then carried out.
void ClearShownContainer(QueueWindowParts& window) {
    const std::set<std::uint32_t> shown = GetShownContainerSet();
    // Holds two answers in one: whether the user confirmed, and inside it whether the files go to
    // the Trash. Confirming without the Trash gives a value that tests true here while *trash is
    // false, so the two mustn't be confused.
    const auto trash = ConfirmRemoval(ClearConfirmationWindow(shown));
    if (!trash) {
        return;
    }
    switch (ClearActionFor(shown)) {
        case ClearAction::kHistory:
            TrimHistory(0);
            break;
        case ClearAction::kFavourites:
            // RemoveSelectedFavourites works on the selection, so every row is selected first to
            // make it remove them all.
            window.List().SetSelectedItems(window.List().Items(gui::kNoItem, false));
            RemoveSelectedFavourites();
            break;
        case ClearAction::kUploads:
            RemoveAllUploads();
            break;
        case ClearAction::kReceivedFiles:
            RemoveAllReceivedFiles(*trash);
            break;
        case ClearAction::kItems:
            RemoveShownItems(window, *trash);
            break;
    }
    // Reached after any of the branches, but not when the user declined, since the early return
    // leaves before it.
    PostMainListChange(MainListChange::CountChanged());
}

// Shows the files of the selected rows in the Finder. What a row stands for depends on the shown
// container: uploads are checked first, then received files, and anything else is treated as
// downloads.
void RevealSelectedItems(QueueWindowParts& window) {
    SharingRows& sharing = Service<SharingRows>();
    const bool uploads = IsContainerShown(kMyUploadsContainer);
    const bool received = !uploads && IsContainerShown(kReceivedFilesContainer);
    for (const MainListRow& row : SelectedRows(window)) {
        if (uploads) {
            if (row.upload && row.upload->file) {
                RevealInFinder(*row.upload->file);
            }
        } else if (received) {
            // The file of a received row is asked for by the row's key and may be missing; such a
            // row is skipped without stopping the others.
            if (const auto file = row.kind == RowKind::kReceivedFile
                                      ? sharing.ReceivedRowFile(row.key)
                                      : std::nullopt) {
                RevealInFinder(*file);
            }
        } else if (row.kind == RowKind::kElement && row.element && row.element->hostID == 0) {
            RevealInFinder(RevealLocation(*row.element));
        }
    }
}

// The command is enabled as soon as one selected host lacks a favourite, but the loop passes on
// each selected row that has a connected host.
void AddSelectedHostsToFavourites(QueueWindowParts& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (const auto host = ConnectedHostOfRow(row)) {
            AddConnectedHostToMyServers(host);
        }
    }
}

// Sets the priority on every selected download and gathers the changed rows for a single
// notification. With no download selected, the queue isn't marked for saving and nothing is
// posted.
void SetSelectedPriority(QueueWindowParts& window, std::int32_t priority) {
    std::vector<std::uintptr_t> changed;
    for (DownloadQueueElement* element : SelectedElements(window)) {
        element->priority = priority;
        changed.push_back(RowOf(*element));
    }
    if (!changed.empty()) {
        // The priority is kept in the queue file.
        Service<QueueLifecycle>().MarkQueueDirty();
        PostMainListChange(MainListChange::RowsChanged(std::move(changed)));
    }
}

// Edits the shared list first, then has the rows updated, then stores the list in the preferences.
// A download counts with all its mirrors: one with three mirrors on three hosts adds or removes up
// to three names.
void ChangeSensitiveServers(QueueWindowParts& window, bool add) {
    const auto elements = SelectedElements(window);
    gSensitiveServers.With([&](std::vector<std::string>& servers) {
        for (const DownloadQueueElement* element : elements) {
            for (const Mirror& mirror : element->mirrors) {
                const std::string host(mirror.url.Host());
                // A mirror whose URL has no host part can't be listed and is skipped.
                if (host.empty()) {
                    continue;
                }
                // Removal looks for the exact host name and erases the entry it finds; a host that
                // isn't in the list changes nothing.
                if (!add) {
                    if (const auto found = std::find(servers.begin(), servers.end(), host);
                        found != servers.end()) {
                        servers.erase(found);
                    }
                } else if (!IsSensitiveHost(host)) {
                    servers.push_back(host);
                }
            }
        }
    });
    // All rows are told to update, not just the selected ones, because a download outside the
    // selection may use a mirror on the same host.
    PostMainListChange(MainListChange::AllRowsChanged());
    // The list is turned into an array inside With, and the preference is written from that copy
    // once the access has ended.
    const Array list = gSensitiveServers.With(
        [](const std::vector<std::string>& servers) { return SensitiveServersToArray(servers); });
    Preferences().Set("blackList", Value::MakeArray(list));
}

namespace {

using W = QueueWindowParts;
using Scene = QueueWindowScene;

bool Always(const Scene&) {
    return true;
}

// For commands the window claims but doesn't offer. Their rows still make
// ProcessQueueWindowCommand return noErr, so the command ends at the window instead of being
// passed on.
bool Never(const Scene&) {
    return false;
}

bool ElementsSelected(const Scene& s) {
    return s.selection.elementCount > 0;
}

bool FavouriteSelected(const Scene& s) {
    return s.favourite;
}

// What the scene reads of each selected row of the main list.
void ReadSelectedRows(QueueWindowParts& window, QueueWindowScene& scene) {
    const std::vector<gui::ItemID> selected = window.List().SelectedItems();
    for (const gui::ItemID item : selected) {
        const MainListRow row = ClassifyRow(item);
        QueueSelection& s = scene.selection;
        switch (row.kind) {
            case RowKind::kElement:
                if (row.element) {
                    ++s.elementCount;
                    // Statuses are merged bit by bit, so the rules can ask whether any selected
                    // item has a given one. Statuses 1 and 4, for instance, would merge to 5.
                    s.elementStatuses |= row.element->status;
                    s.localElement |= row.element->hostID == 0;
                    s.elementFile |= row.element->completeFile.has_value();
                    scene.remoteItem |= row.element->hostID != 0;
                }
                break;
            case RowKind::kUpload:
                if (row.upload) {
                    ++s.uploadCount;
                    s.uploadStates |= row.upload->state;
                }
                break;
            case RowKind::kReceivedFile:
                if (row.receivedFile) {
                    const ReceivedFileStatus status = row.receivedFile->Status();
                    // A partly received file counts as a file just as a complete one does; one
                    // still arriving sets its own flag instead.
                    s.receivedFile |= status == ReceivedFileStatus::kComplete ||
                                      status == ReceivedFileStatus::kPartial;
                    s.receiving |= status == ReceivedFileStatus::kReceiving;
                    scene.sender |= !row.receivedFile->Host().empty();
                }
                break;
            case RowKind::kFavourite:
                scene.favourite |= row.favourite.has_value();
                // A host is required as well as the connected mark, since
                // DisconnectSelectedFavourites skips a favourite without one.
                scene.connectedFavourite |=
                    row.favourite && row.favourite->connected && row.favourite->host;
                break;
            case RowKind::kHost:
            case RowKind::kRendezvous:
                if (const auto host = ConnectedHostOfRow(row)) {
                    scene.hostRow = true;
                    // A host also counts as lacking a favourite when it carries a favourite's name
                    // but that favourite no longer exists.
                    scene.hostWithoutFavourite |=
                        !host->favouriteName || !FavouriteExists(*host->favouriteName);
                }
                break;
            default:
                break;
        }
    }
    // Asked once for the whole selection, outside the loop, because rows of several kinds can have
    // a file to send.
    scene.sendableFile = AnySendableFile(selected);
}

// Uses the same tests as DisconnectAddressHosts and DisconnectBonjourHosts, so those commands are
// enabled exactly when they would find a host to work on.
void ReadConnectedHosts(QueueWindowScene& scene) {
    gConnectedHosts.With([&](const ConnectedHostTable& table) {
        for (const auto& [id, host] : table) {
            if (host && !host->serviceName) {
                scene.addressHostsConnected = true;
            }
        }
    });
    for (const auto& [name, entry] : gRendezvousHosts) {
        scene.bonjourHostsConnected |= entry.connectedHost != nullptr;
    }
}

// The window's focus, as the commands' chain reaches it: the main list, the sidebar or neither.
enum class Focus { kMainList, kSidebar, kOther };

Focus FocusOf(QueueWindowParts& window) {
    const gui::Window* shown = window.Window();
    // The window is null before it is made, and may have no widget; either way there is no focus
    // to speak of and the result is kOther.
    const QWidget* focus = shown && shown->Widget() ? shown->WorkingFocus() : nullptr;
    // The null check comes first because a view can be null too: without it, no focus and no view
    // would compare equal and pass for a focused control.
    if (focus && focus == window.List().View()) {
        return Focus::kMainList;
    }
    if (focus && focus == window.SourceListOwner().View()) {
        return Focus::kSidebar;
    }
    return Focus::kOther;
}

// A menu asks for each of its items in one go: the scene (which looks for the selected rows'
// files) is read once for them. It is forgotten when the loop turns, when what the window
// listens to changes and when a command has run.
std::optional<QueueWindowScene> gStatusScene;

// The returned reference points into the cache, so it is good only until the next reset and
// mustn't be kept across a return to the event loop.
const QueueWindowScene& SceneForStatus(QueueWindowParts& window) {
    if (!gStatusScene) {
        gStatusScene = ReadQueueWindowScene(window);
        // A zero timer fires once control is back in the event loop, after the current run of
        // status questions. If a command has already cleared the cache, the late reset does no
        // harm: the next question just reads the scene again.
        QTimer::singleShot(0, [] { gStatusScene.reset(); });
    }
    return *gStatusScene;
}

// The main list's Remove: favourites while My Servers is shown, else the queue's items.
bool CanRemoveRows(const Scene& s) {
    return s.myServersShown ? s.favourite : s.queue.remove;
}

// Returns a pointer into the static table, valid for the life of the program, or null for an
// unknown command. The first match wins, so a command should have only one row.
const QueueWindowCommand* Find(FourCharCode command) {
    const auto table = QueueWindowCommands();
    const auto found = std::find_if(table.begin(), table.end(), [command](const auto& entry) {
        return entry.command == command;
    });
    return found == table.end() ? nullptr : &*found;
}

// Whether a row answers at a target: the main list's rows at the list, the window's at the
// window, the queue's at the window and the application.
bool Answers(const QueueWindowCommand& row, CommandPlace target) {
    switch (target) {
        case CommandPlace::kMainList:
            return row.place == CommandPlace::kMainList;
        case CommandPlace::kWindow:
            return row.place != CommandPlace::kMainList;
        case CommandPlace::kAnyWindow:
            return row.place == CommandPlace::kAnyWindow;
    }
    return false;
}

// A command of a control that lacks the focus, reaching the window.
bool IsFocusedControlsCommand(FourCharCode command) {
    const QueueWindowCommand* row = Find(command);
    return (row && row->place == CommandPlace::kMainList) || FindSidebarCommand(command);
}

}  // namespace

// OK and Cancel don't act themselves but send Start and Stop to the main event target, and share
// those commands' rules. For the shift commands a positive count moves rows up and a negative one
// down: five up is 5, five down is -5.
std::span<const QueueWindowCommand> QueueWindowCommands() {
    using P = CommandPlace;
    // Built once, on first use, and never changed, so the span handed out stays valid. Handlers
    // and rules are plain function pointers, which means a lambda here can't capture anything: all
    // it needs must come from the window, the scene or a global.
    static const QueueWindowCommand kCommands[] = {
        // The main list's, for its selection.
        {kRemoveCommand, P::kMainList, [](W&) { RemoveSelectedRows(); }, CanRemoveRows},
        {kConnectFavouriteCommand, P::kMainList, ConnectSelectedFavourites, FavouriteSelected},
        {kDisconnectFavouriteCommand, P::kMainList, DisconnectSelectedFavourites,
         [](const Scene& s) { return s.connectedFavourite; }},
        {kDirectTransferCommand, P::kMainList, [](W&) { DownloadSelectedRemoteItems(); },
         [](const Scene& s) { return s.remoteItem; }},
        {kLowPriorityCommand, P::kMainList, [](W& w) { SetSelectedPriority(w, kPriorityLow); },
         ElementsSelected},
        {kNormalPriorityCommand, P::kMainList,
         [](W& w) { SetSelectedPriority(w, kPriorityNormal); }, ElementsSelected},
        {kHighPriorityCommand, P::kMainList, [](W& w) { SetSelectedPriority(w, kPriorityHigh); },
         ElementsSelected},

        // The window's.
        {kOKCommand, P::kWindow, [](W&) { gui::SendCommand(kStartCommand, MainEventTarget()); },
         [](const Scene& s) { return s.queue.start; }},
        {kCancelCommand, P::kWindow, [](W&) { gui::SendCommand(kStopCommand, MainEventTarget()); },
         [](const Scene& s) { return s.queue.stop; }},
        {kPasteCommand, P::kWindow, [](W&) { PasteURLs(); },
         [](const Scene& s) { return s.clipboardHasText; }},
        {kSelectAllCommand, P::kWindow,
         [](W& w) { w.List().SetSelectedItems(w.List().Items(gui::kNoItem, false)); },
         [](const Scene& s) { return s.context.listHasRows; }},
        {kCloseCommand, P::kWindow, [](W& w) { w.HideQueueWindow(); }, Always},
        {kClearCommand, P::kWindow, [](W&) {}, Never},
        {kCutCommand, P::kWindow, [](W&) {}, Never},
        // The list has nothing to undo; a text field undoes its own typing by its keys.
        {kUndoCommand, P::kWindow, [](W&) {}, Never},
        {kToolbarSwitchCommand, P::kWindow,
         [](W& w) { w.SetToolbarVisible(!w.IsToolbarVisible()); }, Always},
        {kToggleQueueCommand, P::kWindow, [](W&) { ToggleDownloadQueue(); }, Always},
        {kToggleUploadQueueCommand, P::kWindow, [](W&) { ToggleUploadQueue(); }, Always},
        {kNewFolderCommand, P::kWindow, CreateNewUserFolder, Always},
        {kRenameFolderCommand, P::kWindow, RenameSelectedFolder,
         [](const Scene& s) { return s.sidebarFolderSelected; }},
        {kSetupFiltersCommand, P::kWindow,
         [](W&) { Service<PreferencesWindow>().ShowPreferencesWindow(kFiltersPane); }, Always},
        {kClearHistoryCommand, P::kWindow, [](W&) { ClearHistory(); },
         [](const Scene& s) { return s.historyKept; }},
        {kClearContainerCommand, P::kWindow, ClearShownContainer,
         [](const Scene& s) { return s.queue.clearListControl; }},
        {kSendSelectedFileCommand, P::kWindow, SendSelectedFiles,
         [](const Scene& s) { return s.sendableFile; }},
        {kRevealCommand, P::kWindow, RevealSelectedItems,
         [](const Scene& s) { return s.queue.reveal; }},
        {kConnectToHostCommand, P::kWindow, ConnectToSelectedSenders,
         [](const Scene& s) { return s.sender; }},
        {kAddToMyServersCommand, P::kWindow, AddSelectedHostsToFavourites,
         [](const Scene& s) { return s.hostWithoutFavourite; }},
        {kRenameFavouriteCommand, P::kWindow, RenameSelectedFavourites, FavouriteSelected},
        {kEditFavouriteCommand, P::kWindow, EditSelectedFavourites, FavouriteSelected},
        {kDisconnectHostCommand, P::kWindow, DisconnectSelectedHosts,
         [](const Scene& s) { return s.hostRow; }},
        {kRefreshCommand, P::kWindow, RefreshSelectedHosts,
         [](const Scene& s) { return s.hostRow; }},
        {kRefreshAddressHostsCommand, P::kWindow, [](W&) { RefreshConnectedHosts(false); },
         [](const Scene& s) { return s.addressHostsConnected; }},
        {kRefreshBonjourHostsCommand, P::kWindow, [](W&) { RefreshConnectedHosts(true); },
         [](const Scene& s) { return s.bonjourHostsConnected; }},
        {kDisconnectAddressHostsCommand, P::kWindow, [](W&) { DisconnectAddressHosts(); },
         [](const Scene& s) { return s.addressHostsConnected; }},
        {kDisconnectBonjourHostsCommand, P::kWindow, [](W&) { DisconnectBonjourHosts(); },
         [](const Scene& s) { return s.bonjourHostsConnected; }},
        {kRemoveSensitiveCommand, P::kWindow, [](W& w) { ChangeSensitiveServers(w, false); },
         ElementsSelected},
        {kAddSensitiveCommand, P::kWindow, [](W& w) { ChangeSensitiveServers(w, true); },
         ElementsSelected},

        // The queue's, on the main list's selection, from any window.
        {kStartCommand, P::kAnyWindow, [](W&) { Service<QueueCommands>().StartSelectedItems(); },
         [](const Scene& s) { return s.queue.start; }},
        {kStopCommand, P::kAnyWindow, [](W&) { Service<QueueCommands>().StopSelectedItems(); },
         [](const Scene& s) { return s.queue.stop; }},
        {kHoldCommand, P::kAnyWindow, [](W&) { Service<QueueCommands>().HoldSelectedItems(); },
         [](const Scene& s) { return s.queue.hold; }},
        {kQueueCommand, P::kAnyWindow, [](W&) { Service<QueueCommands>().QueueSelectedItems(); },
         [](const Scene& s) { return s.queue.queue; }},
        {kToolbarRemoveCommand, P::kAnyWindow,
         [](W&) { Service<QueueCommands>().RemoveSelectedItems(true); },
         [](const Scene& s) { return s.queue.remove; }},
        {kEditCommand, P::kAnyWindow, [](W&) { EditSelectedRows(); },
         [](const Scene& s) { return s.queue.edit; }},
        {kViewDetailsCommand, P::kAnyWindow, [](W&) { ViewSelectedRowsDetails(); },
         [](const Scene& s) { return s.queue.transferLog; }},
        {kInspectorCommand, P::kAnyWindow, [](W&) { ShowSelectedInspectors(); },
         [](const Scene& s) { return s.queue.copy; }},
        {kCopyCommand, P::kAnyWindow, [](W&) { CopySelectedURLs(); },
         [](const Scene& s) { return s.queue.copy; }},
        {kCopyURLCommand, P::kAnyWindow, [](W&) { CopySelectedURLs(); },
         [](const Scene& s) { return s.queue.copy; }},
        {kShiftUpCommand, P::kAnyWindow, [](W&) { MoveSelectedRows(1); },
         [](const Scene& s) { return s.queue.move; }},
        {kShiftDownCommand, P::kAnyWindow, [](W&) { MoveSelectedRows(-1); },
         [](const Scene& s) { return s.queue.move; }},
        {kShiftUpFiveCommand, P::kAnyWindow, [](W&) { MoveSelectedRows(5); },
         [](const Scene& s) { return s.queue.move; }},
        {kShiftDownFiveCommand, P::kAnyWindow, [](W&) { MoveSelectedRows(-5); },
         [](const Scene& s) { return s.queue.move; }},
        {kClearInactiveCommand, P::kAnyWindow, [](W&) { ClearInactiveRows(); },
         [](const Scene& s) { return s.queue.clearInactive; }},
        {kClearCancelledCommand, P::kAnyWindow, [](W&) { ClearCancelledRows(); },
         [](const Scene& s) { return s.queue.clearInactive; }},
        {kClearQueueCommand, P::kAnyWindow, [](W&) { Service<QueueCommands>().ClearQueue(); },
         [](const Scene& s) { return s.queue.clearQueue; }},
        {kClearAllFiltersCommand, P::kAnyWindow, [](W&) { ClearAllFilters(); },
         [](const Scene& s) { return s.filtersExist; }},
        {kMoveFinishedToTrashCommand, P::kAnyWindow, [](W&) { MoveFinishedFilesToTrash(); },
         [](const Scene& s) { return s.finishedFilesShown && s.context.listHasRows; }},
        {kStartQueueCommand, P::kAnyWindow, [](W&) { Service<DownloadActivity>().StartQueue(); },
         [](const Scene& s) { return s.queue.startQueue; }},
        {kStopQueueCommand, P::kAnyWindow,
         [](W&) {
             // The preference is read each time the command runs, so a change to it counts from
             // the next stop on.
             Service<DownloadActivity>().StopQueue(GetDefaultsBool("Downloads stop with queue"));
         },
         [](const Scene& s) { return s.queue.stopQueue; }},
        {kStartUploadQueueCommand, P::kAnyWindow,
         [](W&) { Service<UploadQueue>().StartUploadQueue(); },
         [](const Scene& s) { return s.queue.startUploads; }},
        {kStopUploadQueueCommand, P::kAnyWindow,
         [](W&) {
             Service<UploadQueue>().StopUploadQueue(GetDefaultsBool("Uploads stop with queue"));
         },
         [](const Scene& s) { return s.queue.stopUploads; }},
    };
    return kCommands;
}

// Takes a full picture of what the rules depend on. It costs a walk over the selection, the list
// and the hosts, which is why status questions go through SceneForStatus instead of calling this
// for every menu item.
QueueWindowScene ReadQueueWindowScene(QueueWindowParts& window) {
    QueueWindowScene scene;
    ReadSelectedRows(window, scene);
    QueueContext& context = scene.context;
    context.queueRunning = gQueueRunning;
    context.uploadQueueRunning = gUploadQueueRunning;
    context.hostShown = IsHostContainerShown();
    context.filtersShown = IsContainerShown(kMyFiltersContainer);
    context.listHasRows = !window.List().Items(gui::kNoItem, false).empty();
    context.queuedCount = gQueuedCount;
    context.waitingUploads = Service<UploadQueue>().CountWaitingUploads();
    // The lock is held by a temporary and released at the end of this statement, so it isn't kept
    // while the rest of the scene is read.
    context.elementsExist = !gDownloadElements.Lock()->empty();
    // Has to come after the selection and every field of the context are filled in: the queue's
    // rules are worked out here once, and later changes to either would not reach them.
    scene.queue = ComputeQueueCommandState(scene.selection, context);
    scene.myServersShown = IsContainerShown(kMyServersContainer);
    scene.uploadsShown = IsContainerShown(kMyUploadsContainer);
    scene.finishedFilesShown =
        IsContainerShown(kMyDownloadsContainer) || IsContainerShown(kReceivedFilesContainer);
    scene.historyKept = !gHistoryDays.empty();
    scene.filtersExist = !gFilters.empty();
    scene.clipboardHasText = CanPasteURLs();
    scene.sidebarFolderSelected = AnyFolderRow(window.SourceListOwner().Selection());
    ReadConnectedHosts(scene);
    return scene;
}

// Looks up the command, checks that it belongs to this target and runs it if its rule allows. The
// return value says whether the command was claimed, not whether anything happened: a disabled
// command returns noErr too, while eventNotHandledErr leaves it for another target.
OSStatus ProcessQueueWindowCommand(QueueWindowParts& window, CommandPlace target,
                                   FourCharCode command) {
    const QueueWindowCommand* row = Find(command);
    if (!row || !Answers(*row, target)) {
        // Remove sent while the sidebar has the focus, for example, finds a main-list row that
        // doesn't answer at the window. The window still claims it with noErr, so it goes no
        // further and removes nothing.
        return target == CommandPlace::kWindow && IsFocusedControlsCommand(command)
                   ? noErr
                   : eventNotHandledErr;
    }
    // A disabled command does nothing, whichever way it came.
    if (row->enabled(ReadQueueWindowScene(window))) {
        // Cleared before the handler so that status questions asked while it runs, say from a
        // dialog, don't see the old state, and cleared again after it because the handler may have
        // changed what the scene describes.
        gStatusScene.reset();
        row->handler(window);
        gStatusScene.reset();
    }
    return noErr;
}

// Takes the same decisions as ProcessQueueWindowCommand, so a command shown as enabled is one that
// would run at this target. The scene may be the cached one, which keeps a menu with many items
// cheap.
OSStatus UpdateQueueWindowCommandStatus(QueueWindowParts& window, CommandPlace target,
                                        FourCharCode command) {
    const QueueWindowCommand* row = Find(command);
    if (!row || !Answers(*row, target)) {
        if (target == CommandPlace::kWindow && IsFocusedControlsCommand(command)) {
            // The window answers for the unfocused control and greys the command, rather than
            // leaving whatever state it last had.
            gui::CommandStatus::Instance().SetEnabled(command, false);
            return noErr;
        }
        return eventNotHandledErr;
    }
    gui::CommandStatus::Instance().SetEnabled(command, row->enabled(SceneForStatus(window)));
    return noErr;
}

// Sets the state of all commands at once, in two passes that share the work by focus. With the
// sidebar focused, a command found in both tables is skipped by the first pass and set by the
// second; otherwise the first sets it and the second leaves it alone. That way the rules of one
// table never overwrite those of the other.
void UpdateQueueWindowCommandState(QueueWindowParts& window) {
    // Something the scene depends on has changed, so the cached one must not serve later
    // questions.
    gStatusScene.reset();
    const QueueWindowScene scene = ReadQueueWindowScene(window);
    const Focus focus = FocusOf(window);
    gui::CommandStatus& status = gui::CommandStatus::Instance();
    for (const QueueWindowCommand& row : QueueWindowCommands()) {
        // Rows of the main list need its focus as well as their own rule; other rows depend on the
        // rule alone.
        const bool reached = row.place != CommandPlace::kMainList || focus == Focus::kMainList;
        if (!(focus == Focus::kSidebar && FindSidebarCommand(row.command))) {
            status.SetEnabled(row.command, reached && row.enabled(scene));
        }
    }
    const RowSet selection = window.SourceListOwner().Selection();
    for (const SidebarCommand& row : SidebarCommands()) {
        if (focus == Focus::kSidebar) {
            status.SetEnabled(row.command, row.enabled(selection));
        } else if (!Find(row.command)) {
            status.SetEnabled(row.command, false);
        }
    }
    // The button follows the same flag as kClearContainerCommand, so the two are enabled and
    // disabled together.
    window.SetWindowControlEnabled(kClearListControl, scene.queue.clearListControl);
}

void PostCommandInputsChanged() {
    GetNotificationCenter().Post(kCommandInputsChangedNotification);
}

// Uploads get their own wording; every other container gets "Remove Download". The title is set
// before the notification goes out, so whoever reacts to it already finds the new one.
void MainListGainedFocus() {
    gui::CommandStatus::Instance().SetTitle(
        kRemoveCommand, LocalizedString(IsContainerShown(kMyUploadsContainer) ? "Remove Upload"
                                                                              : "Remove Download"));
    PostCommandInputsChanged();
}

}  // namespace zl
