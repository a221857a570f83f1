/*
 * Carries Apple events between processes of one user over Unix stream sockets, one event per
 * connection. A sender connects, writes a frame and may read a reply; launching a program instead
 * passes it one end of a socket pair as descriptor 3. On the receiving side Start prepares a
 * private folder, takes a lock and listens, and StartDispatching hangs the listener, adopted
 * connections and launch events on the main run loop. There a connection goes through Watch,
 * ReadFrom, Answer and Close, which share the connections_ map. Senders block up to a deadline,
 * while the server collects frames piecemeal from callbacks.
 */
#include "platform/appleevents/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/appleevents/codec.h"
#include "platform/runtime/child_signals.h"

namespace zl {

namespace fs = std::filesystem;
using net::UniqueFd;

namespace {

constexpr const char* kSocketName = "events";
constexpr const char* kLockName = "events.lock";
constexpr std::chrono::milliseconds kServerIOTimeout{5000};
// A sender has this long to send its whole event.
constexpr std::chrono::milliseconds kConnectionReadTimeout{30000};
constexpr std::size_t kMaxConnections = 32;

// Not owned: the constructor points it at the newest server, and the destructor clears it if it
// still points there, so a replaced server cannot wipe its successor.
AppleEventServer* gCurrentServer = nullptr;

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool MakeAddress(const fs::path& socket, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // Equality is refused too, as the terminating zero needs a place: with the 108 bytes of Linux,
    // 107 characters fit and 108 do not.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool HasRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime == '/';
}

// Without a runtime folder: the temporary folder, which other users share.
fs::path TemporaryFolder() {
    const char* temporary = std::getenv("TMPDIR");
    return temporary && *temporary == '/' ? fs::path(temporary) : fs::path("/tmp");
}

// Whoever may write into the socket's folder may put a socket of their own there; the runtime
// folder itself is no guarantee, as a folder given in XDG_RUNTIME_DIR may be anyone's.
bool IsForeignFolder(const fs::path& folder) {
    // lstat does not follow a symbolic link, so a link counts as foreign wherever it leads. A
    // missing folder does not, which lets Connect go on and report procNotFound instead of
    // permErr. Permissions for group or others disqualify: 0750 & 077 leaves 050, 0700 leaves
    // nothing.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return errno != ENOENT;
    }
    return !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0;
}

// The user ID comes from the kernel, not from anything the peer sends; a failed query counts as a
// mismatch.
bool PeerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

// procNotFound when nothing answers; permErr when the socket's folder is not this user's own or
// another user's process listens on it.
UniqueFd Connect(const fs::path& socket, std::string& error, OSStatus& status) {
    status = procNotFound;
    sockaddr_un address{};
    if (!MakeAddress(socket, address)) {
        error = "socket path too long: " + socket.string();
        return {};
    }
    if (IsForeignFolder(socket.parent_path())) {
        status = permErr;
        error = socket.parent_path().string() + " is not a private folder of this user";
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = ErrnoText("socket");
        return {};
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "Zephlow 3 is not running (" + socket.string() + ": " + std::strerror(errno) + ")";
        return {};
    }
    if (!PeerIsThisUser(fd.Get())) {
        status = permErr;
        error = socket.string() + " is answered by a process of another user";
        return {};
    }
    status = noErr;
    return fd;
}

std::chrono::steady_clock::time_point Deadline(std::chrono::milliseconds timeout) {
    return std::chrono::steady_clock::now() + timeout;
}

// Clamped at zero because poll takes a negative timeout as no limit at all; once the deadline is
// past, poll looks once and returns.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on a descriptor until the deadline; false on time-out or error.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        // Also true for a hang-up or socket error, which the caller's next send or recv reports.
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Sends without blocking and waits in poll when the socket buffer is full, so one deadline covers
// the waits of the whole frame. MSG_NOSIGNAL turns a closed peer into EPIPE, reported as
// connectionInvalid, where SIGPIPE would by default end the process.
OSStatus WriteAll(int fd, std::string_view bytes, std::string& error,
                  std::chrono::milliseconds timeout) {
    const auto deadline = Deadline(timeout);
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        const int failure = written < 0 ? errno : 0;
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (failure == EINTR) {
            continue;
        } else if (failure == EAGAIN || failure == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLOUT, deadline)) {
                error = "timed out sending the event";
                return errAETimeout;
            }
        } else if (failure == EPIPE || failure == ECONNRESET) {
            error = "the connection closed before the reply";
            return connectionInvalid;
        } else {
            error = std::string("sending the event: ") + std::strerror(failure);
            return connectionInvalid;
        }
    }
    return noErr;
}

