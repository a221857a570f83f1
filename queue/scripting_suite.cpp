#include "queue/scripting_suite.h"

#include <cinttypes>
#include <cstdio>
#include <map>

#include "core/cocoa_bridge.h"
#include "core/cookies.h"
#include "core/event_loop.h"
#include "core/file_helpers.h"
#include "core/host_tables.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "queue/add_urls.h"
#include "queue/container_view.h"
#include "queue/folders.h"
#include "queue/queue_operations.h"
#include "queue/scheduler.h"

namespace zl {

namespace {

constexpr FourCharCode kSuite = FourCC("ZeES");
constexpr AEKeyword keyReferer = FourCC("Refe");
constexpr AEKeyword keyCookies = FourCC("Co_k");
constexpr AEKeyword keyFormData = FourCC("Data");
constexpr AEKeyword keyStartQueue = FourCC("Stqu");
constexpr AEKeyword keyAddAsMirrors = FourCC("Sepa");
constexpr AEKeyword keyMirrorTarget = FourCC("Quid");
constexpr AEKeyword keyLocation = FourCC("Loca");

constexpr std::uint32_t kCommandKeyModifier = 0x100;
constexpr double kSameListInterval = 200.0;
constexpr double kRecentlyStartedInterval = 30.0;
constexpr std::int32_t kNotThatStatus = -4;

// The last accepted mirror list of 'AUrl' and when it was accepted.
struct DuplicateGuard {
    std::optional<MirrorList> list;
    double acceptedAt = 0;
};
DuplicateGuard gDuplicateGuard;

DownloadQueueElement* ElementOf(const AppleEvent& event) {
    const auto uid = event.MagnitudeParam(keyDirectObject);
    return uid ? FindElement(*uid) : nullptr;
}

void MarkRowChanged(const DownloadQueueElement& element) {
    gChangedElements.insert(element.uid);
}

bool AnyElementCanTakeMirrors() {
    return CollectItemsWithStatus(kCanTakeMirrors, nullptr, nullptr) > 0;
}

bool CommandKeyHeld() {
    return (Service<ScriptingWindows>().CurrentKeyModifiers() & kCommandKeyModifier) != 0;
}

void OpenAddURLWindow(const MirrorList& mirrors) {
    Service<ScriptingWindows>().BringApplicationToFront();
    Service<AddURLWindow>().ShowAddURLWindow(CopyMirrorListForSaving(mirrors));
}

// The browser plug-in ends some texts with a zero byte, as C strings do; a text ends at its
// first one.
std::optional<std::string> TextUpToZero(std::optional<std::string> text) {
    if (text) {
        text->resize(std::min(text->find('\0'), text->size()));
    }
    return text;
}

bool RefererIsDeveloperDownloadPage(const std::optional<std::string>& referer) {
    constexpr std::string_view kIndexPage = "index.html";
    const std::string& host = gSettings.developerDownloadHost;
    return referer && !host.empty() && referer->find(host) != std::string::npos &&
           referer->size() >= kIndexPage.size() &&
           referer->compare(referer->size() - kIndexPage.size(), kIndexPage.size(), kIndexPage) ==
               0;
}

void AttachCookies(Mirror& first, const std::string& cookieText) {
    auto cookies = ParseCookieString(cookieText);
    if (!cookies) {
        return;
    }
    const bool differ = StoredCookiesDiffer(first.url, *cookies);
    first.attributes[std::string(kMirrorCookieKey)] = Value::MakeDictionary(std::move(*cookies));
    first.attributes[kMirrorCookieHostKey] = Value::String(std::string(first.url.Host()));
    first.attributes[std::string(kMirrorJavaScriptPriorityKey)] = Value::Boolean(differ);
}

const Bytes* FormDataOf(const MirrorList& list) {
    return list.empty() ? nullptr : FindData(list.front().attributes, kMirrorFormDataKey);
}

// A form posted again with other fields is another download, though address and referer are
// the same.
bool SameDownload(const MirrorList& a, const MirrorList& b) {
    if (!MirrorListsEqual(a, b)) {
        return false;
    }
    const Bytes* formA = FormDataOf(a);
    const Bytes* formB = FormDataOf(b);
    return formA && formB ? *formA == *formB : formA == formB;
}

// The two duplicate guards: the same download as the last accepted one within 200 s, or as an
// element added or started less than 30 s ago (whose start date is renewed).
bool IsDuplicate(const MirrorList& list, double now) {
    if (gDuplicateGuard.list && now - gDuplicateGuard.acceptedAt >= kSameListInterval) {
        gDuplicateGuard.list.reset();
    }
    if (gDuplicateGuard.list && SameDownload(list, *gDuplicateGuard.list)) {
        return true;
    }
    const auto elements = gDownloadElements.Lock();
    for (auto it = elements->rbegin(); it != elements->rend(); ++it) {
        DownloadQueueElement& element = *it->second;
        if (now - element.startDate < kRecentlyStartedInterval &&
            SameDownload(element.mirrors, list)) {
            element.startDate = now;
            return true;
        }
    }
    return false;
}

struct Destination {
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> chosenName;  // set when the dialog renamed the file
};

// None when the user cancelled the put-file dialog.
std::optional<Destination> ChooseDestination(const std::optional<std::filesystem::path>& location,
                                             const MirrorList& list) {
    if (location) {
        return Destination{location, std::nullopt};
    }
    if (!GetDefaultsBool("always prompt for location")) {
        return Destination{};
    }
    ScriptingWindows& scripting = Service<ScriptingWindows>();
    scripting.BringApplicationToFront();
    const std::string suggested = CopyFileNameForURL(list.front().url);
    std::filesystem::path defaultFolder;
    std::optional<std::filesystem::path> startFolder;
    if (GetDefaultDownloadFolder(defaultFolder)) {
        startFolder = defaultFolder;
    }
    const auto choice = scripting.RunPutFileDialog(suggested, startFolder);
    if (!choice) {
        return std::nullopt;
    }
    Destination destination{choice->folder, std::nullopt};
    if (choice->name != suggested) {
        destination.chosenName = choice->name;
    }
    return destination;
}

AddURLOptions ScriptAddOptions(const std::optional<std::filesystem::path>& folder) {
    AddURLOptions options;
    if (folder) {
        options.destination = FileRef::Create(*folder);
    }
    return options;
}

// A folder the script named, when it is one.
std::optional<std::filesystem::path> LocationFolder(const AppleEvent& event) {
    const Descriptor* location = event.Param(keyLocation);
    const auto path = location ? location->AsFile() : std::nullopt;
    std::error_code error;
    if (!path || !path->is_absolute() || !std::filesystem::is_directory(*path, error)) {
        return std::nullopt;
    }
    return path;
}

struct AddURLsRequest {
    DownloadQueueElement* mergeTarget = nullptr;
    std::optional<std::vector<Descriptor>> cookies;
    std::optional<std::string> referer;
    std::optional<Bytes> formData;
    std::optional<std::filesystem::path> location;
};

// One item of '----': a new UID for the reply, or none.
std::optional<std::uint32_t> AddURLItem(const AddURLsRequest& request, const Descriptor& item,
                                        std::size_t index) {
    const auto text = TextUpToZero(item.AsText());
    if (!text) {
        return std::nullopt;
    }
    const bool withoutReferer = RefererIsDeveloperDownloadPage(request.referer);
    auto list = CreateMirrorListFromCString(*text, withoutReferer ? std::nullopt : request.referer);
    if (!list || list->empty()) {
        return std::nullopt;
    }
    if (request.cookies) {
        if (index < request.cookies->size()) {
            if (const auto cookieText = TextUpToZero((*request.cookies)[index].AsText())) {
                AttachCookies(list->front(), *cookieText);
            }
        }
    }
    if (request.formData) {
        list->front().attributes[std::string(kMirrorFormDataKey)] = Value::Data(*request.formData);
    }
    const double now = CurrentAbsoluteTime();
    if (IsDuplicate(*list, now)) {
        return std::nullopt;
    }
    gDuplicateGuard.list = CopyMirrorList(*list, false, std::nullopt, {});
    gDuplicateGuard.acceptedAt = now;

    if (request.mergeTarget) {
        AddMirrorsToItem(*list, *request.mergeTarget);
        return std::nullopt;
    }
    if (CommandKeyHeld() && AnyElementCanTakeMirrors()) {
        OpenAddURLWindow(*list);
        return std::nullopt;
    }
    const auto destination = ChooseDestination(request.location, *list);
    if (!destination) {
        return std::nullopt;
    }
    const std::uint32_t uid = AddURLsToQueue(*list, ScriptAddOptions(destination->folder));
    if (destination->chosenName) {
        if (DownloadQueueElement* element = FindElement(uid)) {
            SetElementName(*element, *destination->chosenName);
            element->flags.Set(ElementFlag::kNameChosen);
        }
    }
    return uid;
}

OSStatus HandleAddURLsEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    Descriptor uids = Descriptor::List();
    const auto startQueue = event.BooleanParam(keyStartQueue);

