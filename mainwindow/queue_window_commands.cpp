#include "mainwindow/queue_window_commands.h"

#include <QScrollBar>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <set>
#include <span>
#include <vector>

#include "core/application.h"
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
#include "mainwindow/queue_window.h"
#include "mainwindow/queue_window_rules.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/sidebar_commands.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "platform/strings/localized_strings.h"
#include "queue/add_urls.h"
#include "queue/column_layout.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/queue_operations.h"
#include "sharing/client_launchers.h"
#include "sharing/favourites.h"
#include "sharing/received_files.h"
#include "sharing/upload_items.h"

namespace zl {

std::uint32_t gNextFolderUID = kFirstUserFolder;

namespace {

constexpr std::int32_t kFiltersPane = 7;
constexpr gui::PropertyID kFavouriteNameProperty = 2051;

std::vector<MainListRow> SelectedRows(QueueWindowService& window) {
    std::vector<MainListRow> rows;
    for (const gui::ItemID item : window.List().SelectedItems()) {
        rows.push_back(ClassifyRow(item));
    }
    return rows;
}

std::vector<DownloadQueueElement*> SelectedElements(QueueWindowService& window) {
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
    std::filesystem::path folder;
    if (element.destination && element.destination->Resolve(folder) == noErr) {
        return folder;
    }
    GetDefaultDownloadFolder(folder);
    return folder;
}

void ClearHistory() {
    if (ConfirmRemoval("confirmAllNoTrash")) {
        TrimHistory(0);
    }
}

// Removes the items of the shown containers; the files of those that went go to the Trash when
// asked. An item the removal refused (active, or open in a dialog) keeps its file.
void RemoveShownItems(QueueWindowService& window, bool trash) {
    std::vector<std::uint32_t> uids;
    std::vector<std::pair<std::uint32_t, std::filesystem::path>> files;
    for (const gui::ItemID item : window.List().Items(gui::kNoItem, true)) {
        const MainListRow row = ClassifyRow(item);
        if (row.kind != RowKind::kElement || !row.element) {
            continue;
        }
        uids.push_back(row.element->uid);
        if (const std::filesystem::path* file = trash ? ResolveItemAlias(*row.element) : nullptr) {
            files.emplace_back(row.element->uid, *file);
        }
    }
    if (uids.empty()) {
        return;
    }
    const std::set<std::uint32_t> shown = GetShownContainerSet();
    RemoveItemsFromContainers(uids, &shown, false);
    std::vector<std::filesystem::path> removed;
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

void SendSelectedFiles(QueueWindowService& window) {
    const std::vector<std::filesystem::path> files =
        SendableFilesOfRows(window.List().SelectedItems());
    if (!files.empty()) {
        Service<CocoaCommandWindows>().ShowSendFileWindow(files);
    }
}

// A connect dialog for each selected received file's sending computer.
void ConnectToSelectedSenders(QueueWindowService& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind == RowKind::kReceivedFile && row.receivedFile &&
            !row.receivedFile->Host().empty()) {
            Service<CocoaCommandWindows>().ShowConnectDialogForHost(row.receivedFile->Host());
        }
    }
}

void RenameSelectedFavourites(QueueWindowService& window) {
    QTreeView* view = window.List().View();
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind != RowKind::kFavourite) {
            continue;
        }
        gFavouriteRenameArmed = true;
        const int top = view->verticalScrollBar()->value();
        const int left = view->horizontalScrollBar()->value();
        window.List().EditItem(row.item, kFavouriteNameProperty);
        view->verticalScrollBar()->setValue(top);
        view->horizontalScrollBar()->setValue(left);
    }
}

void EditSelectedFavourites(QueueWindowService& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind == RowKind::kFavourite && row.favourite) {
            OpenEditFavouriteWindow(row.favourite->name);
        }
    }
}

void DisconnectSelectedHosts(QueueWindowService& window) {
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

void RefreshSelectedHosts(QueueWindowService& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (const auto host = ConnectedHostOfRow(row)) {
            RefreshRemoteHost(host->hostID);
        }
    }
}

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

void DisconnectBonjourHosts() {
    std::vector<std::string> names;
    for (const auto& [name, entry] : gRendezvousHosts) {
        if (entry.connectedHost) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        if (const auto entry = gRendezvousHosts.find(name); entry != gRendezvousHosts.end()) {
            DisconnectRendezvousHost(&entry->second, true, false);
        }
    }
}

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

void RenameSelectedFolder(QueueWindowService& window) {
    SourceListView* view = window.SourceListOwner().View();
    const RowSet selection = view ? view->List().CopySelection() : RowSet{};
    const RowRef row = GetAnySetValue(selection);
    if (row && IsUserFolder(row->Identifier())) {
        view->BeginRename(row);
    }
}