OSStatus ReadReply(int fd, AppleEvent& reply, std::string& error,
                   std::chrono::milliseconds timeout) {
    std::string frame;
    if (OSStatus status = ReceiveAppleEventFrame(fd, frame, error, timeout); status != noErr) {
        return status;
    }
    DecodedAppleEvent decoded = DecodeAppleEvent(frame);
    if (!decoded.event || decoded.kind != AppleEventKind::kReply) {
        error = "malformed reply: " + (decoded.error.empty() ? "not a reply" : decoded.error);
        return errAECorruptData;
    }
    reply = std::move(*decoded.event);
    return noErr;
}

OSStatus WriteEvent(int fd, const AppleEvent& event, std::string& error,
                    std::chrono::milliseconds timeout) {
    const auto frame = EncodeAppleEvent(event, AppleEventKind::kEvent);
    if (!frame) {
        error = "the event is larger than " + std::to_string(kMaxAppleEventFrameBytes) + " bytes";
        return errAECorruptData;
    }
    return WriteAll(fd, *frame, error, timeout);
}

// The timeout applies to sending and to receiving separately, so with 5 s the call may take almost
// 10 s.
OSStatus Exchange(int fd, const AppleEvent& event, AppleEvent& reply, std::string& error,
                  std::chrono::milliseconds timeout) {
    if (OSStatus status = WriteEvent(fd, event, error, timeout); status != noErr) {
        return status;
    }
    return ReadReply(fd, reply, error, timeout);
}

// Write failures are dropped, since the sender may have gone, as after PostAppleEvent. A reply
// that EncodeAppleEvent refuses is replaced by a small error reply, so the sender learns why; its
// two short parameters fit the limits, which is what allows the plain dereference.
void SendReplyFrame(int fd, const AppleEvent& reply) {
    std::string ignored;
    if (auto frame = EncodeAppleEvent(reply, AppleEventKind::kReply)) {
        WriteAll(fd, *frame, ignored, kServerIOTimeout);
        return;
    }
    AppleEvent tooLarge = AppleEvent::Reply();
    tooLarge.PutParam(keyErrorNumber, Descriptor::Long(errAECorruptData));
    tooLarge.PutParam(keyErrorString, Descriptor::Text("the reply is too large"));
    WriteAll(fd, *EncodeAppleEvent(tooLarge, AppleEventKind::kReply), ignored, kServerIOTimeout);
}

// The connection a launched application receives its event on: `theirs` becomes its fd 3.
OSStatus MakeLaunchConnection(UniqueFd& ours, UniqueFd& theirs, std::string& error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = ErrnoText("socketpair");
        return OSStatusFromErrno(errno);
    }
    ours = UniqueFd(pair[0]);
    theirs = UniqueFd(pair[1]);
    return noErr;
}

AppleEvent ErrorReply(OSStatus status, const std::string& text) {
    AppleEvent reply = AppleEvent::Reply();
    reply.PutParam(keyErrorNumber, Descriptor::Long(status));
    reply.PutParam(keyErrorString, Descriptor::Text(text));
    return reply;
}

}  // namespace

// The user ID in the name keeps users apart who share the temporary folder: for user 1000 it ends
// in -1000. A process with another XDG_RUNTIME_DIR or TMPDIR may compute another path.
fs::path AppleEventSocketFolder() {
    if (HasRuntimeFolder()) {
        return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "zephlow3";
    }
    return TemporaryFolder() / ("zephlow3-" + std::to_string(::geteuid()));
}

