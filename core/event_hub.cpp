#include "core/event_hub.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cocoa_bridge.h"
#include "core/containers.h"
#include "core/event_loop.h"
#include "core/growl_notices.h"
#include "core/host_tables.h"
#include "core/log.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "platform/net/url.h"
#include "platform/runtime/main_thread.h"
#include "queue/link_spider_events.h"

namespace zl {

std::map<std::uint32_t, ServerTransfer> gServerTransfers;

namespace {

constexpr std::uint32_t kRevealDownloadKind = 0x406;
constexpr FourCharCode kParamFileName = FourCC("Fnam");
constexpr FourCharCode kParamUserName = FourCC("Unam");
constexpr FourCharCode kParamAddress = FourCC("IP__");
constexpr FourCharCode kParamTransferID = FourCC("ID__");
constexpr FourCharCode kParamFile = FourCC("File");
constexpr FourCharCode kParamCancel = FourCC("Canc");
constexpr FourCharCode kParamUUID = FourCC("UID ");
constexpr FourCharCode kParamDataForkSize = FourCC("DSiz");
constexpr FourCharCode kParamSize = FourCC("Size");
constexpr FourCharCode kParamSenderName = FourCC("Name");
constexpr FourCharCode kParamSenderHost = FourCC("IP  ");
constexpr FourCharCode kParamSpeed = FourCC("Sped");
constexpr FourCharCode kParamTotal = FourCC("Tot_");
constexpr FourCharCode kParamRevealUID = FourCC("QUid");

const std::vector<EventTypeSpec> kHubEventTypes = {
    {FourCC("cmds"), 1},
    {FourCC("cmds"), 2},
    {FourCC("appl"), 20},
    {FourCC("serv"), 4},
    {kEventClassZeph, 1},
    {kEventClassZeph, 3},
    {kEventClassZeph, kRevealDownloadKind},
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

void HandleTransferStarted(const Event& event) {
    Services& services = GetServices();
    WindowServices& windows = *services.windows;
    const bool sending = event.Kind() == kServerSendStarted;
    if (sending && GetDefaultsBool("show activity on start")) {
        windows.ShowServerActivityWindow();
    }
    ServerTransfer transfer{Text(event, kParamFileName), Text(event, kParamUserName),
                            Text(event, kParamAddress)};
    const std::uint32_t id = event.FindParameterValue<std::uint32_t>(kParamTransferID).value_or(0);
    if (!sending) {
        if (const auto file = event.FindParameterValue<std::string>(kParamFile)) {
            SharingServices::ReceivedFileStart start;
            start.file = *file;
            start.fileName = transfer.file;
            start.user = transfer.user;
            start.address = transfer.ip;
            start.uuid = Text(event, kParamUUID);
            start.dataForkSize =
                event.FindParameterValue<std::int64_t>(kParamDataForkSize).value_or(0);
            start.totalSize = event.FindParameterValue<std::int64_t>(kParamSize).value_or(0);
            start.cancelSource =
                event.FindParameterValue<std::shared_ptr<void>>(kParamCancel).value_or(nullptr);
            services.sharing->BeginReceivedFile(start);
        }
    } else {
        PostGrowlNotice(kNoticeRemoteStarted, "File serving started",
                        FillObjectPlaceholders("%@ being sent to %@@%@",
                                               {transfer.file, transfer.user, transfer.ip}));
    }
    gServerTransfers.insert_or_assign(id, std::move(transfer));
    if (windows.IsServerActivityWindowOpen()) {
        windows.AddServerActivityRow(id);
    }
}

void EndServerTransfer(const Event& event, bool notice) {
    const std::uint32_t id = event.FindParameterValue<std::uint32_t>(kParamTransferID).value_or(0);
    const auto found = gServerTransfers.find(id);
    if (found == gServerTransfers.end()) {
        return;
    }
    if (notice) {
        const ServerTransfer& transfer = found->second;
        PostGrowlNotice(kNoticeRemoteFinished, "File serving finished",
                        FillObjectPlaceholders("%@  sent to %@@%@",
                                               {transfer.file, transfer.user, transfer.ip}));
    }
    WindowServices& windows = *GetServices().windows;
    if (windows.IsServerActivityWindowOpen()) {
        windows.RemoveServerActivityRow(id);
    }
    gServerTransfers.erase(found);
}

void HandleReceiveFinished(const Event& event) {
    SharingServices& sharing = *GetServices().sharing;
    const std::string uuid = Text(event, kParamUUID);
    sharing.ClearReceivedFileCancelSource(uuid);
    if (const auto file = event.FindParameterValue<std::string>(kParamFile)) {
        sharing.CompleteReceivedFile(*file, Text(event, kParamSenderName),
                                     Text(event, kParamSenderHost), uuid);
    }
    EndServerTransfer(event, false);
}

void HandleReceiveProgress(const Event& event) {
    const auto total = event.FindParameterValue<std::int64_t>(kParamTotal);
    if (!total) {
        return;
    }
    const std::string uuid = Text(event, kParamUUID);
    if (GetServices().sharing->SetReceivedFileProgress(
            uuid, *total, event.FindParameterValue<double>(kParamSpeed))) {
        gChangedReceivedFiles.insert(uuid);
    }
}

void HandleLinksFound(const Event& event) {
    Services& services = GetServices();
    const auto window = WindowOfEvent(event);
    const LinkList links = LinksOfEvent(event);
    const auto sizes = SizesOfEvent(event);
    const std::string page = Text(event, kLinkSpiderParamPageURL);
    const std::optional<FileRef> destination = FolderOfEvent(event);
    services.cocoa->AppendAddFilesStatus(
        window, "URL: " + page + " " + std::to_string(links.size()) + " links found\n");

    std::vector<std::uintptr_t> rows;
    for (const std::string& text : links) {
        const auto url = Url::Parse(text);
        if (!url) {
            continue;
        }
        QueueServices::FoundLink link;
        link.url = url->Text();
        link.referer = page;
        link.connections =
            event.FindParameterValue<std::int32_t>(kLinkSpiderParamConnections).value_or(0);
        link.destination = destination;
        if (!url->User().empty() && !url->Password().empty()) {
            const auto bare = CopyURLWithoutUserInfo(*url);
            if (!bare) {
                continue;
            }
            link.url = *bare;
            link.user = std::string(url->User());
            link.password = std::string(url->Password());
        }
        if (sizes) {
            if (const auto size = sizes->find(text); size != sizes->end()) {
                link.size = size->second;
            }
        }
        if (const auto row = services.queue->AddFoundLink(link)) {
            rows.push_back(*row);
        }
    }
    if (services.queue->IsContainerShown(kMyDownloadsContainer) && !rows.empty()) {
        services.windows->AddMainListRows(0, rows);
    }
    services.windows->UpdateItemCount();
}

void HandleSpiderJobFinished(const Event& event) {
    CocoaServices& cocoa = *GetServices().cocoa;
    const auto window = WindowOfEvent(event);
    cocoa.CleanUpAddFilesJob(window);
    const std::int32_t result =
        event.FindParameterValue<std::int32_t>(kLinkSpiderParamResult).value_or(0);
    if (result == 200 || result == 0) {
        cocoa.CloseAddFilesWindow(window);
    } else if (const std::string text = SpiderResultAlertText(result); !text.empty()) {
        cocoa.ShowAddFilesAlert(window, text);
    }
    // The window reference the event handed over goes with the event.
}

void HandleServerSpeed(const Event& event) {
    WindowServices& windows = *GetServices().windows;
    if (!windows.IsServerActivityWindowOpen()) {
        gSmoothedSendSpeed = 0;
        return;
    }
    const std::int32_t bytes =
        event.FindParameterValue<std::int32_t>(kEventParamDirectObject).value_or(0);
    gSmoothedSendSpeed = SmoothServerSendSpeed(bytes, gSmoothedSendSpeed);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f k/s", gSmoothedSendSpeed / 1024.0);
    windows.SetServerActivitySpeedText(text);
}

void HandleRevealDownload(const Event& event) {
    Services& services = GetServices();
    services.queue->ClearRevealPending();
    services.windows->SelectSourceListRow(kMyDownloadsContainer);
    const auto uid = event.FindParameterValue<std::uint32_t>(kParamRevealUID);
    if (const auto row = uid ? services.queue->RowOfDownload(*uid) : std::nullopt) {
        services.windows->RevealMainListRow(*row);
    }
}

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

}  // namespace

std::int32_t SmoothServerSendSpeed(std::int32_t bytesThisSecond, std::int32_t previous) {
    return static_cast<std::int32_t>(0.75 * bytesThisSecond + 0.25 * previous);
}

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
        default:
            return "An error of type " + std::to_string(result) + " occured.";
    }
}

OSStatus ApplicationEventHub(HandlerCall& /*call*/, Event& event) {
    const FourCharCode eventClass = event.Class();
    const std::uint32_t kind = event.Kind();
    if (eventClass == kEventClassZeph && kind == kEventZephLogText) {
        return HandleLogText(event);
    }
    if (eventClass == kEventClassZeph && kind == kRevealDownloadKind) {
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