    AddURLsRequest request;
    if (event.BooleanParam(keyAddAsMirrors).value_or(false)) {
        if (const auto target = event.MagnitudeParam(keyMirrorTarget)) {
            request.mergeTarget = FindElement(*target);
            if (request.mergeTarget) {
                uids.Append(Descriptor::Magnitude(*target));
            }
        }
    }
    request.cookies = event.ListParam(keyCookies);
    if (const auto referer = TextUpToZero(event.TextParam(keyReferer))) {
        request.referer = CopyPercentEscaped(*referer);
    }
    if (const Descriptor* data = event.Param(keyFormData)) {
        request.formData = Bytes(data->Bytes().begin(), data->Bytes().end());
    }
    request.location = LocationFolder(event);

    const auto items = event.ListParam(keyDirectObject).value_or(std::vector<Descriptor>{});
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (const auto uid = AddURLItem(request, items[index], index)) {
            uids.Append(*Descriptor::Magnitude(*uid).CoerceTo(typeChar));
        }
    }
    PostMainListChange(MainListChange::CountChanged());
    MarkQueueDirty();
    if (startQueue.value_or(gSettings.autoStartQueue) && !gQueueRunning) {
        StartQueue();
    }
    reply.PutParam(keyDirectObject, std::move(uids));
    if (gSettings.bringToFront) {
        Service<ScriptingWindows>().BringApplicationToFront();
    }
    return noErr;
}

