/*
 * Decides what can be done with each kind of sidebar row and does it: context menus, commands,
 * drops and the opening of Bonjour hosts. A row is known by its identifier alone, a user folder, a
 * host or a fixed container, and HostOfRow turns a host's identifier into the host and its
 * connection. The command table pairs each handler with the test that enables it, and the sidebar
 * applies that test both for menu state and before running the handler. A selection can mix rows,
 * so a row command is enabled when one row fits, and handlers pass over rows they cannot act on.
 */
#include "mainwindow/sidebar_commands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command_ids.h"
#include "core/containers.h"
#include "core/file_helpers.h"
#include "core/host_tables.h"
#include "core/keychain_notice.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "mainwindow/sidebar_rows.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/menu.h"
#include "platform/strings/localized_strings.h"
#include "queue/add_urls.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/queue_operations.h"
#include "sharing/client_launchers.h"
#include "sharing/favourites.h"
#include "sharing/received_files.h"
#include "sharing/received_files_rescan.h"
#include "sharing/remote_host_list.h"

namespace zl {
namespace {

constexpr std::int32_t kFileSharingPane = 8;
// The user name for a Bonjour host when neither a connection nor a favourite supplies a login.
constexpr char kGuestUser[] = "Guest";

// The host of a host row, and its connection: the connected host of a direct entry, or the one a
// Bonjour entry is connected through (none while it is not).
struct SidebarHost {
    std::shared_ptr<const Host> host;
    std::shared_ptr<ConnectedHost> record;
};

std::optional<SidebarHost> HostOfRow(std::uint32_t identifier) {
    if (!IsHostSidebarRow(identifier)) {
        return std::nullopt;
    }
    // Host rows are numbered from kFirstHostContainer, so kFirstHostContainer + 2 is the host at
    // index 2.
    SidebarHost found{GetHostAtIndex(identifier - kFirstHostContainer), nullptr};
    if (!found.host) {
        return std::nullopt;
    }
    // A Bonjour host's connection hangs on its entry in gRendezvousHosts, a direct host's is found
    // by host ID. Either may be missing: the result then still has a host, but a null record,
    // which callers must test.
    if (found.host->isRendezVous) {
        const auto entry = gRendezvousHosts.find(found.host->rendezvousName.value_or(""));
        if (entry != gRendezvousHosts.end()) {
            found.record = entry->second.connectedHost;
        }
    } else {
        found.record = FindConnectedHost(found.host->hostID);
    }
    return found;
}

// The record names a favourite that still exists.
bool IsLinkedToFavourite(const ConnectedHost& record) {
    return record.favouriteName && FavouriteExists(*record.favouriteName);
}

bool HasUploads() {
    return !Service<SharingRows>().CopyContainerRows(kMyUploadsContainer).empty();
}

// Callers put separators around optional groups without knowing whether anything follows; Take
// removes one left at the end. Item and Separator return the builder so that calls can be chained.
class MenuBuilder {
  public:
    MenuBuilder() : menu_(std::make_shared<gui::Menu>()) {}
    MenuBuilder& Item(const char* title, FourCharCode command) {
        menu_->AppendItem(LocalizedString(title), command);
        return *this;
    }
    MenuBuilder& Separator() {
        menu_->AppendMenuSeparator();
        return *this;
    }
    // Separators condense: none is left at the end.
    std::shared_ptr<gui::Menu> Take() {
        // Items are numbered from 1, so the count is also the number of the last item, and 0 means
        // an empty menu with nothing to look at.
        const int last = menu_->ItemCount();
        if (last > 0 && menu_->Item(last)->separator) {
            menu_->RemoveItem(last);
        }
        // The menu is moved out, so the builder must not be used after Take.
        return std::move(menu_);
    }

