#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/seams/sharing.h"
#include "platform/files/file_ref.h"
#include "platform/runtime/four_char_code.h"
#include "queue/download_element.h"

namespace zl {

inline constexpr const char* kInvalidSchemeMessage =
    "URLs must start with http://, https:// or ftp://";

// A reveal request is on its way to the event hub, which clears this when it has handled it.
extern bool gRevealPending;
// The default connection count a script set for this run ('SPor'); never saved.
extern std::optional<std::int32_t> gScriptDefaultConnections;

struct AddURLOptions {
    std::int32_t connections = 0;  // 0: the setting "Default Ports"
    std::int32_t completionType = 0;
    std::optional<std::string> completion;  // the after-download script's name
    std::optional<FileRef> destination;
    std::int32_t queuePosition = 0;  // 0 or less: the end of the queue
    std::int32_t priority = kPriorityNormal;
    bool show = true;
    bool useAuth = false;
    bool rememberPassword = false;
    std::optional<std::string> user;
    std::optional<std::string> password;
};

// Queues one download with these mirrors and returns its UID; 0 when nothing was added
// (no mirrors, or a scheme other than http, https or ftp, which the alert reports).
std::uint32_t AddURLsToQueue(const MirrorList& mirrors, const AddURLOptions& options);

// Appends mirrors to an element, in their order.
void AddMirrorsToItem(const MirrorList& mirrors, DownloadQueueElement& element);

// Queues one download whose mirrors are the lines of the UTF-8 text; 0 when none is a URL.
std::uint32_t AddURLCString(std::string_view text);
// Each piece of the text between carriage returns (line feeds count too, as other applications
// here break lines with them) that is longer than `shortestLength` bytes becomes a download of
// its own; returns how many were queued. `queued` hears of each new download's UID.
int AddURLTextLines(std::string_view text, std::size_t shortestLength,
                    const std::function<void(std::uint32_t uid)>& queued = {});

// A peer's item on its transfer server: http://address:(sharing port + 1)/UID?dig.
std::optional<Url> PeerTransferURL(const RemoteHosts::ConnectedHostAccount& host,
                                   std::uint32_t itemUID);
// Queues it with one connection and the host's login, which travels with the element and is
// sent only when the server asks.
std::uint32_t AddPeerItemToQueue(const Url& url, const RemoteHosts::ConnectedHostAccount& host);

// Queues a local download for every selected row that is an item of a connected peer.
void DownloadSelectedRemoteItems();

}  // namespace zl