OSStatus HandleOpenURLEvent(const AppleEvent& event, AppleEvent&, std::intptr_t) {
    const auto text = event.TextParam(keyDirectObject);
    if (!text) {
        return errAEDescNotFound;
    }
    const auto list = CreateMirrorListFromCString(*text, std::nullopt);
    if (!list || list->empty()) {
        return paramErr;
    }
    if (CommandKeyHeld() && AnyElementCanTakeMirrors()) {
        OpenAddURLWindow(*list);
    } else {
        AddURLsToQueue(*list, AddURLOptions{});
    }
    return noErr;
}

OSStatus HandleGetActiveCountEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    reply.PutParam(keyDirectObject, Descriptor::Short(gActiveDownloadCount));
    return noErr;
}

OSStatus HandleSetDefaultConnectionsEvent(const AppleEvent& event, AppleEvent&, std::intptr_t) {
    const auto count = event.ShortParam(keyDirectObject);
    if (!count) {
        return errAEDescNotFound;
    }
    gScriptDefaultConnections = std::clamp<std::int32_t>(*count, 1, kMaxConnections);
    return noErr;
}

OSStatus HandleGetStatusEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const DownloadQueueElement* element = ElementOf(event);
    reply.PutParam(keyDirectObject, Descriptor::Comp(element ? RawStatus(element->status) : 0));
    return noErr;
}

OSStatus HandleCancelDownloadEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    DownloadQueueElement* element = ElementOf(event);
    std::int32_t result = kNotThatStatus;
    if (element && (element->status == ElementStatus::kStarting ||
                    element->status == ElementStatus::kDownloading)) {
        if (element->cancelSource && element->cancelSource->IsValid()) {
            element->cancelSource->Signal();
        }
        result = 0;
    }
    reply.PutParam(keyDirectObject, Descriptor::Long(result));
    return noErr;
}

