/*
 * Builds the context menu of the main list and carries out the choices that need more than a
 * command. SummarizeSelection folds the selected rows into one summary, and
 * CurrentContextMenuContext gathers what the menu needs from the rest of the program.
 * BuildMainListContextMenu works from these two alone and appends its groups in a fixed order.
 * Submenu items carry their host, file or application as properties, and CarryOutContextMenuChoice
 * reads them back, so the stored and requested types must match exactly. An item without such
 * properties is reported as not handled.
 */
#include "mainwindow/main_list_menu.h"

#include <algorithm>
#include <string>

#include "core/application.h"
#include "core/command_ids.h"
#include "core/containers.h"
#include "core/host_tables.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/sharing.h"
#include "core/services.h"
#include "mainwindow/icon_ids.h"
#include "mainwindow/main_list_rows.h"
#include "mainwindow/sidebar_commands.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/desktop/open_with_application.h"
#include "platform/strings/localized_strings.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "sharing/remote_host_list.h"

namespace zl {
namespace {

// Each constant is a set of status bits. kHoldable is kAnyInactive without 0x20 and kQueueable is
// kAnyInactive without 0x10, so an inactive status can be held, queued or both.
constexpr ElementStatuses kAnyInactive = ElementStatuses::FromBits(0x1F0);
constexpr ElementStatuses kHoldable = ElementStatuses::FromBits(0x1D0);
constexpr ElementStatuses kQueueable = ElementStatuses::FromBits(0x1E0);

// Folds one download into the summary. Flags once set stay set and counts only grow, so the order
// of the rows matters just for which file is taken.
void AddElement(DownloadQueueElement& element, ContextMenuSelection& out) {
    ++out.elementCount;
    out.localElement = out.localElement || element.hostID == 0;
    out.statuses |= element.status;
    out.partialElement =
        out.partialElement || (element.progress > 0 && element.status != ElementStatus::kFinished);
    // Sensitive downloads are counted rather than flagged, because the menu later compares the
    // count with the number of downloads.
    if (!element.mirrors.empty() && ContainsSensitiveURL(element.mirrors)) {
        ++out.sensitiveCount;
    }
    if (element.flags.Has(ElementFlag::kPeerAllowsFetch)) {
        ++out.directTransferCount;
    }
    // The first download sets the common priority and a different one clears it for good, since an
    // empty optional is unequal to every priority. Low, low, high ends with no common priority and
    // mixedPriorities set.
    if (out.elementCount == 1) {
        out.commonPriority = element.priority;
    } else if (out.commonPriority != element.priority) {
        out.commonPriority.reset();
        out.mixedPriorities = true;
    }
    if (element.completeFile) {
        ++out.finishedFileCount;
        // The first file found is kept and later aliases are not resolved. The count above rises
        // even if the alias leads nowhere.
        if (!out.file) {
            if (const std::filesystem::path* file = ResolveItemAlias(element)) {
                out.file = *file;
            }
        }
    }
}

void AddRow(const MainListRow& row, ContextMenuSelection& out) {
    SharingRows& sharing = Service<SharingRows>();
    switch (row.kind) {
        case RowKind::kElement:
            if (row.element) {
                AddElement(*row.element, out);
            }
            break;
        case RowKind::kReceivedFile: {
            out.receivedFile = true;
            // The state comes from the sharing service by the row's key, not from the row's own
            // record.
            const auto status = sharing.ReceivedRowStatus(row.key);
            if (status == ReceivedFileStatus::kReceiving) {
                out.receiving = true;
            } else {
                out.otherReceivedFile = true;
            }
            // A file still incomplete is not offered, so such a row gets no reveal or open items
            // from here.
            if (!out.file && status == ReceivedFileStatus::kComplete) {
                if (const auto file = sharing.ReceivedRowFile(row.key)) {
                    out.file = *file;
                }
            }
            break;
        }
        case RowKind::kFavourite:
            if (row.favourite) {
                // The condition picks which of the two flags is set. A selection with both kinds
                // of favourite sets both, and the menu then offers Connect and Disconnect.
                out.favourite = true;
                (row.favourite->connected ? out.connectedFavourite : out.unconnectedFavourite) =
                    true;
            }
            break;
        case RowKind::kHost:
        case RowKind::kRendezvous:
            // A computer that is not connected adds nothing but its place in the row count.
            if (const auto host = ConnectedHostOfRow(row)) {
                out.host = true;
                out.hostWithFavouriteName = out.hostWithFavouriteName || host->favouriteName;
            }
            break;
        case RowKind::kUpload:
            if (const auto& upload = row.upload) {
                ++out.uploadCount;
                out.uploadStates |= upload->state;
                // Partial means strictly between nothing and everything: 0 of 100 and 100 of 100
                // bytes are not partial, 40 of 100 is.
                out.partialUpload =
                    out.partialUpload ||
                    (upload->bytesTransferred > 0 && upload->bytesTransferred < upload->fileSize);
                if (!out.file && upload->file) {
                    out.file = *upload->file;
                }
            }
            break;
        // Folders, filters and days have no items of their own in this menu.
        default:
            break;
    }
}

// The menu as the list builds it: titles through the string table, separators that condense.
class MenuWriter {
  public:
    explicit MenuWriter(gui::Menu& menu) : menu_(menu) {}
    // Hands back the new item so the caller can add a submenu, properties or the Option flag to
    // it.
    gui::MenuItem& Item(const char* title, FourCharCode command = 0) {
        return menu_.AppendItem(LocalizedString(title), command);
    }
    void Separator() { AppendMenuSeparator(menu_); }
    gui::Menu& Menu() { return menu_; }