void ConnectSelectedFavourites(QueueWindowService& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind == RowKind::kFavourite && row.favourite) {
            Service<RemoteHosts>().ConnectToFavourite(row.favourite->name, false);
        }
    }
}

void DisconnectSelectedFavourites(QueueWindowService& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (row.kind != RowKind::kFavourite || !row.favourite || !row.favourite->connected ||
            !row.favourite->host) {
            continue;
        }
        const std::shared_ptr<ConnectedHost> host = row.favourite->host;
        if (!row.favourite->rendezvous) {
            DisconnectHost(host, true, false);
            continue;
        }
        const auto entry = gRendezvousHosts.find(host->serviceName.value_or(""));
        if (entry != gRendezvousHosts.end()) {
            DisconnectRendezvousHost(&entry->second, true, false);
        }
    }
}

void RemoveSelectedRows() {
    if (IsContainerShown(kMyServersContainer)) {
        RemoveSelectedFavourites();
    } else {
        Service<QueueCommands>().RemoveSelectedItems(true);
    }
    PostMainListChange(MainListChange::CountChanged());
}

}  // namespace

void CreateNewUserFolder(QueueWindowService& window) {
    const std::uint32_t uid = TakeNewFolderUID(gNextFolderUID);
    if (uid == 0) {
        return;
    }
    window.List().View()->clearFocus();
    window.OpenCollapsedSourceList();
    CreateFolder(uid, LocalizedString("Untitled"));
    Sidebar& sidebar = window.SourceListOwner();
    if (const RowRef row = sidebar.InsertSidebarFolderRow(uid); row && sidebar.View()) {
        sidebar.SelectSourceListRow(uid);
        sidebar.View()->BeginRename(row);
    }
}