OSStatus HandleGetSizeEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const DownloadQueueElement* element = ElementOf(event);
    reply.PutParam(keyDirectObject, Descriptor::Comp(element ? element->fileSize : kNotThatStatus));
    return noErr;
}

OSStatus HandleStopQueueEvent(const AppleEvent&, AppleEvent&, std::intptr_t) {
    StopQueue(false);  // running downloads stop too as "Downloads stop with queue" says
    return noErr;
}

OSStatus HandleStartQueueEvent(const AppleEvent&, AppleEvent&, std::intptr_t) {
    StartQueue();
    return noErr;
}

OSStatus HandleGetQueueStateEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    reply.PutParam(keyDirectObject, Descriptor::Boolean(gQueueRunning));
    return noErr;
}

OSStatus HandleQueuedCountEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    reply.PutParam(keyDirectObject, Descriptor::Short(static_cast<std::int16_t>(gQueuedCount)));
    return noErr;
}

Descriptor UIDList(const std::vector<std::uint32_t>& uids) {
    Descriptor list = Descriptor::List();
    for (std::uint32_t uid : uids) {
        list.Append(Descriptor::Magnitude(uid));
    }
    return list;
}

OSStatus HandleGetActiveEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    reply.PutParam(keyDirectObject, UIDList(gActiveDownloads));
    return noErr;
}

OSStatus HandleGetURLsEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const DownloadQueueElement* element = ElementOf(event);
    reply.PutParam(keyDirectObject,
                   element ? Descriptor::Text(CopyItemURLs(*element)) : Descriptor());
    return noErr;
}

OSStatus HandleGetQueueEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    std::vector<std::uint32_t> uids;
    gDownloadElements.With([&](const ElementTable& elements) {
        for (const auto& [uid, element] : elements) {
            uids.push_back(uid);
        }
    });
    reply.PutParam(keyDirectObject, UIDList(uids));
    return noErr;
}

OSStatus HandleStartDownloadEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    DownloadQueueElement* element = ElementOf(event);
    std::int32_t result = 0;
    if (element && kInactiveStatuses.HasAny(element->status)) {
        result = StartQueueItem(*element);
    } else if (element) {
        result = kNotThatStatus;
    }
    reply.PutParam(keyDirectObject, Descriptor::Long(result));
    return noErr;
}

void AddElementToMyDownloads(DownloadQueueElement& element) {
    const FolderItems* items = GetMainListItems();
    if (items && items->count(element.uid)) {
        return;
    }
    AddItemToFolder(element, kMyDownloadsContainer);
    if (IsContainerShown(kMyDownloadsContainer)) {
        PostMainListChange(MainListChange::RowsAdded(0, {RowOf(element)}));
    }
}

OSStatus HandleEnqueueEvent(const AppleEvent& event, AppleEvent&, std::intptr_t) {
    DownloadQueueElement* element = ElementOf(event);
    if (!element || !kQueueableStatuses.HasAny(element->status)) {
        return noErr;
    }
    gQueueOrder.push_back(element->uid);
    gQueuedCount = static_cast<std::int32_t>(gQueueOrder.size());
    element->queuePosition = gQueuedCount;
    SetElementStatus(*element, ElementStatus::kQueued);
    AddElementToMyDownloads(*element);
    MarkRowChanged(*element);
    MarkQueueDirty();
    return noErr;
}

OSStatus HandleHoldEvent(const AppleEvent& event, AppleEvent&, std::intptr_t) {
    DownloadQueueElement* element = ElementOf(event);
    if (!element || !kHoldableStatuses.HasAny(element->status)) {
        return noErr;
    }
    if (element->status == ElementStatus::kQueued) {
        RemoveFromQueueOrder(*element);
    }
    SetElementStatus(*element, ElementStatus::kHeld);
    MarkRowChanged(*element);
    MarkQueueDirty();
    return noErr;
}