fs::path AppleEventSocketPath() {
    return AppleEventSocketFolder() / kSocketName;
}

// mkdir's mode does not apply to a folder that exists already, so type, owner and mode are
// examined afterwards, with lstat so that a symbolic link does not pass as a folder. A folder of
// this user with mode 0755 is narrowed to 0700, while another user's is refused with permErr.
OSStatus PrepareAppleEventSocketFolder(const fs::path& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = ErrnoText("creating " + folder.string());
        return OSStatusFromErrno(errno);
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        error = ErrnoText(folder.string());
        return OSStatusFromErrno(errno);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        error = folder.string() + " is not a folder of this user";
        return permErr;
    }
    if ((status.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        error = ErrnoText("restricting " + folder.string());
        return OSStatusFromErrno(errno);
    }
    return noErr;
}

// Reads the 4 length bytes, then as many as they announce; a length of 100 raises wanted to 104.
// recv asks for no more than is still wanted, so the size passes through exactly 4, where the
// length is examined, and bytes after the frame stay in the socket. One deadline covers the whole
// frame, so a peer that trickles bytes cannot extend it.
OSStatus ReceiveAppleEventFrame(int fd, std::string& frame, std::string& error,
                                std::chrono::milliseconds timeout) {
    const auto deadline = Deadline(timeout);
    frame.clear();
    std::size_t wanted = kFrameLengthBytes;
    while (frame.size() < wanted) {
        if (!WaitFor(fd, POLLIN, deadline)) {
            error = "no reply within " + std::to_string(timeout.count() / 1000) + " s";
            return errAETimeout;
        }
        char buffer[16384];
        const ssize_t got =
            ::recv(fd, buffer, std::min(sizeof buffer, wanted - frame.size()), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            error = "the connection closed before the reply";
            return connectionInvalid;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            error = ErrnoText("receiving");
            return connectionInvalid;
        }
        frame.append(buffer, static_cast<std::size_t>(got));
        if (frame.size() == kFrameLengthBytes) {
            const auto length = FrameBodyLength(frame);
            if (!length) {
                error = "frame larger than " + std::to_string(kMaxAppleEventFrameBytes) + " bytes";
                return errAECorruptData;
            }
            wanted = kFrameLengthBytes + *length;
        }
    }
    return noErr;
}

OSStatus SendAppleEvent(const AppleEvent& event, AppleEvent& reply, std::string& error,
                        std::chrono::milliseconds timeout, const fs::path& socket) {
    OSStatus status = noErr;
    UniqueFd fd = Connect(socket, error, status);
    if (!fd) {
        return status;
    }
    return Exchange(fd.Get(), event, reply, error, timeout);
}

// Returns once the frame is in the socket and closes the connection without reading. Bytes already
// sent stay readable for the server, whose own attempt to reply then fails quietly.
OSStatus PostAppleEvent(const AppleEvent& event, std::string& error, const fs::path& socket) {
    OSStatus status = noErr;
    UniqueFd fd = Connect(socket, error, status);
    if (!fd) {
        return status;
    }
    return WriteEvent(fd.Get(), event, error, kServerIOTimeout);
}

// Connects and hangs up at once; the server sees the end of input and closes its side. A socket
// refused for its folder or its user counts as not running.
bool IsApplicationRunning(const fs::path& socket) {
    std::string ignored;
    OSStatus status = noErr;
    return static_cast<bool>(Connect(socket, ignored, status));
}

