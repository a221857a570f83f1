/*
 * Receives application-level events and turns them into calls on the window, list and queue
 * services. InstallApplicationEventHub registers ApplicationEventHub on the main event target,
 * which picks a handler by class and kind and returns eventNotHandledErr for what no branch takes.
 * Server transfer events share gServerTransfers: a start stores the entry that the finish with the
 * same ID looks up and erases, and the activity window's rows follow while it is open. Receive
 * progress merely marks a UUID in gChangedReceivedFiles, which ListRefreshTimer later turns into a
 * row change. Spider events put found links into the queue and then settle the add-files window
 * named in the event.
 */
#include "core/event_hub.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/application_commands.h"
#include "core/cocoa_bridge.h"
#include "core/containers.h"
#include "core/event_loop.h"
#include "core/growl_notices.h"
#include "core/host_tables.h"
#include "core/log.h"
#include "core/main_list_changes.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "events/application_events.h"
#include "events/link_spider_events.h"
#include "events/server_transfer_events.h"
#include "platform/net/url.h"
#include "platform/runtime/main_thread.h"
#include "platform/strings/localized_strings.h"

namespace zl {

// HandleTransferStarted puts entries in and EndServerTransfer takes them out, so the map relies on
// one finish event for each start.
std::map<std::uint32_t, ServerTransfer> gServerTransfers;

namespace {

// A new kind needs an entry here as well as a branch in ApplicationEventHub, because the installed
// handler gets only the types it was registered for. A listed kind that no branch matches ends in
// eventNotHandledErr.
const std::vector<EventTypeSpec> kHubEventTypes = {
    {FourCC("cmds"), 1},
    {FourCC("cmds"), 2},
    {FourCC("appl"), 20},
    {FourCC("serv"), 4},
    {kEventClassZeph, 1},
    {kEventClassZeph, 3},
    {kEventClassZeph, kEventZephRevealDownload},
    {kEventClassZeph, 0x400},
    {kEventClassZeph, 0x404},
    {kEventClassZeph, 0x402},
    {kEventClassZeph, kEventZephLogText},
    {kEventClassServerTransfer, kServerSendStarted},
    {kEventClassServerTransfer, kServerSendFinished},
    {kEventClassServerTransfer, kServerReceiveStarted},
    {kEventClassServerTransfer, kServerReceiveFinished},
    {kEventClassServerTransfer, kServerReceiveProgress},
    {kEventClassLinkSpider, kLinkSpiderEventFinished},
    {kEventClassLinkSpider, kLinkSpiderEventLinksFound},
    {kEventClassCertificates, kEventCertificatesChanged},
    {kEventClassServerSpeed, 1},
};

// The smoothed send speed lives here, not in the window's own record; a window that opens
// again starts from nothing.
std::int32_t gSmoothedSendSpeed = 0;

// A string parameter that cannot be read comes back empty, so callers need no error path but
// cannot tell a missing text from an empty one.
std::string Text(const Event& event, FourCharCode name) {
    return event.FindParameterValue<std::string>(name).value_or(std::string());
}

// The text is the message, never a format.
OSStatus HandleLogText(Event& event) {
    std::string text;
    if (event.GetParameter(kEventParamDirectObject, text) != noErr) {
        return eventNotHandledErr;
    }
    AddLogMessage(false, text);
    return noErr;
}

// Serves both directions. A send may open the window and posts a notice, a receive begins a
// received-file entry instead, and both end up in gServerTransfers.
void HandleTransferStarted(const Event& event) {
    ServerActivityWindow& activity = Service<ServerActivityWindow>();
    const bool sending = event.Kind() == kServerSendStarted;
    // The window is opened first so that the check at the end finds it open and adds this
    // transfer's row.
    if (sending && GetDefaultsBool("show activity on start")) {
        activity.ShowServerActivityWindow();
    }
    ServerTransfer transfer{Text(event, kServerTransferParamFileName),
                            Text(event, kServerTransferParamUserName),
                            Text(event, kServerTransferParamAddress)};
    const std::uint32_t id =
        event.FindParameterValue<std::uint32_t>(kServerTransferParamTransferID).value_or(0);
    if (!sending) {
        // Without a file parameter no received-file entry is begun, but the transfer is still
        // recorded below.
        if (const auto file = event.FindParameterValue<std::string>(kServerTransferParamFile)) {
            ReceivedFiles::ReceivedFileStart start;
            start.file = *file;
            start.fileName = transfer.file;
            start.user = transfer.user;
            start.address = transfer.ip;
            start.uuid = Text(event, kServerTransferParamUUID);
            start.dataForkSize =
                event.FindParameterValue<std::int64_t>(kServerTransferParamDataForkSize)
                    .value_or(0);
            start.totalSize =
                event.FindParameterValue<std::int64_t>(kServerTransferParamSize).value_or(0);
            start.cancelSource =
                event.FindParameterValue<std::shared_ptr<void>>(kServerTransferParamCancel)
                    .value_or(nullptr);
            Service<ReceivedFiles>().BeginReceivedFile(start);
        }
    } else {
        PostGrowlNotice(kNoticeRemoteStarted, "File serving started",
                        FillObjectPlaceholders("%@ being sent to %@@%@",
                                               {transfer.file, transfer.user, transfer.ip}));
    }
    // The move takes the strings out of transfer, so every use of them has to stand above. The
    // entry is stored before the row is added because the row is given only the ID. An entry
    // already under the same ID is replaced.
    gServerTransfers.insert_or_assign(id, std::move(transfer));
    if (activity.IsServerActivityWindowOpen()) {
        activity.AddServerActivityRow(id);
    }
}

void EndServerTransfer(const Event& event, bool notice) {
    const std::uint32_t id =
        event.FindParameterValue<std::uint32_t>(kServerTransferParamTransferID).value_or(0);
    // An unknown ID ends here, so a second finish event for one transfer posts no second notice
    // and removes no row.
    const auto found = gServerTransfers.find(id);
    if (found == gServerTransfers.end()) {
        return;
    }
    // The notice reads its strings through a reference into the map, so it must be posted before
    // the erase at the end.
    if (notice) {
        const ServerTransfer& transfer = found->second;
        PostGrowlNotice(kNoticeRemoteFinished, "File serving finished",
                        FillObjectPlaceholders("%@  sent to %@@%@",
                                               {transfer.file, transfer.user, transfer.ip}));
    }
    ServerActivityWindow& activity = Service<ServerActivityWindow>();
    // The row goes before the entry, the reverse of the start, so that no row is left with an ID
    // the map no longer holds.
    if (activity.IsServerActivityWindowOpen()) {
        activity.RemoveServerActivityRow(id);
    }
    gServerTransfers.erase(found);
}

// The cancel source is dropped whether or not the event names a file, while the entry is completed
// only with one. The transfer then ends without a notice, since that notice speaks of a file sent.
void HandleReceiveFinished(const Event& event) {
    ReceivedFiles& received = Service<ReceivedFiles>();
    const std::string uuid = Text(event, kServerTransferParamUUID);
    received.ClearReceivedFileCancelSource(uuid);
    if (const auto file = event.FindParameterValue<std::string>(kServerTransferParamFile)) {
        received.CompleteReceivedFile(*file, Text(event, kServerTransferParamSenderName),
                                      Text(event, kServerTransferParamSenderHost), uuid);
    }
    EndServerTransfer(event, false);
}

void HandleReceiveProgress(const Event& event) {
    // The total is required, but a missing speed is passed on as an empty optional and does not
    // stop the update.
    const auto total = event.FindParameterValue<std::int64_t>(kServerTransferParamTotal);
    if (!total) {
        return;
    }
    const std::string uuid = Text(event, kServerTransferParamUUID);
    if (Service<ReceivedFiles>().SetReceivedFileProgress(
            uuid, *total, event.FindParameterValue<double>(kServerTransferParamSpeed))) {
        // The set holds one mark per UUID however many progress events arrive between two
        // refreshes.
        gChangedReceivedFiles.insert(uuid);
    }
}

// Builds one queue entry per link that parses. The count in the status line is taken from the raw
// list, so it can be higher than the number of rows added.
void HandleLinksFound(const Event& event) {
    const auto window = WindowOfEvent(event);
    const LinkList links = LinksOfEvent(event);
    const auto sizes = SizesOfEvent(event);
    const std::string page = Text(event, kLinkSpiderParamPageURL);
    const std::optional<FileRef> destination = FolderOfEvent(event);
    Service<AddFilesWindow>().AppendAddFilesStatus(
        window, "URL: " + page + " " + std::to_string(links.size()) + " links found\n");

    std::vector<std::uintptr_t> rows;
    for (const std::string& text : links) {
        const auto url = Url::Parse(text);
        if (!url) {
            continue;
        }
        QueueView::FoundLink link;
        link.url = url->Text();
        link.referer = page;
        link.connections =
            event.FindParameterValue<std::int32_t>(kLinkSpiderParamConnections).value_or(0);
        link.destination = destination;
        // Login data moves out of the URL only when both user and password are present. A URL with
        // a user alone keeps it in its text.
        if (!url->User().empty() && !url->Password().empty()) {
            const auto bare = CopyURLWithoutUserInfo(*url);
            // A link whose bare URL cannot be made is skipped, so it is not queued with the
            // password still in its URL.
            if (!bare) {
                continue;
            }
            link.url = *bare;
            link.user = std::string(url->User());
            link.password = std::string(url->Password());
        }
        if (sizes) {
            // The lookup uses the link text as it arrived, not link.url, which may differ after
            // parsing or after the login data was taken out.
            if (const auto size = sizes->find(text); size != sizes->end()) {
                link.size = size->second;
            }
        }
        if (const auto row = Service<QueueView>().AddFoundLink(link)) {
            rows.push_back(*row);
        }
    }
    // The row change is posted only while the downloads container is shown, and rows is moved away
    // by it, so nothing below may read the vector. The count change is posted in either case, even
    // when no link was added.
    if (Service<QueueView>().IsContainerShown(kMyDownloadsContainer) && !rows.empty()) {
        PostMainListChange(MainListChange::RowsAdded(0, std::move(rows)));
    }
    PostMainListChange(MainListChange::CountChanged());
}

void HandleSpiderJobFinished(const Event& event) {
    AddFilesWindow& addFiles = Service<AddFilesWindow>();
    const auto window = WindowOfEvent(event);
    // Clean-up comes before the result is examined, so it also happens when the window stays open
    // with an error.
    addFiles.CleanUpAddFilesJob(window);
    const std::int32_t result =
        event.FindParameterValue<std::int32_t>(kLinkSpiderParamResult).value_or(0);
    // A missing result reads as 0 and therefore closes the window like a 200.
    if (result == 200 || result == 0) {
        addFiles.CloseAddFilesWindow(window);
    } else if (const std::string text = SpiderResultAlertText(result); !text.empty()) {
        // The status log keeps what the alert says once the alert is gone.
        addFiles.AppendAddFilesStatus(window, LocalizedString(text) + "\n");
        addFiles.ShowAddFilesAlert(window, text);
    } else if (result == kLinkSpiderNothingFound) {
        // SpiderResultAlertText returns an empty text for this result, which is how control gets
        // here: the log gains a line and no alert is shown.
        addFiles.AppendAddFilesStatus(window, LocalizedString("No links were found.") + "\n");
    }
    // The window reference the event handed over goes with the event.
}

void HandleServerSpeed(const Event& event) {
    ServerActivityWindow& activity = Service<ServerActivityWindow>();
    if (!activity.IsServerActivityWindowOpen()) {
        // Closing the window does not itself touch the average; the first speed event that finds
        // the window closed clears it.
        gSmoothedSendSpeed = 0;
        return;
    }
    const std::int32_t bytes =
        event.FindParameterValue<std::int32_t>(kEventParamDirectObject).value_or(0);
    gSmoothedSendSpeed = SmoothServerSendSpeed(bytes, gSmoothedSendSpeed);
    char text[64];
    // An average of 1750 bytes reads "1.7 k/s". The largest 32-bit value gives "2097152.0 k/s",
    // well within the buffer.
    std::snprintf(text, sizeof text, "%.1f k/s", gSmoothedSendSpeed / 1024.0);
    activity.SetServerActivitySpeedText(text);
}

void HandleRevealDownload(const Event& event) {
    Service<QueueView>().ClearRevealPending();
    Service<SourceList>().SelectSourceListRow(kMyDownloadsContainer);
    const auto uid = event.FindParameterValue<std::uint32_t>(kEventParamRevealUID);
    // With no UID, or a UID that has no row, the downloads container stays selected and nothing is
    // revealed.
    if (const auto row = uid ? Service<QueueView>().RowOfDownload(*uid) : std::nullopt) {
        Service<MainList>().RevealMainListRow(*row);
    }
}

// A matched kind returns noErr even if its handler found nothing to do, such as a finish event
// with an unknown ID.
OSStatus HandleServerTransfer(const Event& event) {
    switch (event.Kind()) {
        case kServerSendStarted:
        case kServerReceiveStarted:
            HandleTransferStarted(event);
            return noErr;
        case kServerSendFinished:
            EndServerTransfer(event, true);
            return noErr;
        case kServerReceiveFinished:
            HandleReceiveFinished(event);
            return noErr;
        case kServerReceiveProgress:
            HandleReceiveProgress(event);
            return noErr;
        default:
            return eventNotHandledErr;
    }
}

OSStatus HandleCommand(const Event& event) {
    std::uint32_t command = 0;
    if (event.GetParameter(kEventParamDirectObject, command) != noErr) {
        return eventNotHandledErr;
    }
    // Kind 1 carries the command out. The other registered kind, 2, only brings the command's
    // status up to date.
    return event.Kind() == 1 ? ProcessApplicationCommand(command)
                             : UpdateApplicationCommandStatus(command);
}

// The Dock menu goes back in the event; the asker owns it.
OSStatus HandleDockMenuRequest(Event& event) {
    // The menu travels as std::shared_ptr<void>, so the asker has to fetch it with that type and
    // cast it back to CommandMenu.
    event.SetParameter(kEventParamMenuRef, kEventParamMenuRef,
                       std::shared_ptr<void>(std::make_shared<CommandMenu>(BuildDockMenu())));
    return noErr;
}

OSStatus HandleService(const Event& event) {
    return PerformService(Text(event, kEventParamServiceMessageName),
                          Text(event, kEventParamScrapRef));
}

}  // namespace

// Three quarters of the new value and one quarter of the old, with the fraction cut off. From 0, a
// steady 1000 bytes gives 750, then 937, then 984. The weights add up to 1, so the result stays
// within the range of its two inputs.
std::int32_t SmoothServerSendSpeed(std::int32_t bytesThisSecond, std::int32_t previous) {
    return static_cast<std::int32_t>(0.75 * bytesThisSecond + 0.25 * previous);
}

// The text is also the key HandleSpiderJobFinished gives to LocalizedString, so rewording it here
// changes the key that is looked up.
std::string SpiderResultAlertText(std::int32_t result) {
    switch (result) {
        case 0:
        case kLinkSpiderNothingFound:
        case 200:
            return {};
        case 404:
            return "An error of type 404 occured: the file could not be found.";
        case 403:
            return "An error of type 403 occured: access forbidden.";
        case 530:
            return "An error of type 530 occured: authentication failed.";
        // The number itself goes into the text: 500 gives "An error of type 500 occured."
        default:
            return "An error of type " + std::to_string(result) + " occured.";
    }
}

// Most branches test class and kind together because kind numbers repeat: 1 is registered for
// commands, for kEventClassZeph and for the server speed. Commands and server transfers are tested
// by class alone, as their handlers look at the kind themselves.
OSStatus ApplicationEventHub(HandlerCall& /*call*/, Event& event) {
    const FourCharCode eventClass = event.Class();
    const std::uint32_t kind = event.Kind();
    if (eventClass == FourCC("cmds")) {
        return HandleCommand(event);
    }
    if (eventClass == kEventClassApplication && kind == kEventAppGetDockTileMenu) {
        return HandleDockMenuRequest(event);
    }
    if (eventClass == kEventClassService && kind == kEventServicePerform) {
        return HandleService(event);
    }
    if (eventClass == kEventClassZeph && kind == kEventZephLogText) {
        return HandleLogText(event);
    }
    if (eventClass == kEventClassZeph && kind == kEventZephRevealDownload) {
        HandleRevealDownload(event);
        return noErr;
    }
    if (eventClass == kEventClassCertificates && kind == kEventCertificatesChanged) {
        StoreSavedCertificatesPreference();
        return noErr;
    }
    if (eventClass == kEventClassServerTransfer) {
        return HandleServerTransfer(event);
    }
    if (eventClass == kEventClassLinkSpider && kind == kLinkSpiderEventLinksFound) {
        HandleLinksFound(event);
        return noErr;
    }
    if (eventClass == kEventClassLinkSpider && kind == kLinkSpiderEventFinished) {
        HandleSpiderJobFinished(event);
        return noErr;
    }
    if (eventClass == kEventClassServerSpeed && kind == 1) {
        HandleServerSpeed(event);
        return noErr;
    }
    return eventNotHandledErr;
}

OSStatus InstallApplicationEventHub(EventHandlerRef& out) {
    return InstallEventHandler(MainEventTarget(), kHubEventTypes, ApplicationEventHub, out);
}

}  // namespace zl