OSStatus HandleDownloadInfoEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    reply.PutParam(keyDirectObject, Descriptor::Text(DownloadInfoLine(ElementOf(event))));
    return noErr;
}

std::string ItemLine(const DownloadQueueElement& element) {
    return "Host: " + std::to_string(element.hostID) + "\t" + std::to_string(element.uid) + "\t" +
           CopyItemURLs(element) + "\n";
}

OSStatus HandleListQueueEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    std::string text;
    gDownloadElements.With([&](const ElementTable& elements) {
        for (const auto& [uid, element] : elements) {
            text += ItemLine(*element);
        }
    });
    reply.PutParam(keyDirectObject, Descriptor::Text(text));
    return noErr;
}

OSStatus HandleClearQueueEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    ClearQueue();
    reply.PutParam(keyDirectObject, Descriptor::Long(gDownloadElements.Lock()->empty() ? 0 : -1));
    return noErr;
}

OSStatus HandleRemoveEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    const DownloadQueueElement* element = ElementOf(event);
    std::int32_t result = -2;
    if (element) {
        const std::uint32_t uid = element->uid;
        RemoveItemsFromContainers({uid}, nullptr, true);
        result = FindElement(uid) ? -1 : 0;
    }
    reply.PutParam(keyDirectObject, Descriptor::Long(result));
    return noErr;
}

// A connected host's item queued here with its own mirrors ('LCRL').
OSStatus HandleCopyRemoteItemEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    std::uint32_t uid = 0;
    const auto itemID = event.MagnitudeParam(keyDirectObject);
    const auto hostID = event.MagnitudeParam(FourCC("Host"));
    std::optional<RemoteHosts::SharedItem> found;
    {
        const auto hosts = gConnectedHosts.Lock();
        if (hostID && itemID && hosts->count(*hostID)) {
            for (const auto& folder : Service<RemoteHosts>().CopyHostSharedFolders(*hostID)) {
                for (const auto& item : folder.items) {
                    if (item.uid == *itemID) {
                        found = item;  // the last folder that has it wins
                    }
                }
            }
        }
    }
    if (found) {
        AddURLOptions options;
        options.connections = found->connections;
        uid = AddURLsToQueue(CopyMirrorListFromSaved(found->mirrors), options);
    }
    reply.PutParam(keyDirectObject, *Descriptor::Magnitude(uid).CoerceTo(typeChar));
    return noErr;
}

// A connected host's item fetched from its transfer server, with the host's login ('DDL ').
OSStatus HandleDownloadRemoteItemEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    std::uint32_t uid = 0;
    const auto hosts = gConnectedHosts.Lock();
    const auto hostID = event.MagnitudeParam(keyDirectObject);
    const auto itemID = event.MagnitudeParam(FourCC("UID "));
    const auto host = hostID ? Service<RemoteHosts>().FindConnectedHost(*hostID) : std::nullopt;
    if (host && itemID) {
        if (const auto url = PeerTransferURL(*host, *itemID)) {
            uid = AddPeerItemToQueue(*url, *host);
        }
    }
    reply.PutParam(keyDirectObject, Descriptor::Magnitude(uid));
    return noErr;
}

OSStatus HandleListFoldersEvent(const AppleEvent&, AppleEvent& reply, std::intptr_t) {
    constexpr std::uint32_t kFirstUserFolder = 0x100000;
    std::string text;
    const auto folders = gFolders.Lock();
    for (const auto& [uid, folder] : *folders) {
        if (uid >= kFirstUserFolder) {
            text += "Host: " + std::to_string(folder->hostID) + "\tid:" + std::to_string(uid) +
                    "\t" + folder->name + "\n";
        }
    }
    reply.PutParam(keyDirectObject, Descriptor::Text(text));
    return noErr;
}

