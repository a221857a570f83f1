/*
 * Accepts connections on the share port and serves each on a task of its own. The accept task
 * passes a connection to AcceptOne, which needs a ticket from gOpenSessions before it starts a
 * detached task around a Session. Run then sends a challenge, checks the one login line against it
 * and answers commands until the peer quits, fails or falls silent. The application's single
 * listener sits behind gSharingListenerLock. Stopping it leaves sessions running, as they hold
 * what they need themselves; EndSharingSessions reaches those through the registry.
 */
#include "sharing/sharing_server.h"

#include <deque>
#include <mutex>
#include <utility>

#include "platform/net/blocking_socket.h"
#include "platform/net/connection_registry.h"
#include "platform/net/socket.h"
#include "platform/runtime/task.h"

namespace zl {
namespace {

// Built-in folders keep no name of their own: the received files go by the name the peers show,
// the others are left out rather than listed as blanks.
std::string LoggedFolderName(const SharedFolderRow& folder) {
    if (!folder.name.empty()) {
        return folder.name + ", ";
    }
    return folder.uid == kReceivedFilesFolderUID ? std::string("Received Files, ") : std::string();
}

using net::UniqueFd;

constexpr std::size_t kReadBufferBytes = 512;
constexpr std::size_t kListenerStackBytes = 48 * 1024;
constexpr std::size_t kSessionStackBytes = 32 * 1024;

// Never destroyed: sessions may still end while the process exits.
net::ConnectionRegistry& gOpenSessions = *new net::ConnectionRegistry;

// One connection from greeting to end. The inputs are held by reference and must outlive the
// session. The cancel signal and the ticket may both be null, for a session that is neither
// counted nor cut from outside.
class Session {
  public:
    Session(net::UniqueFd socket, SharingSessionInputs& inputs, const SessionTimes& times,
            std::shared_ptr<const net::CancelSignal> cancel,
            std::unique_ptr<net::ConnectionRegistry::Ticket> ticket)
        : cancel_(std::move(cancel)),
          socket_(std::move(socket), cancel_ ? cancel_->ForSocket() : net::SocketCancel{}),
          ticket_(std::move(ticket)),
          inputs_(inputs),
          loginDeadline_(net::BlockingSocket::Clock::now() + times.login) {
        // The idle limit covers one silence, the deadline the whole login. With the default
        // options a peer sending a byte each second never meets the 5 minute limit, yet is cut off
        // after 10 seconds.
        socket_.SetIdleTimeout(times.idle);
        // Whatever trickles in, the login is over by then.
        socket_.SetDeadline(loginDeadline_);
    }