// Hands the program one end of a socket pair and waits for the reply on the other, so no listening
// socket is needed. The 3 in argv must match the dup2 target in the grandchild.
OSStatus LaunchApplicationWithEvent(const fs::path& program, const AppleEvent& event,
                                    AppleEvent& reply, std::string& error,
                                    std::chrono::milliseconds timeout) {
    UniqueFd ours;
    UniqueFd theirs;
    if (OSStatus status = MakeLaunchConnection(ours, theirs, error); status != noErr) {
        return status;
    }
    // Everything the child needs is made before fork.
    const std::string programText = program.string();
    const std::string fdText = "3";
    const char* argv[] = {programText.c_str(), kAppleEventFdOption, fdText.c_str(), nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        error = ErrnoText("fork");
        return OSStatusFromErrno(errno);
    }
    if (child == 0) {
        // Detached: a session of its own, and the grandchild is adopted by init.
        ::setsid();
        // The middle process leaves at once, so the program is not a child the caller would have
        // to reap. If this fork fails the middle process leaves too, and the exchange ends with
        // connectionInvalid.
        if (::fork() != 0) {
            ::_exit(0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(theirs.Get(), 3);  // dup2 clears close-on-exec on the copy
        RestoreSignalDefaultsInChild();
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // With our copy still open, the death of the program would not show as a hang-up, and the
    // exchange would run into its timeout instead.
    theirs.Reset();
    const OSStatus result = Exchange(ours.Get(), event, reply, error, timeout);
    if (result == connectionInvalid) {
        error = "Zephlow 3 (" + programText + ") ended without answering the event";
    }
    return result;
}

namespace {

// The spawn's settings: its own session, the default signal dispositions and an empty mask
// (a host process may have changed both), standard streams on /dev/null, `connection` as fd 3
// and every other descriptor closed.
class DetachedSpawn {
  public:
    // The file actions run in the order added: the connection has to be copied to 3 before
    // everything from 4 up is closed, and 2 is copied from 1 once that is open.
    explicit DetachedSpawn(int connection) {
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_init(&actions_);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions_, 1, 2);
        ::posix_spawn_file_actions_adddup2(&actions_, connection, 3);
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, 4);
    }
    ~DetachedSpawn() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    DetachedSpawn(const DetachedSpawn&) = delete;
    DetachedSpawn& operator=(const DetachedSpawn&) = delete;

    // posix_spawn returns the error number instead of leaving it in errno, so the caller works
    // from the result.
    int Run(const std::string& program, char* const argv[]) {
        pid_t child = 0;
        return ::posix_spawn(&child, program.c_str(), &actions_, &attributes_, argv, environ);
    }

  private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

}  // namespace

// Returns when the event is written, without waiting for a reply. A frame that fits the socket
// buffer waits there until the program reads it; for a larger one the program must read within
// kServerIOTimeout.
OSStatus SpawnApplicationWithEvent(const fs::path& program, const AppleEvent& event,
                                   std::string& error) {
    UniqueFd ours;
    UniqueFd theirs;
    if (OSStatus status = MakeLaunchConnection(ours, theirs, error); status != noErr) {
        return status;
    }
    std::string programText = program.string();
    std::string option = kAppleEventFdOption;
    std::string fdText = "3";
    char* argv[] = {programText.data(), option.data(), fdText.data(), nullptr};
    if (const int failure = DetachedSpawn(theirs.Get()).Run(programText, argv); failure != 0) {
        error = "starting " + programText + ": " + std::strerror(failure);
        return OSStatusFromErrno(failure);
    }
    theirs.Reset();
    return WriteEvent(ours.Get(), event, error, kServerIOTimeout);
}

// The order matters: the private folder comes first, then the lock, and the old socket file is
// removed under the lock, since otherwise a second copy would delete the socket of a running one.
// On failure server is left untouched and the local descriptors close, which frees the lock.
OSStatus AppleEventServer::Start(const fs::path& socket, std::unique_ptr<AppleEventServer>& server,
                                 std::string& error) {
    if (OSStatus status = PrepareAppleEventSocketFolder(socket.parent_path(), error);
        status != noErr) {
        return status;
    }
    // The lock has a file of its own that is left in place, as removing it would let two processes
    // lock two different files of the same name. The kernel drops the lock when its descriptor
    // closes, so a crash leaves none behind.
    const fs::path lockPath = socket.parent_path() / kLockName;
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        error = ErrnoText(lockPath.string());
        return OSStatusFromErrno(errno);
    }
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        error = "another copy of Zephlow 3 holds " + lockPath.string();
        return fBsyErr;
    }
    sockaddr_un address{};
    if (!MakeAddress(socket, address)) {
        error = "socket path too long: " + socket.string();
        return bdNamErr;
    }
    // Whoever held the lock before us is gone; its socket file is stale.
    ::unlink(socket.c_str());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener ||
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socket.c_str(), 0600) != 0 || ::listen(listener.Get(), 16) != 0) {
        error = ErrnoText("listening on " + socket.string());
        return OSStatusFromErrno(errno);
    }
    server.reset(new AppleEventServer(socket, std::move(listener), std::move(lock)));
    return noErr;
}

