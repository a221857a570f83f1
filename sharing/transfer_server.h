#pragma once

// The transfer server: HTTP on the share port plus one. Peers fetch shared items and received
// files from it and deliver uploads to it. One listener task and one task per connection
// (transfer_connection.h); connections read the application's tables only through
// TransferServerInputs, so the wiring to the real tables lives elsewhere.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/files/file_ref.h"
#include "sharing/listening_socket.h"
#include "sharing/sharing_protocol.h"

namespace zl {

// Posted when a file starts or stops being received, and being sent.
inline constexpr const char* kUploadServersChangedNotification = "Running upload servers changed";
inline constexpr const char* kDownloadServersChangedNotification =
    "Running download servers changed";

struct TransferServerSettings {
    bool guestEnabled = true;
    std::int32_t maxDownloads = 4;  // files are shared while above 0
    std::int32_t maxUploads = 4;    // uploads are taken while above 0
    bool sendLimited = false;       // "Bandwidth settings2"
    std::int32_t sendLimit = 16384;
    bool receiveLimited = false;  // "server in Bandwidth settings"
    std::int32_t receiveLimit = 16384;
};

struct TransferAccount {
    SessionAccount account;
    std::int64_t quota = -1;  // bytes the account's incoming folder may hold; -1 for no limit
};

struct ServedFile {
    std::filesystem::path path;
    std::string name;
    // Checked on the file opened: what took the path since it was looked up is not served.
    std::optional<FinishedFileProof> proof;
};

// What a connection reads. Each call takes and releases its own locks.
class TransferServerInputs {
  public:
    virtual ~TransferServerInputs() = default;

    virtual TransferServerSettings Settings() = 0;
    // The account with its plain password; none for an unknown one or one without a password.
    virtual std::optional<TransferAccount> FindAccount(std::string_view name) = 0;
    // The completed file of a shared item that the account may fetch, or the refusal: 403 when
    // none of the item's folders is granted, 404 when the item or its file is unknown.
    virtual std::variant<ServedFile, int> FindSharedItem(std::uint32_t uid,
                                                         const SessionAccount& account) = 0;
    // A copy of the received-files table.
    virtual std::vector<ReceivedFileRow> ReceivedFiles() = 0;
    // The size of the file the account sent whole under that upload's UUID string; none while
    // there is none.
    virtual std::optional<std::int64_t> ReceivedWholeSize(std::string_view user,
                                                          std::string_view uuid) = 0;
    virtual void PostLogMessage(std::string line) = 0;
};

struct TransferServerOptions {
    std::uint16_t port = kDefaultSharePort + 1;
    // Loopback only for tests; any address otherwise.
    bool loopbackOnly = false;
    // A connection without traffic for this long ends; a request head must be complete within
    // it too, so a slow client holds no task for ever.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(45);
    // A connection's first request head must be complete this long after the accept.
    std::chrono::milliseconds firstRequestTimeout = std::chrono::seconds(10);
    // At most this many connections are open, and at most this many from one address. When
    // all are taken, a new one ends the one (of its address, when that holds its share) that has
    // waited longest without an authenticated request; when every one has had one, the new
    // connection is closed at once. The listen queue holds a burst of this many too.
    std::size_t maxConnections = 64;
    std::size_t maxConnectionsPerAddress = 16;
    // A connection that ended another is not ended for a later one this long: its first request
    // has this long to prove its account.
    std::chrono::milliseconds newcomerShelter = std::chrono::seconds(2);
    // A POST for an upload that another connection still receives waits this long for that
    // receive to end, then gets 421.
    std::chrono::milliseconds receiveHandOver = std::chrono::seconds(10);
    // How long a challenge's nonce is good for.
    std::chrono::seconds nonceLifetime = std::chrono::seconds(45);
    // An announced upload that nothing has reached for this long no longer holds its account's
    // quota: a status query starts it over, and the server's start removes it.
    std::chrono::seconds stalePartialAge = std::chrono::hours(24 * 7);
};

using TransferServerFailure = ListenFailure;

// The application's one transfer server. A start replaces a running one. A stop closes the
// listening socket and the limiters and cancels every connection: a send ends, a receive writes
// the abort marker and keeps what arrived. Both may be called from any thread.
std::optional<TransferServerFailure> StartTransferServer(
    const TransferServerOptions& options, std::shared_ptr<TransferServerInputs> inputs);
void StopTransferServer();
std::optional<std::uint16_t> TransferServerPort();

// A receive's cancel source, which its 'S_se' event of kind 5 carries, is a RunLoopSource:
// signalling it ends the receive with the abort marker.
// While not accepting, new connections are closed at once.
void SetTransferServerAccepting(bool accepting);
// Sends the current limits to both limiters of a running server.
void UpdateTransferServerLimits(const TransferServerSettings& settings);
// Cancels every receive; the number cancelled.
int CancelReceivingTransfers();
// Files being sent to and received from peers now.
int SendingFileCount();
int ReceivingFileCount();
// Cancels every connection and waits for them to end; false when some still run after `wait`.
bool EndTransferConnections(std::chrono::milliseconds wait);

}  // namespace zl