    // A session ended to make room for another leaves its connection open until its login
    // deadline, so a peer that reopens what closes does not end the newcomer in turn.
    ~Session() {
        if (ticket_ && ticket_->Dropped()) {
            // Release gives up the descriptor, so socket_ does not close it when the members are
            // destroyed right after this.
            ticket_->Park(socket_.Release(), loginDeadline_);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Run() {
        const std::optional<std::string> challenge = MakeLoginChallenge();
        if (!challenge || !Send(FormatGreeting(*challenge))) {
            return;
        }
        const std::optional<ReceivedLine> login = NextLine();
        if (!login) {
            return;
        }
        std::optional<SessionAccount> account = CheckLoginLine(*login, *challenge);
        if (!account) {
            // Logged before the reply, which may block or fail. The result of that Send does not
            // matter, since the session ends either way.
            inputs_.PostLogMessage("Failed login from " + net::PeerAddressText(socket_.Fd()));
            Send(kBadAuthenticationReply);
            return;
        }
        if (ticket_) {
            // From here the registry no longer counts the session among those waiting to log in,
            // which are the ones a newcomer may displace.
            ticket_->MarkAuthenticated();
        }
        // Lifts the login deadline, which would otherwise cut a logged-in session too. The idle
        // timeout stays in force.
        socket_.SetDeadline(net::BlockingSocket::Clock::time_point::max());
        inputs_.PostLogMessage(AcceptedLogLine(*account));
        if (!Send(FormatLoginAccepted(*account))) {
            return;
        }
        AnswerCommands(*account);
    }

  private:
    std::optional<SessionAccount> CheckLoginLine(const ReceivedLine& line,
                                                 std::string_view challenge) {
        // An overlong line is refused unparsed and gets the same log line and reply as a wrong
        // password.
        if (line.overlong) {
            return std::nullopt;
        }
        const AccountDirectory accounts = [this](std::string_view name) {
            return inputs_.FindAccount(name);
        };
        return CheckLogin(line.text, challenge, accounts, inputs_.GuestEnabled());
    }

    std::string AcceptedLogLine(const SessionAccount& account) {
        std::string line = "Sucessful login from " + net::PeerAddressText(socket_.Fd()) +
                           "\rLogged in as " + account.name +
                           ", can access the following folder(s): ";
        // The names follow the order of the account's access list, not of the folder table, and a
        // uid without a folder adds nothing. Folders named A and B add "A, B, ".
        inputs_.WithFolders([&](const std::vector<SharedFolderRow>& folders, bool) {
            for (const std::uint32_t uid : account.access) {
                for (const SharedFolderRow& folder : folders) {
                    if (folder.uid == uid) {
                        line += LoggedFolderName(folder);
                    }
                }
            }
        });
        return line;
    }

    void AnswerCommands(const SessionAccount& account) {
        while (const std::optional<ReceivedLine> line = NextLine()) {
            const SharingCommand command = ParseCommand(*line);
            // Quit is tested first, so it gets no reply. An unknown command does get one, and the
            // session goes on.
            if (command == SharingCommand::Quit || !Send(Reply(command, account))) {
                return;
            }
        }
    }

    std::string Reply(SharingCommand command, const SessionAccount& account) {
        std::string reply;
        switch (command) {
            case SharingCommand::Name:
                return FormatNameReply(inputs_.ComputerName());
            case SharingCommand::Folders:
                // The builder fills `reply` through a reference, which works because it runs
                // before WithFolders returns. Nothing is sent from inside it.
                inputs_.WithFolders(
                    [&](const std::vector<SharedFolderRow>& folders, bool shareFiles) {
                        reply = FormatFoldersReply(folders, account, shareFiles);
                    });
                return reply;
            case SharingCommand::Items:
                inputs_.WithItems(account, [&](const std::vector<SharedFolderRow>& folders,
                                               const ItemDirectory& items) {
                    reply = FormatItemsReply(folders, items, account);
                });
                return reply;
            case SharingCommand::Recv:
                // The table and the folder come from two separate calls, so one may be slightly
                // newer than the other.
                return FormatReceivedFilesReply(inputs_.ReceivedFiles(), inputs_.IncomingFolder(),
                                                account);
            case SharingCommand::Quit:
            case SharingCommand::Unknown:
                break;
        }
        return std::string(kUnknownCommandReply);
    }

    // The next line however the peer split it; none when the peer is gone, silent too long or
    // past the login's deadline.
    std::optional<ReceivedLine> NextLine() {
        // One receive may complete no line, one or several. If it brings two whole lines and half
        // a third, the first is returned, the second waits in lines_ for the next call and the
        // half stays in reader_.
        while (lines_.empty()) {
            std::string bytes;
            if (socket_.ReceiveSome(bytes, kReadBufferBytes) != net::SocketStatus::kDone) {
                return std::nullopt;
            }
            for (ReceivedLine& line : reader_.Feed(bytes)) {
                lines_.push_back(std::move(line));
            }
        }
        ReceivedLine line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

    bool Send(std::string_view bytes) { return socket_.SendAll(bytes) == net::SocketStatus::kDone; }

    // The order of these members matters: socket_ is initialised from cancel_, as the
    // constructor's parameter is already moved from by then, and cancel_ is destroyed after
    // socket_.
    std::shared_ptr<const net::CancelSignal> cancel_;
    net::BlockingSocket socket_;
    std::unique_ptr<net::ConnectionRegistry::Ticket> ticket_;
    SharingSessionInputs& inputs_;
    net::BlockingSocket::Clock::time_point loginDeadline_;
    CommandLineReader reader_;
    std::deque<ReceivedLine> lines_;
};

}  // namespace

void SharingServerSession(int socket, SharingSessionInputs& inputs, const SessionTimes& times) {
    // The temporary lives for this one statement, so the session is over and its socket given up
    // on return. Without a ticket it does not count against the limits, and EndSharingSessions
    // does not reach it.
    Session(net::UniqueFd(socket), inputs, times, nullptr, nullptr).Run();
}

struct SharingListener::State {
    SharingListenerOptions options;
    std::shared_ptr<SharingSessionInputs> inputs;
    std::optional<ListeningSocket> listening;
    std::unique_ptr<Task> task;

    // A connection for which no session not logged in can make room is closed unanswered.
    void AcceptOne(net::UniqueFd connection) {
        // Shared by the registry's callback and the session, so a cancel that arrives as the
        // session ends still finds a live signal.
        auto cancel = std::make_shared<net::CancelSignal>();
        auto ticket = gOpenSessions.Admit(net::PeerAddressText(connection.Get()),
                                          [cancel] { cancel->Cancel(); },
                                          {.maxConnections = options.maxSessions,
                                           .maxPerAddress = options.maxSessionsPerAddress,
                                           .shelter = options.newcomerShelter});
        if (!ticket) {
            // Returning destroys `connection`, which closes it.
            return;
        }
        // The descriptor and the ticket can only be moved. Behind shared_ptrs they leave the
        // lambda copyable, as std::function requires, and its const body can still move them out.
        auto socket = std::make_shared<net::UniqueFd>(std::move(connection));
        auto admitted =
            std::make_shared<std::unique_ptr<net::ConnectionRegistry::Ticket>>(std::move(ticket));
        // Captures the shared inputs and copies of the times, never the State, because the session
        // may outlive the listener.
        Task::StartDetached("sharing session", kSessionStackBytes,
                            [socket, admitted, cancel, sessionInputs = inputs,
                             times = SessionTimes{options.idleTimeout, options.loginTimeout}] {
                                Session(std::move(*socket), *sessionInputs, times, cancel,
                                        std::move(*admitted))
                                    .Run();
                            });
    }
};

SharingListener::SharingListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

SharingListener::StartResult SharingListener::Start(const SharingListenerOptions& options,
                                                    std::shared_ptr<SharingSessionInputs> inputs) {
    auto state = std::make_shared<State>();
    state->options = options;
    state->inputs = std::move(inputs);
    auto opened = ListeningSocket::Open(options.port, options.loopbackOnly, options.maxSessions);
    if (auto* failure = std::get_if<ListenFailure>(&opened)) {
        return *failure;
    }
    state->listening = std::move(std::get<ListeningSocket>(opened));
    // A plain pointer, since the state owns the task and a shared one would keep both alive for
    // good. It stays valid because the destructor joins the task before letting go of the state.
    State* body = state.get();
    const OSStatus started = Task::Start(
        "sharing listen", kListenerStackBytes,
        [body] {
            body->listening->AcceptUntilWoken(
                [body](UniqueFd connection) { body->AcceptOne(std::move(connection)); });
        },
        state->task);
    if (started != noErr) {
        // No listener is made here, so its destructor, which needs a task to join, does not run.
        return Failure{"task", static_cast<int>(started)};
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<SharingListener>(new SharingListener(std::move(state)));
}

SharingListener::~SharingListener() {
    // Wake makes the accept loop return and Join waits for that. Closing earlier could leave the
    // task accepting on a descriptor number already reused for something else.
    state_->listening->Wake();
    state_->task->Join();
    state_->listening->Close();
}

namespace {

std::mutex gSharingListenerLock;
std::unique_ptr<SharingListener> gSharingListener;

}  // namespace

std::optional<SharingListener::Failure> StartSharingListener(
    const SharingListenerOptions& options, std::shared_ptr<SharingSessionInputs> inputs) {
    const std::lock_guard lock(gSharingListenerLock);
    // The old listener must go first, or it would still hold the port the new one may want. If the
    // new start fails, none is left running. The lock is held through the join, so the accept task
    // must never call these functions.
    gSharingListener.reset();
    SharingListener::StartResult started = SharingListener::Start(options, std::move(inputs));
    if (auto* failure = std::get_if<SharingListener::Failure>(&started)) {
        return *failure;
    }
    gSharingListener = std::move(std::get<std::unique_ptr<SharingListener>>(started));
    return std::nullopt;
}

void StopSharingListener() {
    const std::lock_guard lock(gSharingListenerLock);
    gSharingListener.reset();
}

bool EndSharingSessions(std::chrono::milliseconds wait) {
    // Stop the listener before this, or connections admitted after CancelAll can keep the registry
    // from emptying within `wait`.
    gOpenSessions.CancelAll();
    return gOpenSessions.WaitUntilEmpty(wait);
}

std::optional<std::uint16_t> SharingListenerPort() {
    // The lock also covers the Port call below, so another thread cannot destroy the listener
    // during it.
    const std::lock_guard lock(gSharingListenerLock);
    if (!gSharingListener) {
        return std::nullopt;
    }
    return gSharingListener->Port();
}

std::uint16_t SharingListener::Port() const {
    return state_->listening->Port();
}

std::size_t SharingListener::RunningSessions() const {
    // Counts the registry shared by the whole process, so sessions left over from an earlier
    // listener are included.
    return gOpenSessions.Count();
}

}  // namespace zl