  private:
    std::shared_ptr<gui::Menu> menu_;
};

void AddFolderItems(MenuBuilder& menu, std::uint32_t uid) {
    menu.Item("Rename", kRenameFolderCommand).Item("Remove", kRemoveFolderCommand).Separator();
    if (GetFolderItemCount(uid) > 0) {
        menu.Item("Remove All...", kRemoveAllCommand);
    }
    // Share or Unshare is offered only while folder sharing is switched on and the folder has a
    // record, and only the one that would change its flag.
    if (const QueueFolder* folder = FindFolder(uid); folder && gSettings.shareFolders) {
        if (folder->flags & kFolderSharedFlag) {
            menu.Item("Unshare", kUnshareCommand);
        } else {
            menu.Item("Share...", kShareCommand);
        }
    }
    menu.Item("Sharing Settings...", kSharingSettingsCommand).Separator();
    menu.Item("Refresh list", kRefreshCommand).Separator();
}

void AddHostItems(MenuBuilder& menu, std::uint32_t identifier) {
    const auto host = HostOfRow(identifier);
    // A Bonjour host that is not connected gets no items, so its menu stays empty; it is opened
    // through OpenSidebarRow instead.
    if (!host || (host->host->isRendezVous && !host->record)) {
        return;
    }
    menu.Item("Refresh", kRefreshCommand).Item("Disconnect", kDisconnectHostCommand);
    if (host->record && !IsLinkedToFavourite(*host->record)) {
        menu.Item("Add to My Servers", kAddToMyServersCommand);
    }
}

void AddFixedRowItems(MenuBuilder& menu, std::uint32_t identifier) {
    // Clear and Remove All items that would have nothing to act on are left out rather than
    // dimmed, so each container is asked for its content while the menu is built.
    switch (identifier) {
        case kMyDownloadsContainer:
            menu.Item("Add Download...", kNewCommand)
                .Item("Add Files from URL...", kAddFilesFromURLCommand);
            menu.Separator();
            if (GetFolderItemCount(kMyDownloadsContainer) > 0) {
                menu.Item("Clear Inactive", kClearInactiveCommand)
                    .Item("Clear Cancelled", kClearCancelledCommand)
                    .Item("Clear all downloads", kClearContainerCommand);
            }
            menu.Separator().Item("Refresh list", kRefreshCommand).Separator();
            break;
        case kHistoryContainer:
            if (!gHistoryDays.empty()) {
                menu.Item("Clear History", kClearHistoryCommand).Separator();
                menu.Item("Refresh list", kRefreshCommand);
            }
            menu.Separator().Item("Hide History", kHideHistoryCommand).Separator();
            break;
        case kMyFiltersContainer:
            menu.Item("Setup Filters...", kSetupFiltersCommand).Separator();
            if (!gFilters.empty()) {
                menu.Item("Clear all filters", kClearAllFiltersCommand);
            }
            menu.Separator().Item("Refresh list", kRefreshCommand).Separator();
            menu.Item("Hide My Filters", kHideMyFiltersCommand).Separator();
            break;
        case kMyServersContainer:
            menu.Item("Hide My Servers", kHideMyServersCommand);
            break;
        case kMyUploadsContainer:
            menu.Item("Send File(s)...", kSendFilesCommand).Separator();
            if (HasUploads()) {
                menu.Item("Clear Inactive", kClearInactiveCommand)
                    .Item("Clear Cancelled", kClearCancelledCommand)
                    .Item("Clear all uploads", kClearContainerCommand)
                    .Separator()
                    .Item("Refresh list", kRefreshCommand);
            }
            menu.Separator().Item("Hide My Uploads", kHideMyUploadsCommand).Separator();
            break;
        case kReceivedFilesContainer:
            if (CountReceivedFiles() > 0) {
                menu.Item("Remove All...", kRemoveAllCommand).Separator();
            }
            menu.Item("Refresh list", kRefreshCommand).Separator();
            menu.Item("Hide Received Files", kHideReceivedFilesCommand);
            break;
        default:
            // Returning skips the "View Options..." item below, so an identifier that is no fixed
            // row adds nothing.
            return;
    }
    menu.Separator().Item("View Options...", kGetInfoCommand);
}

// Null rows do not count, and an empty selection gives false, which turns off the commands that
// use this test when nothing is selected.
bool AnyRowIs(const RowSet& selection, bool (*kind)(std::uint32_t)) {
    return std::any_of(selection.begin(), selection.end(),
                       [kind](const RowRef& row) { return row && kind(row->Identifier()); });
}

// A folder with items, or Received Files with files: Remove All has something to take.
bool IsClearableRow(std::uint32_t identifier) {
    return (IsUserFolder(identifier) && GetFolderItemCount(identifier) > 0) ||
           (identifier == kReceivedFilesContainer && CountReceivedFiles() > 0);
}

bool IsSharedFolderRow(std::uint32_t identifier) {
    const QueueFolder* folder = IsUserFolder(identifier) ? FindFolder(identifier) : nullptr;
    return folder && (folder->flags & kFolderSharedFlag);
}

// Not simply the opposite of IsSharedFolderRow: for a row that is no folder, or a folder without a
// record, both are false.
bool IsUnsharedFolderRow(std::uint32_t identifier) {
    const QueueFolder* folder = IsUserFolder(identifier) ? FindFolder(identifier) : nullptr;
    return folder && !(folder->flags & kFolderSharedFlag);
}

void RemoveFolders(const RowSet& selection) {
    const auto trash = ConfirmRemoval("confirmRemove");
    // One question covers the whole selection, before anything is deleted. An empty answer means
    // cancelled, while a held false means go ahead without the Trash, so `!trash` tests only for
    // the cancel.
    if (!trash) {
        return;
    }
    for (const RowRef& row : selection) {
        // My Downloads can be selected along with folders; it is passed over here.
        if (IsUserFolder(row->Identifier())) {
            DeleteFolder(row->Identifier(), *trash);
        }
    }
}

// Empties a folder; with `trash` its items' files are collected for the Trash.
void EmptyFolder(std::uint32_t uid, bool trash, std::vector<std::filesystem::path>& files) {
    // The UIDs are gathered first, because removing items while the loop walks the folder's item
    // table would change the table under it.
    std::vector<std::uint32_t> uids;
    if (const QueueFolder* folder = FindFolder(uid); folder && folder->items) {
        for (const auto& [itemUID, element] : *folder->items) {
            uids.push_back(itemUID);
            // The file has to be resolved while the item still exists. An item whose file cannot
            // be found is still removed from the folder; only its file is missing from the list.
            if (const std::filesystem::path* file = trash ? ResolveItemAlias(*element) : nullptr) {
                files.push_back(*file);
            }
        }
    }
    if (!uids.empty()) {
        RemoveItemsFromContainer(uids, uid);
        PostMainListChange(MainListChange::CountChanged());
    }
}

void RemoveAllItems(const RowSet& selection) {
    const auto trash = ConfirmRemoval("confirmClear");
    if (!trash) {
        return;
    }
    // Files from all the selected folders are collected and recycled in one call after the loop.
    // Received Files does not use this list: RemoveAllReceivedFiles is given the Trash choice
    // itself.
    std::vector<std::filesystem::path> files;
    for (const RowRef& row : selection) {
        const std::uint32_t id = row->Identifier();
        if (id == kReceivedFilesContainer) {
            RemoveAllReceivedFiles(*trash);
            PostMainListChange(MainListChange::CountChanged());
        } else if (IsUserFolder(id)) {
            EmptyFolder(id, *trash, files);
        }
    }
    if (!files.empty()) {
        RecycleFiles(files);
    }
}

void AddHostToMyServers(std::uint32_t identifier) {
    if (const auto host = HostOfRow(identifier); host && host->record) {
        AddConnectedHostToMyServers(host->record);
    }
}

void DisconnectHostRow(std::uint32_t identifier) {
    const auto host = HostOfRow(identifier);
    if (!host) {
        return;
    }
    // For a Bonjour host the table entry is handed over, for a direct host its connection record,
    // so a direct host without a record has nothing to disconnect.
    if (host->host->isRendezVous) {
        const auto entry = gRendezvousHosts.find(host->host->rendezvousName.value_or(""));
        if (entry != gRendezvousHosts.end()) {
            DisconnectRendezvousHost(&entry->second, true, false);
        }
    } else if (host->record) {
        DisconnectHost(host->record, true, false);
    }
}

// A host row asks for a refresh of the remote host, and only while connected. Other rows have the
// file locations of their items refreshed, and Received Files then has its folder scanned again as
// well.
void RefreshRow(std::uint32_t identifier) {
    if (IsHostSidebarRow(identifier)) {
        if (const auto host = HostOfRow(identifier); host && host->record) {
            RefreshRemoteHost(host->record->hostID);
        }
        return;
    }
    RefreshItemFileLocations(identifier);
    if (identifier == kReceivedFilesContainer) {
        RescanReceivedFilesFolder();
    }
}

// A host row whose computer is connected.
bool IsConnectedHostRow(std::uint32_t identifier) {
    const auto host = HostOfRow(identifier);
    return host && host->record;
}

// A connected computer that no favourite stands for yet.
bool IsNewHostRow(std::uint32_t identifier) {
    const auto host = HostOfRow(identifier);
    return host && host->record && !IsLinkedToFavourite(*host->record);
}

// Any row but a host's that is not connected.
bool IsRefreshableRow(std::uint32_t identifier) {
    return !IsHostSidebarRow(identifier) || IsConnectedHostRow(identifier);
}

void ShareFolderRow(std::uint32_t identifier) {
    // The test is true only when the folder has a record, so the name can be read from FindFolder
    // without another null check.
    if (IsUnsharedFolderRow(identifier)) {
        Service<QueueDialogs>().ShowSharingSheet(identifier, FindFolder(identifier)->name);
    }
}

void UnshareFolderRow(std::uint32_t identifier) {
    // The command is enabled as soon as one selected row is shared, so each row is tested again.
    if (IsSharedFolderRow(identifier)) {
        UnshareFolder(identifier);
    }
}

// Makes a handler for the whole selection out of an action on one row. The action is a template
// argument, so the result is a plain function that needs no capture and fits the command table.
template <void (*Action)(std::uint32_t identifier)>
void ForEachRow(const RowSet& selection) {
    for (const RowRef& row : selection) {
        Action(row->Identifier());
    }
}

// Elements dropped on a folder or My Downloads: local ones join it, a peer's items are queued
// here first. The UIDs of the elements that joined are returned.
std::vector<std::uint32_t> AddDroppedElements(const std::vector<std::uint32_t>& uids,
                                              std::uint32_t container) {
    std::vector<std::uint32_t> added;
    for (const std::uint32_t uid : uids) {
        DownloadQueueElement* element = FindElement(uid);
        // An element may have gone since the drag began; its UID is skipped and the rest still
        // join.
        if (!element) {
            continue;
        }
        // Host ID 0 is a local element; any other ID belongs to a peer's item, which needs an
        // element in this queue before it can join a folder.
        if (element->hostID != 0) {
            const auto host = Service<RemoteHosts>().FindConnectedHost(element->hostID);
            // No URL when the host is no longer connected, the item's own first mirror when it
            // carries kPeerOwnURL, else a transfer URL made from the host and the item's UID. An
            // item with that flag must have at least one mirror.
            const std::optional<Url> url = !host ? std::nullopt
                                           : element->flags.Has(ElementFlag::kPeerOwnURL)
                                               ? std::optional<Url>(element->mirrors.front().url)
                                               : PeerTransferURL(*host, element->uid);
            // Copied before `element` is pointed at the new queue item, so that the name shown on
            // the peer can be given to it.
            const std::string name = element->name;
            // From here on `element` is the local one. `*host` is reached only with a URL, and
            // there is a URL only when the host was found.
            element = url ? FindElement(AddPeerItemToQueue(*url, *host)) : nullptr;
            if (!element) {
                continue;
            }
            SetElementName(*element, name);
            element->flags.Set(ElementFlag::kNameChosen);
        }
        AddItemToFolder(*element, container);
        // For a peer's item this is the UID of the new local element, not the one that was
        // dropped.
        added.push_back(element->uid);
    }
    return added;
}

// The login of an open connection wins; after it comes the first Bonjour favourite whose address
// is the service name. None is returned when neither exists. Only user and password are read from
// the result here, so the first two fields are just filled in.
std::optional<RemoteHosts::ConnectedHostAccount> BonjourLogin(const RendezvousHost& entry) {
    if (entry.connectedHost) {
        return RemoteHosts::ConnectedHostAccount{"", 0, entry.connectedHost->user,
                                                 entry.connectedHost->password};
    }
    return gFavourites.With([&](const FavouriteTable& favourites) {
        for (const auto& [name, favourite] : favourites) {
            if (favourite.rendezvous && favourite.address == entry.serviceName) {
                return std::optional<RemoteHosts::ConnectedHostAccount>(
                    RemoteHosts::ConnectedHostAccount{"", 0, favourite.user, favourite.password});
            }
        }
        return std::optional<RemoteHosts::ConnectedHostAccount>();
    });
}

void UploadToHost(const std::filesystem::path& file, std::uint32_t identifier) {
    const auto host = HostOfRow(identifier);
    if (!host) {
        return;
    }
    // A file for which no target can be made is skipped without a message.
    if (auto target = UploadTargetForHost(*host->host, file)) {
        Service<UploadCommands>().CreateUpload(*target);
    }
}

}  // namespace

std::optional<UploadCommands::UploadTarget> UploadTargetForHost(const Host& host,
                                                                const std::filesystem::path& file) {
    // A direct host needs an open connection, since address and login come from its record. A
    // Bonjour host needs only its entry in the table, connected or not.
    if (!host.isRendezVous) {
        return gConnectedHosts.With([&](const ConnectedHostTable& hosts) {
            const auto record = hosts.find(host.hostID);
            if (record == hosts.end() || !record->second) {
                return std::optional<UploadCommands::UploadTarget>();
            }
            const ConnectedHost& connected = *record->second;
            // Uploads go to the port one above that of the connection: a host connected on port
            // 5000 gives an address ending in ":5001". The last field is false here and true for a
            // Bonjour target.
            return std::optional<UploadCommands::UploadTarget>(
                {file,
                 FormatString("%@:%d", {connected.hostName, std::int64_t{connected.port} + 1}),
                 connected.user, connected.password, false});
        });
    }
    const auto entry = gRendezvousHosts.find(host.rendezvousName.value_or(""));
    if (entry == gRendezvousHosts.end()) {
        return std::nullopt;
    }
    // Without a login the upload is still made, under the guest name.
    const auto login = BonjourLogin(entry->second);
    return UploadCommands::UploadTarget{file, entry->second.serviceName,
                                        login ? login->user : kGuestUser,
                                        login ? login->password : "", true};
}

// Whatever is neither a folder nor a host goes to the fixed rows, which add nothing for an
// identifier they do not know. The menu may be empty but is not null.
std::shared_ptr<gui::Menu> BuildSidebarContextMenu(std::uint32_t identifier) {
    MenuBuilder menu;
    if (IsUserFolder(identifier)) {
        AddFolderItems(menu, identifier);
    } else if (IsHostSidebarRow(identifier)) {
        AddHostItems(menu, identifier);
    } else {
        AddFixedRowItems(menu, identifier);
    }
    return menu.Take();
}

std::span<const SidebarCommand> SidebarCommands() {
    using Rows = const RowSet&;
    // Each entry holds the command, its handler and its enabled test, in this order. The table is
    // static, so the span and the pointers taken from it stay valid for the whole run.
    static const SidebarCommand kCommands[] = {
        // The menu bar's Remove reads "Remove Folder" while the sidebar holds the focus.
        {kRemoveCommand, RemoveFolders, AnyFolderRow},
        {kRemoveFolderCommand, RemoveFolders, AnyFolderRow},
        {kRemoveAllCommand, RemoveAllItems,
         [](Rows rows) { return AnyRowIs(rows, IsClearableRow); }},
        {kAddToMyServersCommand, ForEachRow<AddHostToMyServers>,
         [](Rows rows) { return AnyRowIs(rows, IsNewHostRow); }},
        {kDisconnectHostCommand, ForEachRow<DisconnectHostRow>,
         [](Rows rows) { return AnyRowIs(rows, IsConnectedHostRow); }},
        {kRefreshCommand, ForEachRow<RefreshRow>,
         [](Rows rows) { return AnyRowIs(rows, IsRefreshableRow); }},
        {kSharingSettingsCommand,
         [](Rows) { Service<PreferencesWindow>().ShowPreferencesWindow(kFileSharingPane); },
         [](Rows) { return true; }},
        {kShareCommand, ForEachRow<ShareFolderRow>,
         [](Rows rows) { return AnyRowIs(rows, IsUnsharedFolderRow); }},
        {kUnshareCommand, ForEachRow<UnshareFolderRow>,
         [](Rows rows) { return AnyRowIs(rows, IsSharedFolderRow); }},
    };
    return kCommands;
}

// The enabled test of both Remove and Remove Folder, which share RemoveFolders as their handler.
bool AnyFolderRow(const RowSet& selection) {
    return AnyRowIs(selection, IsUserFolder);
}

// Null means that the command is not the sidebar's, which lets the event handlers pass it on.
const SidebarCommand* FindSidebarCommand(FourCharCode command) {
    const auto table = SidebarCommands();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [command](const auto& row) { return row.command == command; });
    return found == table.end() ? nullptr : &*found;
}