OSStatus HandleListFolderContentsEvent(const AppleEvent& event, AppleEvent& reply, std::intptr_t) {
    std::string text;
    const auto id = event.MagnitudeParam(keyDirectObject);
    const QueueFolder* folder = id ? FindFolder(*id) : nullptr;
    if (folder && folder->items) {
        for (const auto& [uid, element] : *folder->items) {
            text += std::to_string(uid) + "\t" + CopyItemURLs(*element) + "\n";
        }
    }
    reply.PutParam(keyDirectObject, Descriptor::Text(text));
    return noErr;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char line[160];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

}  // namespace

std::string DownloadInfoLine(const DownloadQueueElement* element) {
    if (!element) {
        return "Invalid UID";
    }
    const long long done = element->progress;
    const long long size = element->fileSize;
    switch (element->status) {
        case ElementStatus::kQueued:
            return Format("queued(%ld), %lld bytes of %lld transferred",
                          static_cast<long>(element->queuePosition), done, size);
        case ElementStatus::kDownloading:
            return size > 0 ? Format("Downloading, %lld bytes of %lld transferred", done, size)
                            : Format("Downloading, %lld bytes transferred", done);
        case ElementStatus::kStarting:
            return "Starting...";
        case ElementStatus::kHeld:
            return Format("held, %lld bytes of %lld transferred", done, size);
        case ElementStatus::kCancelled:
            return Format("Cancelled, %lld bytes of %lld transferred", done, size);
        case ElementStatus::kFailed:
            return Format("Failed, %lld bytes of %lld transferred", done, size);
        case ElementStatus::kFinished:
            return Format("Finished, %lld bytes in %ld seconds", size,
                          static_cast<long>(element->duration));
        default:
            return "Unknown status " + std::to_string(RawStatus(element->status));
    }
}

void ResetAddURLDuplicateGuard() {
    gDuplicateGuard = {};
}

std::optional<AppleEventHandler> QueueScriptingHandler(AppleEventKey key) {
    static const std::map<AppleEventKey, AppleEventHandler> handlers = {
        {{kSuite, FourCC("AUrl")}, HandleAddURLsEvent},
        {{FourCC("WWW!"), FourCC("OURL")}, HandleOpenURLEvent},
        {{FourCC("GURL"), FourCC("GURL")}, HandleOpenURLEvent},
        {{kSuite, FourCC("GSta")}, HandleGetActiveCountEvent},
        {{kSuite, FourCC("SPor")}, HandleSetDefaultConnectionsEvent},
        {{kSuite, FourCC("JSta")}, HandleGetStatusEvent},
        {{kSuite, FourCC("Canc")}, HandleCancelDownloadEvent},
        {{kSuite, FourCC("GSiz")}, HandleGetSizeEvent},
        {{kSuite, FourCC("StoQ")}, HandleStopQueueEvent},
        {{kSuite, FourCC("StaQ")}, HandleStartQueueEvent},
        {{kSuite, FourCC("GQSt")}, HandleGetQueueStateEvent},
        {{kSuite, FourCC("QCnt")}, HandleQueuedCountEvent},
        {{kSuite, FourCC("GAct")}, HandleGetActiveEvent},
        {{kSuite, FourCC("GDUl")}, HandleGetURLsEvent},
        {{kSuite, FourCC("GetQ")}, HandleGetQueueEvent},
        {{kSuite, FourCC("StQd")}, HandleStartDownloadEvent},
        {{kSuite, FourCC("AEq ")}, HandleEnqueueEvent},
        {{kSuite, FourCC("Info")}, HandleDownloadInfoEvent},
        {{kSuite, FourCC("AEh ")}, HandleHoldEvent},
        {{kSuite, FourCC("LQue")}, HandleListQueueEvent},
        {{kSuite, FourCC("AClr")}, HandleClearQueueEvent},
        {{kSuite, FourCC("ARem")}, HandleRemoveEvent},
        {{kSuite, FourCC("LCRL")}, HandleCopyRemoteItemEvent},
        {{kSuite, FourCC("DDL ")}, HandleDownloadRemoteItemEvent},
        {{kSuite, FourCC("LFol")}, HandleListFoldersEvent},
        {{kSuite, FourCC("LFoc")}, HandleListFolderContentsEvent},
    };
    const auto found = handlers.find(key);
    if (found == handlers.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace zl
