#include "sharing/sharing_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "platform/net/socket.h"
#include "platform/runtime/task.h"

namespace zl {
namespace {

using net::UniqueFd;

constexpr int kListenBacklog = 3;
constexpr std::size_t kReadBufferBytes = 512;
constexpr std::size_t kListenerStackBytes = 48 * 1024;
constexpr std::size_t kSessionStackBytes = 32 * 1024;

int PollMilliseconds(std::chrono::milliseconds timeout) {
    return static_cast<int>(timeout.count());
}

bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, PollMilliseconds(timeout));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// The socket is non-blocking, so a peer that takes nothing costs this session its time-out and
// nobody else anything.
bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, timeout)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Bytes from the peer; none at its end, on an error or after the time-out.
std::optional<std::string> ReadSome(int fd, std::chrono::milliseconds timeout) {
    char buffer[kReadBufferBytes];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            return std::string(buffer, static_cast<std::size_t>(got));
        }
        if (got == 0) {
            return std::nullopt;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd, POLLIN, timeout)) {
            return std::nullopt;
        }
    }
}

// The sockets of the running sessions, so that the application can end them before it goes.
class OpenSessions {
  public:
    void Add(int socket) {
        const std::lock_guard lock(mutex_);
        sockets_.insert(socket);
    }
    void Remove(int socket) {
        const std::lock_guard lock(mutex_);
        sockets_.erase(socket);
        ended_.notify_all();
    }
    // A socket is closed only after its removal, so the one shut down here is still the
    // session's.
    bool EndAll(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        for (const int socket : sockets_) {
            ::shutdown(socket, SHUT_RDWR);
        }
        return ended_.wait_for(lock, wait, [this] { return sockets_.empty(); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::set<int> sockets_;
};

// Never destroyed: sessions may still end while the process exits.
OpenSessions& gOpenSessions = *new OpenSessions;

class SessionRegistration {
  public:
    explicit SessionRegistration(int socket) : socket_(socket) { gOpenSessions.Add(socket_); }
    ~SessionRegistration() { gOpenSessions.Remove(socket_); }
    SessionRegistration(const SessionRegistration&) = delete;
    SessionRegistration& operator=(const SessionRegistration&) = delete;

  private:
    int socket_;
};

class Session {
  public:
    Session(int socket, SharingSessionInputs& inputs, std::chrono::milliseconds idleTimeout)
        : socket_(socket), registration_(socket), inputs_(inputs), timeout_(idleTimeout) {
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    }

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
            inputs_.PostLogMessage("Failed login from " + net::PeerAddressText(socket_.Get()));
            Send(kBadAuthenticationReply);
            return;
        }
        inputs_.PostLogMessage(AcceptedLogLine(*account));
        if (!Send(FormatLoginAccepted(*account))) {
            return;
        }
        AnswerCommands(*account);
    }

  private:
    std::optional<SessionAccount> CheckLoginLine(const ReceivedLine& line,
                                                 std::string_view challenge) {
        if (line.overlong) {
            return std::nullopt;
        }
        const AccountDirectory accounts = [this](std::string_view name) {
            return inputs_.FindAccount(name);
        };
        return CheckLogin(line.text, challenge, accounts, inputs_.GuestEnabled());
    }

    std::string AcceptedLogLine(const SessionAccount& account) {
        std::string line = "Sucessful login from " + net::PeerAddressText(socket_.Get()) +
                           "\rLogged in as " + account.name +
                           ", can access the following folder(s): ";
        inputs_.WithFolders([&](const std::vector<SharedFolderRow>& folders, bool) {
            for (const std::uint32_t uid : account.access) {
                for (const SharedFolderRow& folder : folders) {
                    if (folder.uid == uid) {
                        line += folder.name + ", ";
                    }
                }
            }
        });
        return line;
    }

    void AnswerCommands(const SessionAccount& account) {
        while (const std::optional<ReceivedLine> line = NextLine()) {
            const SharingCommand command = ParseCommand(*line);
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
                inputs_.WithFolders(
                    [&](const std::vector<SharedFolderRow>& folders, bool shareFiles) {
                        reply = FormatFoldersReply(folders, account, shareFiles);
                    });
                return reply;
            case SharingCommand::Items:
                inputs_.WithItems(
                    [&](const std::vector<SharedFolderRow>& folders, const ItemDirectory& items) {
                        reply = FormatItemsReply(folders, items, account);
                    });
                return reply;
            case SharingCommand::Recv:
                return FormatReceivedFilesReply(inputs_.ReceivedFiles(), inputs_.IncomingFolder(),
                                                account);
            case SharingCommand::Quit:
            case SharingCommand::Unknown:
                break;
        }
        return std::string(kUnknownCommandReply);
    }

    // The next line however the peer split it; none when the peer is gone or silent too long.
    std::optional<ReceivedLine> NextLine() {
        while (lines_.empty()) {
            const std::optional<std::string> bytes = ReadSome(socket_.Get(), timeout_);
            if (!bytes) {
                return std::nullopt;
            }
            for (ReceivedLine& line : reader_.Feed(*bytes)) {
                lines_.push_back(std::move(line));
            }
        }
        ReceivedLine line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

    bool Send(std::string_view bytes) { return SendAll(socket_.Get(), bytes, timeout_); }

    UniqueFd socket_;
    SessionRegistration registration_;  // after the socket, so it goes before the close
    SharingSessionInputs& inputs_;
    std::chrono::milliseconds timeout_;
    CommandLineReader reader_;
    std::deque<ReceivedLine> lines_;
};

}  // namespace

void SharingServerSession(int socket, SharingSessionInputs& inputs,
                          std::chrono::milliseconds idleTimeout) {
    Session(socket, inputs, idleTimeout).Run();
}

struct SharingListener::State {
    SharingListenerOptions options;
    std::shared_ptr<SharingSessionInputs> inputs;
    std::optional<ListeningSocket> listening;
    std::shared_ptr<std::atomic<std::size_t>> runningSessions =
        std::make_shared<std::atomic<std::size_t>>(0);
    std::unique_ptr<Task> task;