// None when the user cancelled; else whether the files go to the Trash.
std::optional<bool> ConfirmRemoval(std::string_view window) {
    // With confirmations switched off nobody is asked: the removal goes ahead, and false keeps the
    // files out of the Trash.
    if (!gSettings.confirmRemovals) {
        return false;
    }
    const auto answer = Service<QueueDialogs>().RunConfirmation(window);
    if (!answer.confirmed) {
        return std::nullopt;
    }
    return answer.moveToTrash;
}

std::string UnusedFavouriteName(const std::string& wanted) {
    std::string name = wanted;
    // With "Studio" and "Studio 1" taken, the result is "Studio 2". Each try starts again from the
    // wanted name, so suffixes do not pile up; a free name is returned unchanged.
    for (std::int64_t suffix = 1; FavouriteExists(name); ++suffix) {
        name = wanted + FormatString(" %d", {suffix});
    }
    return name;
}

void AddConnectedHostToMyServers(const std::shared_ptr<ConnectedHost>& host) {
    if (!host) {
        return;
    }
    ConnectedHost& record = *host;
    // A link to a favourite that still exists ends the call, which keeps the same host from being
    // added twice. A link to a deleted one is cleared, so that the host can be added again.
    if (record.favouriteName) {
        if (FavouriteExists(*record.favouriteName)) {
            return;
        }
        record.favouriteName.reset();
    }
    // A service name marks a Bonjour connection, whose favourite is stored under that name. For
    // others the address is host and port as connected, such as "studio:5000", without the step of
    // one that UploadTargetForHost adds.
    const bool rendezvous = record.serviceName.has_value();
    const std::string address =
        rendezvous ? *record.serviceName
                   : FormatString("%@:%d", {record.hostName, std::int64_t{record.port}});
    // The name is the key in the favourites table, so it has to be unused; the address stands in
    // when the host told no name.
    const std::string name = UnusedFavouriteName(ToldNameOf(record).value_or(address));
    {
        // The guard is in force only inside this block, around AddFavourite, and has ended before
        // the favourites table is opened below.
        const PasswordsStoredByUser storing;
        AddFavourite(name, address, record.user, record.password, rendezvous);
    }
    gFavourites.With([&](FavouriteTable& favourites) {
        // Looked up with find, since indexing the table would create a blank favourite if none had
        // been added under this name.
        if (const auto favourite = favourites.find(name); favourite != favourites.end()) {
            favourite->second.connected = true;
            favourite->second.host = host;
        }
    });
    // Completes the link in both directions: the favourite holds the host, and the record names
    // the favourite, which is what IsLinkedToFavourite checks.
    record.favouriteName = name;
}

