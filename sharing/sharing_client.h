#pragma once

// The client side of the sharing protocol: one task per connection logs in to another copy,
// reads its name, folders, items and received files into a ConnectedHost, and reports to the
// main thread as 'S_Cl' kind 3 events.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/host_tables.h"
#include "platform/net/blocking_socket.h"
#include "platform/net/socket.h"
#include "sharing/sharing_protocol.h"

namespace zl {

// Cancels a session from the main thread. It belongs to the request, never to the session's
// socket, so cancelling touches nothing the session task may be closing.
using ClientSessionCancel = net::CancelSignal;

// What starts one session. It belongs to the session until its final report, then to the main
// thread, which frees it.
struct ClientSessionRequest {
    std::shared_ptr<void> progressWindow;  // none for silent sessions
    std::string address;                   // "host" or "host:port"
    std::string user;
    std::string password;
    // 0 for a new connection; the host being re-read; after the login, the new host's id.
    std::uint32_t hostID = 0;
    std::optional<std::string> serviceName;
    std::optional<std::string> favouriteName;  // looked up by the session when none
    bool silent = false;
    std::function<void()> connected;  // on the main thread once the login succeeded
    // Why the session failed, in words for the log; set by the session when it fails.
    std::string failure;
    std::shared_ptr<ClientSessionCancel> cancel = std::make_shared<ClientSessionCancel>();
};

// Result codes of a session besides a network error (a positive errno).
inline constexpr std::int32_t kClientSessionRefused = -1;     // short greeting, silent refusal
inline constexpr std::int32_t kClientSessionMalformed = -2;   // no alert
inline constexpr std::int32_t kClientSessionLoginRetry = -3;  // refused, not silent
inline constexpr std::int32_t kClientSessionCancelled = -4;
inline constexpr std::int32_t kClientSessionSucceeded = -5;

struct SharingClientLimits {
    // A peer that sends nothing for this long ends the session with ETIMEDOUT.
    std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
    // A listing larger than this ends the session with EMSGSIZE.
    std::size_t maxListingBytes = std::size_t{32} << 20;
    // A listing of more records than this ends the session with EMSGSIZE.
    std::size_t maxListingRecords = 20000;
};
void SetSharingClientLimits(const SharingClientLimits& limits);

// The session on the calling thread; a result code above.
std::int32_t SharingClientSession(ClientSessionRequest& request);

// Starts the session's task, which posts its reports and always a final one. Main thread.
void StartSharingClientTask(std::shared_ptr<ClientSessionRequest> request);

// The row of one item of a listing: only the URLs that parse stay, and an item without a name
// is named after its first URL.
RemoteItem RemoteItemFromListing(const ListedItem& listed);

// Cancels every running session and waits for their tasks to end; false when some still run
// after `wait`.
bool EndSharingClientSessions(std::chrono::milliseconds wait);

}  // namespace zl