  private:
    gui::Menu& menu_;
};

// Each alternate directly follows the plain item it replaces while Option is held, so nothing may
// be put between the two.
void AddShiftGroup(MenuWriter& menu) {
    menu.Item("Shift up", kShiftUpCommand);
    menu.Item("Shift up 5", kShiftUpFiveCommand).optionAlternate = true;
    menu.Item("Shift down", kShiftDownCommand);
    menu.Item("Shift down", kShiftDownFiveCommand).optionAlternate = true;
}

void AddRevealAndOpen(MenuWriter& menu, const ContextMenuSelection& selection,
                      const ContextMenuContext& context) {
    menu.Item("Reveal in Finder", kRevealCommand);
    // Open With needs both a file and a builder. Without them, or when the builder finds no
    // application, Reveal in Finder stands alone.
    if (selection.file && context.buildOpenWith) {
        auto applications = std::make_shared<gui::Menu>(std::string(), kOpenWithMenuID);
        context.buildOpenWith(*selection.file, *applications);
        if (applications->ItemCount() > 0) {
            // Menu items count from 1. Each application item gets the file here; the application
            // itself must come from the builder, as a string under kMenuItemURLProperty.
            for (int i = 1; i <= applications->ItemCount(); ++i) {
                applications->Item(i)->properties[{kAppCreator, kMenuItemFileProperty}] =
                    *selection.file;
            }
            gui::MenuItem& openWith = menu.Item("Open With", kOpenWithCommand);
            openWith.submenu = std::move(applications);
            // The parent holds the file as a path. CarryOutContextMenuChoice asks for a string
            // under this tag, so the parent itself never counts as an application.
            openWith.properties[{kAppCreator, kMenuItemURLProperty}] = *selection.file;
        }
    }
    menu.Separator();
}

void AddUploadStart(MenuWriter& menu, const ContextMenuSelection& selection) {
    // No states at all means that no upload is selected.
    if (selection.uploadStates.IsEmpty()) {
        return;
    }
    // True when at least one upload is in another state than uploading. A mixed selection
    // therefore gets both a start and a stop item.
    if (!selection.uploadStates.Without(UploadState::kUploading).IsEmpty()) {
        // The wording follows the first match: a half-sent upload beside a finished one reads
        // "Resume Upload". The command is the same for all three titles.
        menu.Item(selection.partialUpload                                 ? "Resume Upload"
                  : selection.uploadStates.HasAny(UploadState::kFinished) ? "Send Again"
                                                                          : "Start Upload",
                  kStartCommand);
    }
    if (selection.uploadStates.HasAny(UploadState::kUploading)) {
        menu.Item("Stop Upload", kStopCommand);
    }
    menu.Separator();
}

void AddDownloadStart(MenuWriter& menu, const ContextMenuSelection& selection) {
    // Works as for uploads: one start command under three titles, with resuming named before
    // downloading again. Active and inactive downloads together get both groups.
    if (selection.statuses.HasAny(kAnyInactive)) {
        menu.Item(selection.partialElement                              ? "Resume Download"
                  : selection.statuses.HasAny(ElementStatus::kFinished) ? "Download Again"
                                                                        : "Start Download",
                  kStartCommand);
        menu.Separator();
    }
    if (selection.statuses.HasAny(kActiveStatuses)) {
        menu.Item("Stop Download", kStopCommand);
        menu.Separator();
    }
}

void AddSendTo(MenuWriter& menu, const ContextMenuSelection& selection,
               const ContextMenuContext& context) {
    // Sending needs a file to send: uploads qualify by themselves, downloads need a local one in
    // the selection and a finished file.
    if (!(selection.localElement && selection.finishedFileCount > 0) &&
        selection.uploadCount == 0) {
        return;
    }
    auto hosts = std::make_shared<gui::Menu>(std::string(), kSendToMenuID);
    for (const SendToHost& host : context.hosts) {
        gui::MenuItem& item = hosts->AppendItem(host.title);
        item.icon = host.icon;
        // The item shares ownership of the host, so the record outlives the open menu. The stored
        // type is the one CarryOutContextMenuChoice asks for.
        item.properties[{kAppCreator, kMenuItemHostProperty}] = host.host;
    }
    // With no hosts "Other..." is the first entry and needs no line above it.
    if (!context.hosts.empty()) {
        hosts->AppendSeparatorItem();
    }
    // This entry is known by its property alone; it has no command of its own.
    hosts->AppendItem("Other...").properties[{kAppCreator, kMenuItemOtherProperty}] = true;
    menu.Separator();
    menu.Item("Send To", kSendToCommand).submenu = std::move(hosts);
    menu.Separator();
}

void AddUploadEditing(MenuWriter& menu, const ContextMenuSelection& selection) {
    // Left out when there are no uploads or all of them are running; one that is not running
    // brings in the whole group.
    if (selection.uploadStates.Without(UploadState::kUploading).IsEmpty()) {
        return;
    }
    menu.Item("Edit Upload...", kEditCommand);
    menu.Item("Hold Upload", kHoldCommand);
    menu.Item("Queue Upload", kQueueCommand);
    menu.Item("Remove Upload", kRemoveCommand);
    menu.Separator();
    AddShiftGroup(menu);
    menu.Separator();
}

void AddPriority(MenuWriter& menu, const ContextMenuSelection& selection) {
    if (!selection.localElement) {
        return;
    }
    auto priorities = std::make_shared<gui::Menu>(std::string(), kPriorityMenuID);
    // The three references are used after further items have been appended, so the menu must not
    // move its earlier items when it grows.
    gui::MenuItem& low = priorities->AppendItem(LocalizedString("Low"), kLowPriorityCommand);
    gui::MenuItem& normal =
        priorities->AppendItem(LocalizedString("Normal"), kNormalPriorityCommand);
    gui::MenuItem& high = priorities->AppendItem(LocalizedString("High"), kHighPriorityCommand);
    // With mixed priorities none of the three is ticked.
    if (selection.commonPriority) {
        low.checked = *selection.commonPriority == kPriorityLow;
        normal.checked = *selection.commonPriority == kPriorityNormal;
        high.checked = *selection.commonPriority == kPriorityHigh;
    }
    menu.Item("Priority").submenu = std::move(priorities);
    menu.Separator();
}

void AddFavourites(MenuWriter& menu, const ContextMenuSelection& selection) {
    if (selection.unconnectedFavourite) {
        menu.Item("Connect", kConnectFavouriteCommand);
    }
    if (selection.connectedFavourite) {
        menu.Item("Disconnect", kDisconnectFavouriteCommand);
    }
    menu.Separator();
    menu.Item("Edit...", kEditFavouriteCommand);
    // The group ends with an item and not a separator, which matters because the caller returns
    // right after it.
    menu.Separator();
    menu.Item("Remove", kRemoveCommand);
}

void AddHosts(MenuWriter& menu, const ContextMenuSelection& selection) {
    if (!selection.host) {
        return;
    }
    menu.Item("Refresh", kRefreshCommand);
    menu.Item("Disconnect", kDisconnectHostCommand);
    // One selected computer that already has a favourite's name hides this item for the whole
    // selection.
    if (!selection.hostWithFavouriteName) {
        menu.Item("Add to My Servers", kAddToMyServersCommand);
    }
}

void AddDownloadEditing(MenuWriter& menu, const ContextMenuSelection& selection,
                        const ContextMenuContext& context) {
    // Editing is for local downloads, while the hold and queue items below also appear for remote
    // ones.
    if (selection.localElement && selection.statuses.HasAny(kAnyInactive)) {
        menu.Item("Edit Download...", kEditCommand);
    }
    if (selection.statuses.HasAny(kHoldable)) {
        menu.Item("Hold Download", kHoldCommand);
    }
    if (selection.statuses.HasAny(kQueueable)) {
        menu.Item("Queue Download", kQueueCommand);
    }
    if (selection.localElement) {
        // Shifting needs a second queued download to trade places with.
        if (selection.statuses.HasAny(ElementStatus::kQueued) && context.queuedCount > 1) {
            AddShiftGroup(menu);
            menu.Separator();
        }
        // Removal is not offered while the My Filters container is shown.
        if (selection.statuses.HasAny(kAnyInactive) && !context.myFiltersShown) {
            menu.Item("Remove Download", kRemoveCommand);
        }
    }
    menu.Separator();
    if (selection.localElement || selection.uploadCount > 0) {
        menu.Item("View Transfer Details...", kViewDetailsCommand);
    }
    // The title follows the number of downloads; the command is the same.
    if (selection.elementCount == 1) {
        menu.Item("Copy URL To Clipboard", kCopyURLCommand);
    } else if (selection.elementCount > 1) {
        menu.Item("Copy URLs To Clipboard", kCopyURLCommand);
    }
    if (selection.elementCount > 0) {
        // Both items can appear: with 1 of 3 downloads sensitive the user may add or remove, with
        // 3 of 3 only remove, with none only add.
        if (selection.sensitiveCount > 0) {
            menu.Item("Remove From Sensitive Servers", kRemoveSensitiveCommand);
        }
        if (selection.sensitiveCount < selection.elementCount) {
            menu.Item("Add to Sensitive Servers", kAddSensitiveCommand);
        }
    }
    menu.Separator();
    if (selection.directTransferCount > 0) {
        menu.Item("Direct Transfer", kDirectTransferCommand);
    }
    menu.Separator();
}

void RemoveTrailingMenuSeparator(gui::Menu& menu) {
    // Items count from 1, so the count is also the last item's index. For an empty menu that is 0,
    // and the null test below covers it.
    const gui::MenuItem* last = menu.Item(menu.ItemCount());
    if (last && last->separator) {
        menu.RemoveItem(menu.ItemCount());
    }
}

template <typename T>
const T* PropertyOf(const gui::MenuItem& item, FourCharCode tag) {
    const auto found = item.properties.find({kAppCreator, tag});
    // The pointer form of any_cast gives null for a value of another type instead of throwing. A
    // missing tag and a wrong type therefore look the same to the caller.
    return found == item.properties.end() ? nullptr : std::any_cast<T>(&found->second);
}

// The file a row offers for sending: a finished download's, an upload's and, when asked, a
// received file's.
std::optional<std::filesystem::path> SendableFileOfRow(gui::ItemID item, bool receivedFiles) {
    const MainListRow row = ClassifyRow(item);
    SharingRows& sharing = Service<SharingRows>();
    if (row.kind == RowKind::kElement && row.element && row.element->completeFile) {
        if (const std::filesystem::path* file = ResolveItemAlias(*row.element)) {
            return *file;
        }
    } else if (row.kind == RowKind::kUpload) {
        return row.upload->file;
    } else if (row.kind == RowKind::kReceivedFile && receivedFiles) {
        if (const auto file = sharing.ReceivedRowFile(row.key)) {
            return std::filesystem::path(*file);
        }
    }
    return std::nullopt;
}

void SendRowsToHost(const Host& host, const std::vector<gui::ItemID>& rows) {
    for (const gui::ItemID item : rows) {
        // Received files are left out here, unlike in SendableFilesOfRows. Rows without a file are
        // passed over and the rest are still sent.
        const auto file = SendableFileOfRow(item, false);
        // The target is looked up again for each file: the host may have gone in between.
        if (const auto target = file ? UploadTargetForHost(host, *file) : std::nullopt) {
            Service<UploadCommands>().CreateUpload(*target);
        }
    }
}

}  // namespace

// Every row counts towards rowCount, even one that adds nothing else. An empty list gives a
// default summary, and the menu then has no more than View Options.
ContextMenuSelection SummarizeSelection(const std::vector<gui::ItemID>& rows) {
    ContextMenuSelection selection;
    selection.rowCount = static_cast<int>(rows.size());
    for (const gui::ItemID item : rows) {
        AddRow(ClassifyRow(item), selection);
    }
    return selection;
}

std::vector<SendToHost> CollectSendToHosts() {
    std::vector<SendToHost> hosts;
    for (std::size_t i = 0; i < CountHosts(); ++i) {
        std::shared_ptr<const Host> host = GetHostAtIndex(i);
        // An index that no longer has a host is passed over rather than ending the list.
        if (!host) {
            continue;
        }
        // Rendezvous hosts are listed under their own name with no further lookup. Others are
        // listed only while a connected record exists for them, and take their title from it.
        if (host->isRendezVous) {
            hosts.push_back({host->rendezvousName.value_or(""), kRendezvousIcon, host});
            continue;
        }
        if (const auto record = FindConnectedHost(host->hostID)) {
            hosts.push_back({DisplayNameOf(*record), kRemoteIcon, host});
        }
    }
    return hosts;
}

void BuildMainListContextMenu(const ContextMenuSelection& selection,
                              const ContextMenuContext& context, gui::Menu& menu) {
    menu.SetID(kContextMenuID);
    MenuWriter out(menu);
    // Reveal and Open With act on one file, so they need exactly one selected row.
    const bool single = selection.rowCount == 1;
    // Remembers that the received-file part has already added Reveal, so the test further down
    // does not add it again.
    bool revealAdded = false;
    if (selection.receivedFile) {
        // Both parts apply when some of the selected files are still arriving and others are not.
        if (selection.receiving) {
            out.Item("Stop Incoming Transfer", kStopCommand);
            out.Separator();
        }
        if (selection.otherReceivedFile) {
            out.Item("Remove Received File", kRemoveCommand);
            out.Separator();
        }
        out.Item("Connect to Host", kConnectToHostCommand);
        if (single && selection.file) {
            AddRevealAndOpen(out, selection, context);
            revealAdded = true;
        }
    }
    if (selection.rowCount > 0) {
        AddUploadStart(out, selection);
        AddDownloadStart(out, selection);
        AddSendTo(out, selection, context);
        // A local download without a resolved file still gets Reveal in Finder, but no Open With.
        if (!revealAdded && single && (selection.file || selection.localElement)) {
            AddRevealAndOpen(out, selection, context);
        }
        AddUploadEditing(out, selection);
        AddPriority(out, selection);
        if (selection.favourite) {
            AddFavourites(out, selection);
            // Favourites skip everything below, View Options included. The separator clean-up can
            // be skipped too, as the menu already ends with the Remove item.
            return;
        }
        AddHosts(out, selection);
        AddDownloadEditing(out, selection, context);
    }
    if (context.currentContainer != kMyServersContainer) {
        out.Item("View Options...", kViewOptionsCommand);
    }
    // The groups above end with separators, so in My Servers, where View Options does not follow,
    // one could be left at the bottom.
    RemoveTrailingMenuSeparator(menu);
}

// Takes the values as they stand at the call, so it should be called afresh for each menu that
// opens.
ContextMenuContext CurrentContextMenuContext() {
    ContextMenuContext context;
    context.currentContainer = gCurrentContainer;
    context.myFiltersShown = IsContainerShown(kMyFiltersContainer);
    context.queuedCount = gQueuedCount;
    context.hosts = CollectSendToHosts();
    // The builder is handed over as a function, so it runs only if the selection has a file to
    // open.
    context.buildOpenWith = BuildOpenWithMenu;
    return context;
}

// Tries the host first, then "Other...", then an application. True means the choice was dealt
// with, even when nothing could be sent; false leaves the item's command to the caller.
bool CarryOutContextMenuChoice(const gui::MenuItem& item,
                               const std::vector<gui::ItemID>& selectedRows) {
    if (const auto* host = PropertyOf<std::shared_ptr<const Host>>(item, kMenuItemHostProperty)) {
        if (*host) {
            SendRowsToHost(**host, selectedRows);
        }
        return true;
    }
    if (PropertyOf<bool>(item, kMenuItemOtherProperty)) {
        const std::vector<std::filesystem::path> files = SendableFilesOfRows(selectedRows);
        // With no file to send no window opens, yet the choice still counts as handled.
        if (!files.empty()) {
            Service<CocoaCommandWindows>().ShowSendFileWindow(files);
        }
        return true;
    }
    const auto* application = PropertyOf<std::string>(item, kMenuItemURLProperty);
    const auto* file = PropertyOf<std::filesystem::path>(item, kMenuItemFileProperty);
    // Both properties are needed; an item with just one of them falls through to false.
    if (application && file) {
        OpenFileWithApplication(*application, *file);
        return true;
    }
    return false;
}

// Keeps the order of the rows and leaves out those without a file, so the result may be shorter
// than the input or empty. Received files are included.
std::vector<std::filesystem::path> SendableFilesOfRows(const std::vector<gui::ItemID>& rows) {
    std::vector<std::filesystem::path> files;
    for (const gui::ItemID item : rows) {
        if (auto file = SendableFileOfRow(item, true)) {
            files.push_back(std::move(*file));
        }
    }
    return files;
}

bool AnySendableFile(const std::vector<gui::ItemID>& rows) {
    // Asks the same question as SendableFilesOfRows but stops at the first file found. True here
    // means that list would not be empty.
    return std::any_of(rows.begin(), rows.end(),
                       [](gui::ItemID item) { return SendableFileOfRow(item, true).has_value(); });
}

}  // namespace zl
