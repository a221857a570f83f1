#pragma once

// The server side of the sharing protocol: a listener on the share port and one session per
// connection, each on a task of its own. Sessions read the application's tables only through
// SharingSessionInputs, so the wiring to the real tables lives elsewhere.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sharing/listening_socket.h"
#include "sharing/sharing_protocol.h"

namespace zl {

// What a session reads. Each call takes and releases its own locks; the With... calls hold them
// only while `build` runs, so a reply is built under the locks and sent after they are released.
class SharingSessionInputs {
  public:
    virtual ~SharingSessionInputs() = default;

    virtual bool GuestEnabled() = 0;
    virtual std::optional<SessionAccount> FindAccount(std::string_view name) = 0;
    virtual std::optional<std::string> ComputerName() = 0;

    using FoldersBuilder =
        std::function<void(const std::vector<SharedFolderRow>& folders, bool shareFiles)>;
    virtual void WithFolders(const FoldersBuilder& build) = 0;
    using ItemsBuilder = std::function<void(const std::vector<SharedFolderRow>& folders,
                                            const ItemDirectory& items)>;
    // Items are looked for only in the folders `account` may list.
    virtual void WithItems(const SessionAccount& account, const ItemsBuilder& build) = 0;

    // A copy of the received-files table and the canonical incoming folder, none when missing.
    virtual std::vector<ReceivedFileRow> ReceivedFiles() = 0;
    virtual std::optional<std::string> IncomingFolder() = 0;

    virtual void PostLogMessage(std::string line) = 0;
};

struct SharingListenerOptions {
    std::uint16_t port = kDefaultSharePort;
    // Loopback only for tests; any address otherwise.
    bool loopbackOnly = false;
    // A session whose peer sends nothing, or takes nothing, for this long ends.
    std::chrono::milliseconds idleTimeout = std::chrono::minutes(5);
    // A session not logged in this long after the accept ends, however the peer trickles.
    std::chrono::milliseconds loginTimeout = std::chrono::seconds(10);
    // At most this many sessions run, and at most this many from one address. When all are
    // taken, a new connection ends the one (of its address, when that holds its share) that
    // has waited longest without logging in; when all are logged in, it is closed at once. The
    // listen queue holds a burst of this many too.
    std::size_t maxSessions = 16;
    std::size_t maxSessionsPerAddress = 4;
    // A connection that ended another is not ended for a later one this long: its login has
    // this long to be over.
    std::chrono::milliseconds newcomerShelter = std::chrono::seconds(2);
};

struct SessionTimes {
    std::chrono::milliseconds idle;
    std::chrono::milliseconds login;
};

class SharingListener {
  public:
    using Failure = ListenFailure;
    using StartResult = std::variant<std::unique_ptr<SharingListener>, Failure>;

    // Binds and listens before it returns, so a failure to bind is known at once.
    static StartResult Start(const SharingListenerOptions& options,
                             std::shared_ptr<SharingSessionInputs> inputs);
    // Stops accepting and closes the listening socket before it returns, so the port is free
    // for a new start; running sessions end on their own.
    ~SharingListener();
    SharingListener(const SharingListener&) = delete;
    SharingListener& operator=(const SharingListener&) = delete;

    std::uint16_t Port() const;
    std::size_t RunningSessions() const;

  private:
    struct State;
    explicit SharingListener(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// One session over a connected socket, which it owns and closes; returns when the session ends.
void SharingServerSession(int socket, SharingSessionInputs& inputs, const SessionTimes& times);

// The application's one listener. A start replaces a running listener; a stop without one does
// nothing. Both may be called from any thread.
std::optional<SharingListener::Failure> StartSharingListener(
    const SharingListenerOptions& options, std::shared_ptr<SharingSessionInputs> inputs);
void StopSharingListener();
// Cuts the connections of every running session and waits for them to end; false when some
// are still running after `wait`.
bool EndSharingSessions(std::chrono::milliseconds wait);
// The port the listener is bound to; none while none runs.
std::optional<std::uint16_t> SharingListenerPort();

}  // namespace zl