    void AcceptOne(UniqueFd connection) {
        if (runningSessions->load() >= options.maxSessions) {
            return;  // closed unanswered
        }
        StartSession(std::move(connection));
    }

    void StartSession(UniqueFd connection) {
        ++*runningSessions;
        auto socket = std::make_shared<UniqueFd>(std::move(connection));
        const OSStatus started = Task::StartDetached(
            "sharing session", kSessionStackBytes,
            [socket, sessionInputs = inputs, running = runningSessions,
             timeout = options.idleTimeout] {
                SharingServerSession(socket->Release(), *sessionInputs, timeout);
                --*running;
            });
        if (started != noErr) {
            --*runningSessions;
        }
    }
};

SharingListener::SharingListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

SharingListener::StartResult SharingListener::Start(const SharingListenerOptions& options,
                                                    std::shared_ptr<SharingSessionInputs> inputs) {
    auto state = std::make_shared<State>();
    state->options = options;
    state->inputs = std::move(inputs);
    auto opened = ListeningSocket::Open(options.port, options.loopbackOnly, kListenBacklog);
    if (auto* failure = std::get_if<ListenFailure>(&opened)) {
        return *failure;
    }
    state->listening = std::move(std::get<ListeningSocket>(opened));
    State* body = state.get();
    const OSStatus started = Task::Start(
        "sharing listen", kListenerStackBytes,
        [body] {
            body->listening->AcceptUntilWoken(
                [body](UniqueFd connection) { body->AcceptOne(std::move(connection)); });
        },
        state->task);
    if (started != noErr) {
        return Failure{"task", static_cast<int>(started)};
    }
    return std::unique_ptr<SharingListener>(new SharingListener(std::move(state)));
}

SharingListener::~SharingListener() {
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
    return gOpenSessions.EndAll(wait);
}

std::optional<std::uint16_t> SharingListenerPort() {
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
    return state_->runningSessions->load();
}

}  // namespace zl
