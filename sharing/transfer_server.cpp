/*
 * Runs at most one transfer server for the process: a listen task accepts connections and gives
 * each admitted one a detached task of its own. A start builds the shared state and then the
 * Listener that uses it; a stop destroys the Listener first and then lets go of the state.
 * Connection tasks hold their own reference to that state, so it outlives a stop for as long as
 * one of them needs it. gTransferServerLock guards the two globals, while the accept flag, the
 * connection registry and the file counters are used without it.
 */
#include "sharing/transfer_server.h"

#include <openssl/crypto.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "events/server_transfer_events.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/task.h"
#include "sharing/incoming_account_usage.h"
#include "sharing/transfer_connection.h"

namespace zl {
namespace {

using net::UniqueFd;
using Direction = TransferCounters::Direction;

constexpr std::size_t kListenerStackBytes = 48 * 1024;
constexpr std::size_t kConnectionStackBytes = 256 * 1024;

std::atomic<bool> gAcceptingTransfers{true};

// Given to the send limiter alone. The event is queued for the main target, so the caller does not
// wait for its handlers.
void PostServerSpeed(std::int32_t movedThisSecond) {
    Event event(kEventClassServerSpeed, 1);
    event.SetParameter(kEventParamDirectObject, kTypeSInt32, movedThisSecond);
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

class Listener {
  public:
    // The order matters. Wake ends AcceptUntilWoken and Join waits for the listen task, so the
    // socket is not closed under a running accept and this listener admits nothing after CancelAll
    // has gone through the registry. Connection tasks are told to end here but not waited for.
    ~Listener() {
        listening_.Wake();
        task_->Join();
        listening_.Close();
        server_->sendLimiter->Stop();
        server_->receiveLimiter->Stop();
        OpenTransferConnections().CancelAll();
    }

    static std::variant<std::unique_ptr<Listener>, TransferServerFailure> Start(
        std::shared_ptr<TransferServerState> server) {
        auto opened = ListeningSocket::Open(server->options.port, server->options.loopbackOnly,
                                            server->options.maxConnections);
        if (auto* failure = std::get_if<ListenFailure>(&opened)) {
            return *failure;
        }
        std::unique_ptr<Listener> listener(
            new Listener(std::move(server), std::move(std::get<ListeningSocket>(opened))));
        // The task keeps a plain pointer: moving the unique_ptr leaves the Listener where it is,
        // and the destructor joins the task before the members go.
        Listener* body = listener.get();
        const OSStatus started = Task::Start(
            "transfer listen", kListenerStackBytes,
            [body] {
                // The port is already open, so peers that connect during the sweep wait in the
                // listen queue, and the caller of Start is not held up by it.
                body->RemoveStaleUploads();
                body->listening_.AcceptUntilWoken(
                    [body](UniqueFd connection) { body->StartConnection(std::move(connection)); });
            },
            body->task_);
        if (started != noErr) {
            return TransferServerFailure{"task", static_cast<int>(started)};
        }
        return listener;
    }

    std::uint16_t Port() const { return listening_.Port(); }

  private:
    // Uploads whose senders are gone for good give their accounts' room back.
    void RemoveStaleUploads() {
        const std::chrono::seconds age = server_->options.stalePartialAge;
        RemoveStalePartials(age, [&](const std::string& account, const std::string& upload) {
            // The age is told in whole days: the default of 24 * 7 hours gives 168 / 24 = 7, and a
            // part of a day is dropped.
            server_->inputs->PostLogMessage(
                "The unfinished upload " + upload + " from " + account +
                " was removed: nothing had arrived for it for " +
                std::to_string(std::chrono::duration_cast<std::chrono::hours>(age).count() / 24) +
                " days");
        });
    }

    Listener(std::shared_ptr<TransferServerState> server, ListeningSocket listening)
        : server_(std::move(server)), listening_(std::move(listening)) {}

    // A connection for which no connection that has not proven its account can make room is
    // closed unanswered.
    void StartConnection(UniqueFd connection) {
        if (!gAcceptingTransfers) {
            return;
        }
        // Shared by the registry's callback, which signals it, and the connection task, which is
        // handed it to learn that it must end.
        auto cancel = std::make_shared<TransferCancel>();
        auto ticket = OpenTransferConnections().Admit(
            net::PeerAddressText(connection.Get()), [cancel] { cancel->Signal(); },
            {.maxConnections = server_->options.maxConnections,
             .maxPerAddress = server_->options.maxConnectionsPerAddress,
             .shelter = server_->options.newcomerShelter});
        if (!ticket) {
            return;
        }
        // Behind a shared pointer the descriptor can sit in a closure that may be copied, even
        // though it can itself only be moved.
        auto socket = std::make_shared<UniqueFd>(std::move(connection));
        std::shared_ptr<net::ConnectionRegistry::Ticket> admitted = std::move(ticket);
        Task::StartDetached("transfer connection", kConnectionStackBytes,
                            [socket, server = server_, cancel, admitted]() mutable {
                                RunTransferConnection(std::move(*socket), std::move(server), cancel,
                                                      *admitted);
                                // The connection counts as open until OpenSSL's per-thread state
                                // is gone: a process that waits for its connections and exits
                                // then holds nothing of them.
                                OPENSSL_thread_stop();
                                admitted.reset();
                            });
    }

    std::shared_ptr<TransferServerState> server_;
    ListeningSocket listening_;
    std::unique_ptr<Task> task_;
};

// Held while a stop joins the listen task, so nothing that runs on that task may take it, and that
// includes PostLogMessage during the stale sweep. Settings() is also called under it, so an
// implementation must not call back into the functions below that lock it.
std::mutex gTransferServerLock;
std::unique_ptr<Listener> gTransferServer;
std::shared_ptr<TransferServerState> gTransferServerState;

}  // namespace

std::optional<TransferServerFailure> StartTransferServer(
    const TransferServerOptions& options, std::shared_ptr<TransferServerInputs> inputs) {
    const std::lock_guard lock(gTransferServerLock);
    // The old server goes first so that the new one can take the same port. A start that then
    // fails leaves no server running.
    gTransferServer.reset();
    gTransferServerState.reset();
    auto server = std::make_shared<TransferServerState>();
    server->options = options;
    // Read before the next line moves `inputs` away and leaves it null.
    const TransferServerSettings settings = inputs->Settings();
    server->inputs = std::move(inputs);
    server->nonces = std::make_unique<NonceIssuer>(options.nonceLifetime);
    server->sendLimiter =
        std::make_unique<ServerBandwidthLimiter>(settings.sendLimit, PostServerSpeed);
    server->receiveLimiter = std::make_unique<ServerBandwidthLimiter>(settings.receiveLimit);
    auto started = Listener::Start(server);
    // When the port could not be opened there is no Listener whose destructor would stop the
    // limiters, so they are stopped here.
    if (auto* failure = std::get_if<TransferServerFailure>(&started)) {
        server->sendLimiter->Stop();
        server->receiveLimiter->Stop();
        return *failure;
    }
    gTransferServer = std::move(std::get<std::unique_ptr<Listener>>(started));
    gTransferServerState = std::move(server);
    return std::nullopt;
}

void StopTransferServer() {
    const std::lock_guard lock(gTransferServerLock);
    gTransferServer.reset();
    gTransferServerState.reset();
}

std::optional<std::uint16_t> TransferServerPort() {
    const std::lock_guard lock(gTransferServerLock);
    if (!gTransferServer) {
        return std::nullopt;
    }
    return gTransferServer->Port();
}

// The flag belongs to the process, not to one server: it outlasts a stop and a new start, and
// connections already admitted carry on.
void SetTransferServerAccepting(bool accepting) {
    gAcceptingTransfers = accepting;
}

// Hands on the two numbers and does not look at sendLimited or receiveLimited. Without a running
// server nothing is kept, as the next start asks Settings() afresh.
void UpdateTransferServerLimits(const TransferServerSettings& settings) {
    const std::lock_guard lock(gTransferServerLock);
    if (gTransferServerState) {
        gTransferServerState->sendLimiter->SetLimit(settings.sendLimit);
        gTransferServerState->receiveLimiter->SetLimit(settings.receiveLimit);
    }
}

int CancelReceivingTransfers() {
    return OpenTransferConnections().CancelAll(kReceivingConnectionRole);
}

int SendingFileCount() {
    return ServerTransferCounters().Running(Direction::kSend);
}

int ReceivingFileCount() {
    return ServerTransferCounters().Running(Direction::kReceive);
}

// The listener is left running, so connections can still be admitted during the wait unless
// accepting was turned off or the server stopped beforehand.
bool EndTransferConnections(std::chrono::milliseconds wait) {
    OpenTransferConnections().CancelAll();
    return OpenTransferConnections().WaitUntilEmpty(wait);
}

}  // namespace zl