// With no listener, StartDispatching adds no listen watch and the destructor removes no socket
// file; events come through AddLaunchEvent and AdoptConnection.
std::unique_ptr<AppleEventServer> AppleEventServer::WithoutSocket() {
    return std::unique_ptr<AppleEventServer>(new AppleEventServer({}, {}, {}));
}

AppleEventServer::AppleEventServer(fs::path socket, UniqueFd listener, UniqueFd lock)
    : socket_(std::move(socket)), listener_(std::move(listener)), lock_(std::move(lock)) {
    gCurrentServer = this;
}

// The run-loop callbacks hold this, so watches and timers have to go before the object does. The
// socket file is removed while lock_ is still held, as members are destroyed after the body; a
// successor that gets the lock therefore does not lose its own socket file.
AppleEventServer::~AppleEventServer() {
    if (gCurrentServer == this) {
        gCurrentServer = nullptr;
    }
    if (launchTimer_) {
        launchTimer_->Invalidate();
    }
    if (listenWatch_) {
        listenWatch_->Remove();
    }
    for (auto& [fd, connection] : connections_) {
        connection->watch->Remove();
        connection->deadline->Invalidate();
    }
    if (listener_) {
        ::unlink(socket_.c_str());
    }
}

AppleEventServer* AppleEventServer::Current() {
    return gCurrentServer;
}

void AppleEventServer::AddLaunchEvent(AppleEvent event) {
    launchEvents_.push_back(std::move(event));
}

// Before StartDispatching the connection waits in adopted_ unread, so its event cannot reach the
// handlers early.
void AppleEventServer::AdoptConnection(UniqueFd connection) {
    if (dispatching_) {
        Watch(std::move(connection));
    } else {
        adopted_.push_back(std::move(connection));
    }
}

// Takes effect once; later calls return at the top. Launch events are left to a zero-delay timer
// on the run loop instead of being dispatched here.
void AppleEventServer::StartDispatching() {
    if (dispatching_) {
        return;
    }
    dispatching_ = true;
    if (listener_) {
        listenWatch_ = RunLoop::Main().AddFdWatch(
            listener_.Get(), kFdRead, [this](FdWatch&, std::uint32_t) { AcceptConnections(); });
    }
    while (!adopted_.empty()) {
        Watch(std::move(adopted_.front()));
        adopted_.pop_front();
    }
    launchTimer_ = RunLoop::Main().AddTimer(Duration::zero(), Duration::zero(),
                                            [this](RunLoopTimer&) { DispatchLaunchEvents(); });
}

// An event leaves the queue before its handler runs, so a handler that comes back here through a
// nested loop does not meet it again. Replies have no recipient and are discarded.
void AppleEventServer::DispatchLaunchEvents() {
    while (!launchEvents_.empty()) {
        const AppleEvent event = std::move(launchEvents_.front());
        launchEvents_.pop_front();
        AppleEvent ignored = AppleEvent::Reply();
        DispatchAppleEvent(event, ignored);
    }
}

