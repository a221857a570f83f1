/*
 * Turns URLs into queued downloads. Single strings, lines of text and peers' items are each
 * reduced to a mirror list and handed to AddURLsToQueue, which checks the schemes, builds the
 * element and enters it in gQueueOrder, gDownloadElements and the main list's folder. Moving,
 * showing and revealing come after that, because they work on an element that already stands in
 * the queue. Callers that need more than AddURLOptions can express look the element up again by
 * its UID and adjust it.
 */
#include "queue/add_urls.h"

#include <algorithm>

#include "core/event_hub.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/application_services.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "events/application_events.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "queue/container_view.h"
#include "queue/folders.h"

namespace zl {

bool gRevealPending = false;
std::optional<std::int32_t> gScriptDefaultConnections;

namespace {

// What the saved-password table can hold.
constexpr std::size_t kMaxCredentialBytes = 127;
constexpr std::size_t kMaxHostBytes = 255;
constexpr std::size_t kMaxSchemeBytes = 15;

// Zero asks for the default: the script's count if one was set, otherwise the setting. Any other
// number is forced into 1..kMaxConnections, so -3 becomes 1.
std::int32_t ClampConnections(std::int32_t connections) {
    if (connections == 0) {
        return gScriptDefaultConnections.value_or(gSettings.defaultPorts);
    }
    return std::clamp(connections, 1, kMaxConnections);
}

// Stores the same login once per mirror, keyed by host and scheme. A user or password over the
// limit stores nothing at all, since a shortened one would be a wrong login.
void RememberCredentials(const MirrorList& mirrors, const std::string& user,
                         const std::string& password) {
    if (user.size() > kMaxCredentialBytes || password.size() > kMaxCredentialBytes) {
        return;
    }
    for (const Mirror& mirror : mirrors) {
        const std::string_view scheme = mirror.url.Scheme();
        const std::string_view host = mirror.url.Host();
        // An unsuitable mirror is passed over alone; the others still get their entry.
        if (scheme.empty() || host.empty() || host.size() > kMaxHostBytes ||
            scheme.size() > kMaxSchemeBytes) {
            continue;
        }
        Service<SavedPasswordStore>().StoreSavedPassword(std::string(host), user, password,
                                                         std::string(scheme));
    }
}

// Fills in an element without touching the queue. `mirrors` must not be empty, because the name
// comes from the first one.
std::unique_ptr<DownloadQueueElement> BuildElement(const MirrorList& mirrors,
                                                   const AddURLOptions& options) {
    auto element = std::make_unique<DownloadQueueElement>();
    element->mirrors = mirrors;
    CollectMirrorHostNames(mirrors, element->domains);
    SetElementName(*element, CopyFileNameForURL(mirrors.front().url));
    element->useAuth = options.useAuth;
    element->authUser = options.user;
    element->authPassword = options.password;
    element->containerCount = 1;
    element->connections = ClampConnections(options.connections);
    element->uid = NewItemUID();
    element->status = ElementStatus::kQueued;
    element->historyPosition = -1;
    element->priority = options.priority;
    element->startDate = CurrentAbsoluteTime();
    element->destination = options.destination;
    element->completionType = options.completionType;
    element->completion =
        CopyTruncatedString(options.completion.value_or(std::string()), kMaxCompletionBytes);
    // The one-based place the element gets once the caller appends its UID: with 4 items queued it
    // is 5. This must therefore run before the append.
    element->queuePosition = static_cast<std::int32_t>(gQueueOrder.size()) + 1;
    return element;
}

// Moves the element just appended at the end of the queue to `position`.
void MoveNewItemToQueuePosition(DownloadQueueElement& element, std::int32_t position,
                                bool renumber) {
    // `position` is one-based and at least 1. The new item is already counted in the size, so with
    // 5 entries position 3 gives index 2 and position 40 gives index 4, the end.
    const std::size_t index =
        std::min(static_cast<std::size_t>(position - 1), gQueueOrder.size() - 1);
    const auto elements = gDownloadElements.Lock();
    // Removes the new element's own UID, which is last only as long as nothing else was appended
    // since it was queued.
    gQueueOrder.pop_back();
    gQueueOrder.insert(gQueueOrder.begin() + static_cast<std::ptrdiff_t>(index), element.uid);
    element.queuePosition = static_cast<std::int32_t>(index) + 1;
    if (renumber) {
        RenumberQueueFrom(index);
    }
}

void ShowNewElement(DownloadQueueElement& element) {
    MainList& mainList = Service<MainList>();
    if (IsContainerShown(kMyDownloadsContainer)) {
        // With a search active, an element that does not match gets no row and leaves the
        // selection alone.
        if (ItemMatchesSearchText(element, mainList.LastSearchText())) {
            PostMainListChange(MainListChange::RowsAdded(0, {RowOf(element)}));
            mainList.SelectOnlyMainListRow(RowOf(element));
        }
        // Posted even when the search hides the row, because the container has grown either way.
        PostMainListChange(MainListChange::CountChanged());
    }
}

// Scrolls to the element at once if its container is on screen; otherwise asks for it through a
// high-priority event. While one such request is pending, further ones are dropped, so in a batch
// the first download is the one revealed.
void RevealNewElement(DownloadQueueElement& element) {
    if (IsContainerShown(kMyDownloadsContainer)) {
        Service<MainList>().RevealMainListRow(RowOf(element));
        return;
    }
    if (gRevealPending) {
        return;
    }
    Event event(kEventClassZeph, kEventZephRevealDownload);
    event.SetPostTarget(MainEventTarget());
    // The UID travels instead of the pointer, so the event stays valid even if the element is
    // deleted before it is handled.
    event.SetParameter(kEventParamRevealUID, kTypeUInt32, element.uid);
    // The flag is set only when the post succeeded. After a failed post no handler would run to
    // clear it, and later reveals would be blocked.
    if (MainEventQueue()->Post(std::move(event), EventPriority::kHigh) == noErr) {
        gRevealPending = true;
    }
}

}  // namespace

std::uint32_t AddURLsToQueue(const MirrorList& mirrors, const AddURLOptions& options) {
    if (mirrors.empty()) {
        return 0;
    }
    // One bad scheme refuses the whole list, before anything is built or stored.
    if (!AllMirrorsHaveValidScheme(mirrors)) {
        Service<Alerts>().ShowStandardAlert(kInvalidSchemeMessage);
        return 0;
    }
    auto built = BuildElement(mirrors, options);
    if (options.useAuth && options.rememberPassword && options.user && options.password) {
        RememberCredentials(mirrors, *options.user, *options.password);
    }
    // Both are taken before `built` is moved into the table. The pointer stays good afterwards
    // because the table takes over the unique_ptr, not a copy of the element.
    const std::uint32_t uid = built->uid;
    DownloadQueueElement* element = built.get();
    // Order, count and table change under one lock, so another holder of the lock never sees a UID
    // in the order without its element.
    gDownloadElements.With([&](ElementTable& elements) {
        gQueueOrder.push_back(uid);
        ++gQueuedCount;
        elements.emplace(uid, std::move(built));
    });
    if (FolderItems* items = GetMainListItems()) {
        // The folder only refers to the element; gDownloadElements owns it.
        gFolders.With([&](FolderTable&) { items->emplace(uid, element); });
    }
    if (options.queuePosition > 0) {
        MoveNewItemToQueuePosition(*element, options.queuePosition, options.show);
    }
    if (options.show) {
        ShowNewElement(*element);
    }
    MarkQueueDirty();
    if (options.show && gSettings.switchMain) {
        RevealNewElement(*element);
    }
    return uid;
}

// New mirrors go behind the old ones, so existing indexes stay the same. The validators in the
// block state file are saved by that index.
void AddMirrorsToItem(const MirrorList& mirrors, DownloadQueueElement& element) {
    element.mirrors.insert(element.mirrors.end(), mirrors.begin(), mirrors.end());
    MarkQueueDirty();
}

std::uint32_t AddURLCString(std::string_view text) {
    const auto mirrors = CreateMirrorListFromCString(text, std::nullopt);
    return mirrors ? AddURLsToQueue(*mirrors, AddURLOptions{}) : 0;
}

int AddURLTextLines(std::string_view text, std::size_t shortestLength,
                    const std::function<void(std::uint32_t uid)>& queued) {
    std::string lines(text);
    // Leaves one kind of separator. A CR LF pair then encloses an empty piece, which the length
    // test below drops even when `shortestLength` is 0.
    std::replace(lines.begin(), lines.end(), '\n', '\r');
    int added = 0;
    for (const std::string_view piece : SplitCString(lines, '\r')) {
        // The comparison is strict: with a `shortestLength` of 7, a piece of 7 bytes is skipped
        // and one of 8 is tried.
        const std::uint32_t uid = piece.size() > shortestLength ? AddURLCString(piece) : 0;
        if (uid != 0) {
            ++added;
            if (queued) {
                queued(uid);
            }
        }
    }
    return added;
}

std::optional<Url> PeerTransferURL(const RemoteHosts::ConnectedHostAccount& host,
                                   std::uint32_t itemUID) {
    // The address is a host name or an IPv4/IPv6 literal; IPv6 needs brackets.
    const bool ipv6 = host.address.find(':') != std::string::npos;
    // Sharing port 5000 and item 12 give port 5001 and the path /12?dig. A colon is enough to tell
    // IPv6, as neither host names nor IPv4 addresses contain one.
    return Url::Parse("http://" + (ipv6 ? "[" + host.address + "]" : host.address) + ":" +
                      std::to_string(host.sharingPort + 1) + "/" + std::to_string(itemUID) +
                      "?dig");
}

// rememberPassword stays false, so the host's login is kept with the element and not in the
// saved-password table.
std::uint32_t AddPeerItemToQueue(const Url& url, const RemoteHosts::ConnectedHostAccount& host) {
    AddURLOptions options;
    options.connections = 1;
    options.completion = std::string();
    options.useAuth = true;
    options.user = host.user;
    options.password = host.password;
    const std::uint32_t uid = AddURLsToQueue({Mirror{url, {}}}, options);
    if (DownloadQueueElement* element = FindElement(uid)) {
        // AddURLOptions has no field for this flag, so it is set once the element is queued.
        element->flags.Set(ElementFlag::kNoPreemptiveBasic);
    }
    return uid;
}

void DownloadSelectedRemoteItems() {
    for (std::uintptr_t row : Service<MainList>().SelectedMainListRows()) {
        const DownloadQueueElement* item = ElementFromRow(row);
        if (!item || !item->flags.Has(ElementFlag::kPeerItem) || item->mirrors.empty()) {
            continue;
        }
        // The host may have disconnected since its items were listed; such rows are skipped and
        // the rest go on.
        const auto host = Service<RemoteHosts>().FindConnectedHost(item->hostID);
        if (!host) {
            continue;
        }
        // The item either names its own source in its first mirror or is fetched from the peer by
        // the UID it has there.
        const std::optional<Url> url = item->flags.Has(ElementFlag::kPeerOwnURL)
                                           ? item->mirrors.front().url
                                           : PeerTransferURL(*host, item->uid);
        if (!url) {
            continue;
        }
        const std::uint32_t uid = AddPeerItemToQueue(*url, *host);
        if (DownloadQueueElement* element = FindElement(uid)) {
            // The name derived from a transfer URL would come from its UID path, so the peer's
            // name for the item replaces it.
            SetElementName(*element, item->name);
            element->flags.Set(ElementFlag::kNameChosen);
        }
    }
}

}  // namespace zl