bool CanPasteURLs() {
    // Qt may return no MIME data, so the pointer is tested before it is asked for text.
    return QGuiApplication::clipboard()->mimeData() &&
           QGuiApplication::clipboard()->mimeData()->hasText();
}

void PasteURLs() {
    if (CanPasteURLs()) {
        AddURLTextLines(QGuiApplication::clipboard()->text().toStdString(), 0);
    }
}

bool OpenSidebarRow(std::uint32_t identifier) {
    const auto host = HostOfRow(identifier);
    // Only a Bonjour host that is not connected can be opened. False leaves the Return key to the
    // window.
    if (!host || !host->host->isRendezVous || host->record) {
        return false;
    }
    const auto entry = gRendezvousHosts.find(host->host->rendezvousName.value_or(""));
    // The entry is opened by way of its row in the main list, so its container has to be on show.
    if (entry == gRendezvousHosts.end() || !IsContainerShown(identifier)) {
        return false;
    }
    Service<MainList>().OpenMainListRow(RowOf(entry->second));
    return true;
}

// The kind of row decides which part of the drag counts: folders and My Downloads look for queue
// rows, hosts and My Uploads for file URLs. A drag that carries only the other kind is refused,
// and the remaining fixed rows take nothing.
bool CanDropOnSidebarRow(const SourceListDrag& drag, std::uint32_t identifier) {
    if (IsUserFolder(identifier) || identifier == kMyDownloadsContainer) {
        return !drag.queueRows.empty();
    }
    if (IsHostSidebarRow(identifier) || identifier == kMyUploadsContainer) {
        return !drag.fileURLs.empty();
    }
    return false;
}