// The listener is non-blocking, so an empty queue makes accept4 fail and ends the loop instead of
// stalling the run loop.
void AppleEventServer::AcceptConnections() {
    for (;;) {
        UniqueFd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            return;
        }
        if (!PeerIsThisUser(fd.Get())) {
            ++refusedPeers_;
            continue;  // closed unread
        }
        // With 32 connections open, a newcomer is closed without an answer as fd goes out of
        // scope.
        if (connections_.size() >= kMaxConnections) {
            continue;
        }
        Watch(std::move(fd));
    }
}

// Puts a connection under a read watch and a 30 s deadline. The non-blocking flag matters for
// adopted descriptors, which need not have it yet, since ReadFrom must not stall the run loop. The
// callbacks carry the descriptor number and look it up again, so one that finds no entry does
// nothing.
void AppleEventServer::Watch(UniqueFd fd) {
    const int key = fd.Get();
    ::fcntl(key, F_SETFL, ::fcntl(key, F_GETFL) | O_NONBLOCK);
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    connection->watch = RunLoop::Main().AddFdWatch(
        key, kFdRead, [this, key](FdWatch&, std::uint32_t) { ReadFrom(key); });
    if (!connection->watch) {
        return;
    }
    connection->deadline = RunLoop::Main().AddTimer(kConnectionReadTimeout, Duration::zero(),
                                                    [this, key](RunLoopTimer&) { Close(key); });
    connections_[key] = std::move(connection);
}

// Makes one read per callback and keeps the partial frame in the connection. With 4 bytes in hand
// and a length of 100, the next read asks for at most 100, and the frame is complete at 104.
void AppleEventServer::ReadFrom(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) {
        return;
    }
    Connection& connection = *found->second;
    char buffer[16384];
    const std::size_t have = connection.frame.size();
    std::size_t wanted = kFrameLengthBytes;
    if (have >= kFrameLengthBytes) {
        // The length has a value here: an oversized one was refused, and the connection closed,
        // when the fourth byte arrived.
        wanted += *FrameBodyLength(connection.frame);
    }
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, wanted - have), 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        Close(fd);
        return;
    }
    if (got < 0) {
        return;
    }
    connection.frame.append(buffer, static_cast<std::size_t>(got));
    if (connection.frame.size() == kFrameLengthBytes && !FrameBodyLength(connection.frame)) {
        SendReplyFrame(fd, ErrorReply(errAECorruptData,
                                      "frame larger than " +
                                          std::to_string(kMaxAppleEventFrameBytes) + " bytes"));
        Close(fd);
        return;
    }
    if (connection.frame.size() > kFrameLengthBytes &&
        connection.frame.size() == kFrameLengthBytes + *FrameBodyLength(connection.frame)) {
        Answer(connection);
    }
}

// Decodes the complete frame, dispatches it and closes the connection, whatever the outcome. The
// deadline is cancelled first, since it could otherwise close the connection under a slow handler
// that runs a nested loop. Close destroys the Connection, so the reference is dead after it.
void AppleEventServer::Answer(Connection& connection) {
    const int fd = connection.fd.Get();
    // A handler may run a nested loop (a dialog); this connection is not read meanwhile.
    connection.watch->SetEvents(0);
    connection.deadline->Invalidate();
    DecodedAppleEvent decoded = DecodeAppleEvent(connection.frame);
    AppleEvent reply = AppleEvent::Reply();
    if (!decoded.event || decoded.kind != AppleEventKind::kEvent) {
        reply = ErrorReply(
            errAECorruptData,
            "malformed event: " + (decoded.error.empty() ? "not an event" : decoded.error));
    } else {
        DispatchAppleEvent(*decoded.event, reply);
    }
    SendReplyFrame(fd, reply);
    Close(fd);
}

// Stops the watch and the timer before erase lets go of the descriptor, as the kernel may give the
// same number to the next connection and an old callback would then act on that one. A second call
// for a closed descriptor finds no entry and returns.
void AppleEventServer::Close(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) {
        return;
    }
    found->second->watch->Remove();
    found->second->deadline->Invalidate();
    connections_.erase(found);
}

}  // namespace zl
