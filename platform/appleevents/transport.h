#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/appleevents/apple_event.h"
#include "platform/net/socket.h"
#include "platform/runtime/run_loop.h"

namespace zl {

// Events between processes of one user travel over a Unix socket in a folder only that user
// may enter: $XDG_RUNTIME_DIR/zephlow3 (else $TMPDIR/zephlow3-<uid>, /tmp without TMPDIR),
// made 0700.
std::filesystem::path AppleEventSocketFolder();
std::filesystem::path AppleEventSocketPath();
// Makes the folder 0700, or checks that it is a folder (no link) of this user and tightens it.
OSStatus PrepareAppleEventSocketFolder(const std::filesystem::path& folder, std::string& error);

inline constexpr std::chrono::milliseconds kAppleEventReplyTimeout{120000};

// Sends the event and waits for its reply. procNotFound when nothing answers on the socket,
// permErr when the socket's folder is not this user's private one or a process of another user
// answers; `error` says what went wrong in one line.
OSStatus SendAppleEvent(const AppleEvent& event, AppleEvent& reply, std::string& error,
                        std::chrono::milliseconds timeout = kAppleEventReplyTimeout,
                        const std::filesystem::path& socket = AppleEventSocketPath());

// Sends the event and does not wait for its reply (the browser pieces' hand-off): done once the
// whole event is written. procNotFound or permErr as SendAppleEvent says them.
OSStatus PostAppleEvent(const AppleEvent& event, std::string& error,
                        const std::filesystem::path& socket = AppleEventSocketPath());

// True when the application's socket answers.
bool IsApplicationRunning(const std::filesystem::path& socket = AppleEventSocketPath());

// The command-line option by which a launched application receives its launching event's
// connection as an inherited descriptor.
inline constexpr const char* kAppleEventFdOption = "--apple-event-fd";

// Starts `program` detached (its own session, no terminal), handing it the event on an
// inherited connection, and waits for the reply it sends once it has handled the event
// during start-up.
OSStatus LaunchApplicationWithEvent(const std::filesystem::path& program, const AppleEvent& event,
                                    AppleEvent& reply, std::string& error,
                                    std::chrono::milliseconds timeout = kAppleEventReplyTimeout);

// Starts `program` with posix_spawn (no shell) in a session of its own, its standard streams on
// /dev/null and no descriptor of ours but the event's connection, writes the event there and
// returns without waiting for the reply.
OSStatus SpawnApplicationWithEvent(const std::filesystem::path& program, const AppleEvent& event,
                                   std::string& error);

// Reads one frame from a blocking descriptor within the time-out; the event, or an error.
OSStatus ReceiveAppleEventFrame(int fd, std::string& frame, std::string& error,
                                std::chrono::milliseconds timeout);

// The application's side: accepts connections from this user only (SO_PEERCRED), reads one
// event per connection on the main thread's loop, dispatches it to the application handler
// table and answers with the reply. Nothing is dispatched before StartDispatching, so the
// events that arrive during start-up wait for the handlers.
class AppleEventServer {
  public:
    // Binds the socket while holding the folder's lock file. fBsyErr when another
    // process of this user holds it (the application is running).
    static OSStatus Start(const std::filesystem::path& socket,
                          std::unique_ptr<AppleEventServer>& server, std::string& error);
    // A server with no socket, for a copy that nothing else can reach: it still handles its
    // launch events and the connection it was launched with.
    static std::unique_ptr<AppleEventServer> WithoutSocket();
    bool Listening() const { return static_cast<bool>(listener_); }
    ~AppleEventServer();
    AppleEventServer(const AppleEventServer&) = delete;
    AppleEventServer& operator=(const AppleEventServer&) = delete;

    // The server of this process, or none.
    static AppleEventServer* Current();

    // An event the process was launched with and that nobody waits for (a URL argument).
    void AddLaunchEvent(AppleEvent event);
    // A connection handed over at launch; its event is answered like any other.
    void AdoptConnection(net::UniqueFd connection);
    // Starts watching the socket; the launch events follow at the loop's next round.
    void StartDispatching();

    // Connections refused because they came from another user.
    int RefusedPeerCount() const { return refusedPeers_; }

  private:
    struct Connection {
        net::UniqueFd fd;
        std::string frame;
        std::shared_ptr<FdWatch> watch;
        std::shared_ptr<RunLoopTimer> deadline;  // a sender that stalls is dropped
    };

    AppleEventServer(std::filesystem::path socket, net::UniqueFd listener, net::UniqueFd lock);
    void AcceptConnections();
    void Watch(net::UniqueFd fd);
    void ReadFrom(int fd);
    void Answer(Connection& connection);
    void Close(int fd);
    void DispatchLaunchEvents();

    std::filesystem::path socket_;
    net::UniqueFd listener_;
    net::UniqueFd lock_;
    std::shared_ptr<FdWatch> listenWatch_;
    std::shared_ptr<RunLoopTimer> launchTimer_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::deque<AppleEvent> launchEvents_;
    std::deque<net::UniqueFd> adopted_;
    bool dispatching_ = false;
    int refusedPeers_ = 0;
};

}  // namespace zl