bool HandleSidebarDrop(const SourceListDrag& drag, std::uint32_t identifier) {
    // This list can be empty although the drag carried URLs, when none of them gave a local path.
    const std::vector<std::filesystem::path> files = LocalFilesOfURLs(drag.fileURLs);
    // This row names no host, so the files go to the send window instead of becoming uploads at
    // once. The queue has not changed by then, hence the return before it is marked dirty.
    if (identifier == kMyUploadsContainer) {
        if (!files.empty()) {
            Service<CocoaCommandWindows>().ShowSendFileWindow(files);
        }
        return true;
    }
    std::vector<std::uint32_t> added;
    // CanDropOnSidebarRow accepts only folders and My Downloads besides the hosts and My Uploads,
    // so the identifier is a container that can take elements.
    if (!IsHostSidebarRow(identifier)) {
        added = AddDroppedElements(drag.queueRows, identifier);
    } else {
        for (const auto& file : files) {
            UploadToHost(file, identifier);
        }
    }
    // The main list needs new rows only when the target is on show; otherwise the elements appear
    // once the container is selected.
    if (!added.empty() && IsContainerShown(identifier)) {
        std::vector<std::uintptr_t> rows;
        for (const std::uint32_t uid : added) {
            // The elements are looked up again by UID, so no pointer has to stay valid while
            // others are being added.
            if (const DownloadQueueElement* element = FindElement(uid)) {
                rows.push_back(RowOf(*element));
            }
        }
        PostMainListChange(MainListChange::RowsAdded(0, rows));
    }
    MarkQueueDirty();
    return true;
}

}  // namespace zl