void ClearShownContainer(QueueWindowService& window) {
    const std::set<std::uint32_t> shown = GetShownContainerSet();
    const auto trash = ConfirmRemoval(ClearConfirmationWindow(shown));
    if (!trash) {
        return;
    }
    switch (ClearActionFor(shown)) {
        case ClearAction::kHistory:
            TrimHistory(0);
            break;
        case ClearAction::kFavourites:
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
    PostMainListChange(MainListChange::CountChanged());
}

void RevealSelectedItems(QueueWindowService& window) {
    SharingRows& sharing = Service<SharingRows>();
    const bool uploads = IsContainerShown(kMyUploadsContainer);
    const bool received = !uploads && IsContainerShown(kReceivedFilesContainer);
    for (const MainListRow& row : SelectedRows(window)) {
        if (uploads) {
            if (row.upload && row.upload->file) {
                RevealInFinder(*row.upload->file);
            }
        } else if (received) {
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

void AddSelectedHostsToFavourites(QueueWindowService& window) {
    for (const MainListRow& row : SelectedRows(window)) {
        if (const auto host = ConnectedHostOfRow(row)) {
            AddConnectedHostToMyServers(host);
        }
    }
}

void SetSelectedPriority(QueueWindowService& window, std::int32_t priority) {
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

void ChangeSensitiveServers(QueueWindowService& window, bool add) {
    const auto elements = SelectedElements(window);
    gSensitiveServers.With([&](std::vector<std::string>& servers) {
        for (const DownloadQueueElement* element : elements) {
            for (const Mirror& mirror : element->mirrors) {
                const std::string host(mirror.url.Host());
                if (host.empty()) {
                    continue;
                }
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
    PostMainListChange(MainListChange::AllRowsChanged());
    const Array list = gSensitiveServers.With(
        [](const std::vector<std::string>& servers) { return SensitiveServersToArray(servers); });
    Preferences().Set("blackList", Value::MakeArray(list));
}

namespace {

bool Always() {
    return true;
}

bool Never() {
    return false;
}

const QueueWindowCommand* Find(std::span<const QueueWindowCommand> table, FourCharCode command) {
    const auto found = std::find_if(table.begin(), table.end(), [command](const auto& entry) {
        return entry.command == command;
    });
    return found == table.end() ? nullptr : &*found;
}

OSStatus Process(std::span<const QueueWindowCommand> table, QueueWindowService& window,
                 FourCharCode command) {
    const QueueWindowCommand* entry = Find(table, command);
    if (!entry || !entry->handler) {
        return eventNotHandledErr;
    }
    entry->handler(window);
    return noErr;
}

OSStatus UpdateStatus(std::span<const QueueWindowCommand> table, FourCharCode command) {
    const QueueWindowCommand* entry = Find(table, command);
    if (!entry || !entry->enabled) {
        return eventNotHandledErr;
    }
    gui::CommandStatus::Instance().SetEnabled(command, entry->enabled());
    return noErr;
}

}  // namespace

std::span<const QueueWindowCommand> QueueWindowCommands() {
    using W = QueueWindowService;
    static const QueueWindowCommand kCommands[] = {
        {kOKCommand, [](W&) { gui::SendCommand(kStartCommand, MainEventTarget()); }, nullptr},
        {kCancelCommand, [](W&) { gui::SendCommand(kStopCommand, MainEventTarget()); }, nullptr},
        {kPasteCommand, [](W&) { PasteURLs(); }, CanPasteURLs},
        {kSelectAllCommand,
         [](W& w) { w.List().SetSelectedItems(w.List().Items(gui::kNoItem, false)); }, nullptr},
        {kCloseCommand, [](W& w) { w.HideQueueWindow(); }, Always},
        {kClearCommand, nullptr, Never},
        {kCutCommand, nullptr, Never},
        {kToolbarSwitchCommand, [](W& w) { w.SetToolbarVisible(!w.IsToolbarVisible()); }, nullptr},
        {kToggleQueueCommand, [](W&) { ToggleDownloadQueue(); }, nullptr},
        {kToggleUploadQueueCommand, [](W&) { ToggleUploadQueue(); }, nullptr},
        {kNewFolderCommand, CreateNewUserFolder, nullptr},
        {kRenameFolderCommand, RenameSelectedFolder, nullptr},
        {kSetupFiltersCommand,
         [](W&) { Service<PreferencesWindow>().ShowPreferencesWindow(kFiltersPane); }, nullptr},
        {kClearHistoryCommand, [](W&) { ClearHistory(); }, nullptr},
        {kClearContainerCommand, ClearShownContainer, nullptr},
        {kSendSelectedFileCommand, SendSelectedFiles, nullptr},
        {kRevealCommand, RevealSelectedItems, nullptr},
        {kConnectToHostCommand, ConnectToSelectedSenders, nullptr},
        {kAddToMyServersCommand, AddSelectedHostsToFavourites, nullptr},
        {kRenameFavouriteCommand, RenameSelectedFavourites, nullptr},
        {kEditFavouriteCommand, EditSelectedFavourites, nullptr},
        {kDisconnectHostCommand, DisconnectSelectedHosts, nullptr},
        {kRefreshCommand, RefreshSelectedHosts, nullptr},
        {kRefreshAddressHostsCommand, [](W&) { RefreshConnectedHosts(false); }, nullptr},
        {kRefreshBonjourHostsCommand, [](W&) { RefreshConnectedHosts(true); }, nullptr},
        {kDisconnectAddressHostsCommand, [](W&) { DisconnectAddressHosts(); }, nullptr},
        {kDisconnectBonjourHostsCommand, [](W&) { DisconnectBonjourHosts(); }, nullptr},
        {kRemoveSensitiveCommand, [](W& w) { ChangeSensitiveServers(w, false); }, nullptr},
        {kAddSensitiveCommand, [](W& w) { ChangeSensitiveServers(w, true); }, nullptr},
    };
    return kCommands;
}

std::span<const QueueWindowCommand> MainListCommands() {
    using W = QueueWindowService;
    static const QueueWindowCommand kCommands[] = {
        {kRemoveCommand, [](W&) { RemoveSelectedRows(); }, nullptr},
        {kConnectFavouriteCommand, ConnectSelectedFavourites, nullptr},
        {kDisconnectFavouriteCommand, DisconnectSelectedFavourites, nullptr},
        {kDirectTransferCommand, [](W&) { DownloadSelectedRemoteItems(); }, nullptr},
        {kLowPriorityCommand, [](W& w) { SetSelectedPriority(w, kPriorityLow); }, nullptr},
        {kNormalPriorityCommand, [](W& w) { SetSelectedPriority(w, kPriorityNormal); }, nullptr},
        {kHighPriorityCommand, [](W& w) { SetSelectedPriority(w, kPriorityHigh); }, nullptr},
        {kPasteCommand, [](W&) { PasteURLs(); }, CanPasteURLs},
    };
    return kCommands;
}

OSStatus ProcessQueueWindowCommand(QueueWindowService& window, FourCharCode command) {
    return Process(QueueWindowCommands(), window, command);
}

OSStatus UpdateQueueWindowCommandStatus(FourCharCode command) {
    return UpdateStatus(QueueWindowCommands(), command);
}

OSStatus ProcessMainListCommand(QueueWindowService& window, FourCharCode command) {
    return Process(MainListCommands(), window, command);
}

OSStatus UpdateMainListCommandStatus(FourCharCode command) {
    return UpdateStatus(MainListCommands(), command);
}

void MainListGainedFocus() {
    gui::CommandStatus::Instance().SetTitle(
        kRemoveCommand, LocalizedString(IsContainerShown(kMyUploadsContainer) ? "Remove Upload"
                                                                              : "Remove Download"));
    UpdateQueueCommandState();
}

}  // namespace zl
