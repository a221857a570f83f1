#include "sharing/transfer_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "core/cocoa_bridge.h"
#include "core/growl_notices.h"
#include "events/server_transfer_events.h"
#include "platform/net/http_message.h"
#include "platform/net/socket.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/run_loop.h"
#include "platform/runtime/task.h"
#include "sharing/received_file_store.h"
#include "sharing/transfer_limiter.h"
#include "sharing/transfer_protocol.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using net::UniqueFd;
using Clock = std::chrono::steady_clock;
using Direction = TransferCounters::Direction;

constexpr int kListenBacklog = 8;
constexpr std::size_t kListenerStackBytes = 48 * 1024;
constexpr std::size_t kConnectionStackBytes = 256 * 1024;
constexpr std::size_t kReadBytes = 4096;
constexpr std::int64_t kFirstChunk = 32768;
constexpr std::int64_t kChunkStep = 16384;
constexpr std::int64_t kLargestGrowingChunk = 131071;
constexpr auto kFirstProgress = std::chrono::milliseconds(1000);
constexpr auto kProgressPeriod = std::chrono::milliseconds(1600);
constexpr auto kCheckpointPeriod = std::chrono::seconds(10);
constexpr auto kAbortLinger = std::chrono::milliseconds(300);
constexpr std::size_t kSpeedSamples = 10;

int PollMilliseconds(Clock::duration wait) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT32_MAX));
}

// The cancel source of one connection: the listener at stop, the received file and quit signal
// it; every wait of the connection watches it.
class TransferCancel {
  public:
    TransferCancel() : source_(RunLoopSource::Create([this] { cancelled_ = true; })) {
        loop_.AddSource(source_);
    }
    ~TransferCancel() { source_->Invalidate(); }
    TransferCancel(const TransferCancel&) = delete;
    TransferCancel& operator=(const TransferCancel&) = delete;

    // Any thread.
    void Signal() { source_->Signal(); }
    // The connection's own thread only.
    bool Cancelled() {
        loop_.DispatchPending();
        return cancelled_;
    }
    int Fd() const { return loop_.WaitFd(); }
    const std::shared_ptr<RunLoopSource>& Source() const { return source_; }
    std::atomic<bool> receiving{false};

  private:
    RunLoop loop_;
    std::shared_ptr<RunLoopSource> source_;
    bool cancelled_ = false;
};

// Every open connection, so a stop or the quit can cancel them; never destroyed, since
// connections may still end while the process exits.
class OpenConnections {
  public:
    void Add(const std::shared_ptr<TransferCancel>& cancel) {
        const std::lock_guard lock(mutex_);
        open_.insert(cancel);
    }
    void Remove(const std::shared_ptr<TransferCancel>& cancel) {
        const std::lock_guard lock(mutex_);
        open_.erase(cancel);
        ended_.notify_all();
    }
    std::size_t Count() {
        const std::lock_guard lock(mutex_);
        return open_.size();
    }
    int CancelAll(bool receivingOnly) {
        const std::lock_guard lock(mutex_);
        int cancelled = 0;
        for (const auto& cancel : open_) {
            if (!receivingOnly || cancel->receiving) {
                cancel->Signal();
                ++cancelled;
            }
        }
        return cancelled;
    }
    bool WaitUntilEmpty(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, wait, [this] { return open_.empty(); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::set<std::shared_ptr<TransferCancel>> open_;
};

OpenConnections& gOpenConnections = *new OpenConnections;
std::atomic<bool> gAcceptingTransfers{true};

void AnnounceServersChanged(Direction direction) {
    GetNotificationCenter().Post(direction == Direction::kSend ? kDownloadServersChangedNotification
                                                               : kUploadServersChangedNotification);
}

// Lives as long as the process: the counters are never reset.
TransferCounters& gTransferCounters = *new TransferCounters(AnnounceServersChanged);

void PostServerSpeed(std::int32_t movedThisSecond) {
    Event event(kEventClassServerSpeed, 1);
    event.SetParameter(kEventParamDirectObject, kTypeSInt32, movedThisSecond);
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

void PostTransferEvent(Event event, EventPriority priority) {
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), priority);
}

std::string HostText(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.ss_family != AF_INET) {
        return "Unknown";
    }
    const auto* inet = reinterpret_cast<const sockaddr_in*>(&address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&inet->sin_addr.s_addr);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::string FormatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Contains(const std::vector<std::uint32_t>& uids, std::uint32_t uid) {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// The bytes the account's folder in the incoming folder holds, partial uploads included.
std::int64_t AccountFolderBytes(std::string_view user) {
    fs::path incoming;
    if (!GetIncomingFolder(incoming, false)) {
        return 0;
    }
    std::error_code error;
    std::int64_t total = 0;
    for (fs::recursive_directory_iterator it(incoming / AccountFolderName(user), error), end;
         !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) {
            total += static_cast<std::int64_t>(it->file_size(error));
        }
    }
    return total;
}

struct ServerState {
    TransferServerOptions options;
    std::shared_ptr<TransferServerInputs> inputs;
    std::unique_ptr<NonceIssuer> nonces;
    std::unique_ptr<ServerBandwidthLimiter> sendLimiter;
    std::unique_ptr<ServerBandwidthLimiter> receiveLimiter;
};

enum class Outcome { kReadNext, kEnd };

class Connection {
  public:
    Connection(UniqueFd socket, std::shared_ptr<ServerState> server,
               std::shared_ptr<TransferCancel> cancel)
        : socket_(std::move(socket)),
          server_(std::move(server)),
          cancel_(std::move(cancel)),
          host_(HostText(socket_.Get())) {
        ::fcntl(socket_.Get(), F_SETFL, ::fcntl(socket_.Get(), F_GETFL) | O_NONBLOCK);
    }

    void Run() {
        while (const std::optional<net::HttpRequestHead> head = ReadHead()) {
            if (Serve(*head) == Outcome::kEnd) {
                return;
            }
        }
    }

  private:
    // ---- waiting and moving bytes

    // Waits for `events` on the socket until the idle deadline, a cancel or `until`; true when
    // the socket is ready.
    bool Wait(short events, Clock::time_point until) {
        for (;;) {
            if (cancel_->Cancelled()) {
                return false;
            }
            const Clock::time_point now = Clock::now();
            const Clock::time_point deadline = std::min(until, idleDeadline_);
            if (now >= deadline) {
                return false;
            }
            pollfd entries[2] = {{socket_.Get(), events, 0}, {cancel_->Fd(), POLLIN, 0}};
            const int ready = ::poll(entries, 2, PollMilliseconds(deadline - now));
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            if (ready > 0 && entries[1].revents == 0) {
                return true;
            }
        }
    }

    void Touch() { idleDeadline_ = Clock::now() + server_->options.idleTimeout; }

    bool SendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                Touch();
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!Wait(POLLOUT, Clock::time_point::max())) {
                    return false;
                }
            } else {
                return false;
            }
        }
        return true;
    }

    Outcome Reply(std::string_view bytes) {
        SendAll(bytes);
        return Outcome::kEnd;
    }
    Outcome ErrorReply(int code) { return Reply(ErrorReplyText(code)); }

    // ---- requests

    // The next request head; none when the peer is gone, silent, too slow or oversized. Body
    // bytes that came with it stay in `body_`.
    std::optional<net::HttpRequestHead> ReadHead() {
        net::HttpHeadParser parser(net::HttpHeadParser::Kind::kRequest,
                                   {.maxHeadBytes = kMaxTransferRequestHead});
        Touch();
        const Clock::time_point headDeadline = Clock::now() + server_->options.idleTimeout;
        std::string bytes = std::exchange(body_, {});
        for (;;) {
            if (!bytes.empty()) {
                std::size_t consumed = 0;
                const auto result = parser.Feed(bytes, consumed);
                if (result == net::HttpHeadParser::Result::kComplete) {
                    body_ = bytes.substr(consumed);
                    return parser.Request();
                }
                if (result == net::HttpHeadParser::Result::kBad) {
                    return std::nullopt;
                }
            }
            bytes.resize(kReadBytes);
            const ssize_t got = ::recv(socket_.Get(), bytes.data(), bytes.size(), 0);
            if (got > 0) {
                bytes.resize(static_cast<std::size_t>(got));
                Touch();
                continue;
            }
            bytes.clear();
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
                (errno != EINTR && !Wait(POLLIN, headDeadline))) {
                return std::nullopt;
            }
        }
    }

    // The account the request proves, or none after the challenge was sent.
    std::optional<TransferAccount> Authenticate(const net::HttpRequestHead& head) {
        const std::optional<std::string> authorization = head.headers.Get("Authorization");
        const std::optional<DigestAnswer> answer =
            authorization ? ParseDigestAnswer(*authorization) : std::nullopt;
        std::optional<TransferAccount> account;
        NonceIssuer::Verdict verdict = NonceIssuer::Verdict::kInvalid;
        if (answer) {
            account = FindAccount(answer->username);
            const bool matches =
                account && answer->uri == head.target &&
                ExpectedDigestResponse(*answer, head.method, account->account.password) ==
                    answer->response;
            verdict = matches ? server_->nonces->Take(answer->nonce)
                              : server_->nonces->Judge(answer->nonce);
            if (matches && verdict == NonceIssuer::Verdict::kFresh) {
                return account;
            }
        }
        Reply(FormatChallenge(server_->nonces->Issue(), verdict == NonceIssuer::Verdict::kStale));
        return std::nullopt;
    }

    std::optional<TransferAccount> FindAccount(const std::string& username) {
        const bool guest = username.empty() || username == "guest";
        const std::string name = guest ? std::string(kGuestAccountName) : username;
        if (name == kGuestAccountName && !settings_.guestEnabled) {
            return std::nullopt;
        }
        return server_->inputs->FindAccount(name);
    }

    Outcome Serve(const net::HttpRequestHead& head) {
        settings_ = server_->inputs->Settings();
        const RoutedRequest routed = RouteTransferRequest(head.method, head.target);
        if (routed.route == TransferRoute::kInvalid) {
            return ErrorReply(400);
        }
        const std::optional<TransferAccount> account = Authenticate(head);
        if (!account) {
            return Outcome::kEnd;
        }
        switch (routed.route) {
            case TransferRoute::kUploadStatus:
                return UploadStatus(head, routed, *account);
            case TransferRoute::kReceivedFile:
                return ReceivedFile(head, routed, account->account);
            case TransferRoute::kSharedItem:
                return SharedItem(head, routed, account->account);
            case TransferRoute::kUploadData:
                return UploadData(head, routed, account->account);
            case TransferRoute::kInvalid:
                break;
        }
        return ErrorReply(400);
    }

    bool TakesUploads(const SessionAccount& account) const {
        return account.canUpload && settings_.maxUploads > 0;
    }

    void LogBusy() {
        server_->inputs->PostLogMessage("Failed request from@" + host_ +
                                        "; maximum number of clients exceeded.");
    }

    // ---- sending files

    Outcome SharedItem(const net::HttpRequestHead& head, const RoutedRequest& routed,
                       const SessionAccount& account) {
        if (settings_.maxDownloads <= 0) {
            return ErrorReply(403);
        }
        const std::uint32_t uid = SharedItemUID(routed.lastComponent);
        if (uid == 0) {
            return ErrorReply(404);
        }
        const auto found = server_->inputs->FindSharedItem(uid, account);
        if (const int* refusal = std::get_if<int>(&found)) {
            return ErrorReply(*refusal);
        }
        const auto& file = std::get<ServedFile>(found);
        return ServeFile(head, file, account, head.headers.Get("XValidator") == "On");
    }

    Outcome ReceivedFile(const net::HttpRequestHead& head, const RoutedRequest& routed,
                         const SessionAccount& account) {
        if (settings_.maxDownloads <= 0 || !Contains(account.dlAccess, kReceivedFilesFolderUID)) {
            return ErrorReply(403);
        }
        const std::optional<std::string> uuid =
            routed.query ? CanonicalUUIDString(*routed.query) : std::nullopt;
        fs::path incoming;
        if (!uuid || !GetIncomingFolder(incoming, false)) {
            return ErrorReply(404);
        }
        std::error_code error;
        const std::string canonical = fs::canonical(incoming, error).string();
        // The rule is that of the listing, applied to the folders the account may fetch from.
        SessionAccount fetching = account;
        fetching.access = account.dlAccess;
        for (const ReceivedFileRow& row : server_->inputs->ReceivedFiles()) {
            if (CanonicalUUIDString(row.uuid) == uuid) {
                if (!error && ReceivedFileIsVisible(row, canonical, fetching)) {
                    return ServeFile(head, {*row.path, row.name}, account, false);
                }
                break;
            }
        }
        return ErrorReply(404);
    }

    Outcome ServeFile(const net::HttpRequestHead& head, const ServedFile& file,
                      const SessionAccount& account, bool headOnly) {
        UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status {};
        if (!fd || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return ErrorReply(404);
        }
        const std::optional<std::uint32_t> id =
            gTransferCounters.TryStart(Direction::kSend, settings_.maxDownloads);
        if (!id) {
            LogBusy();
            return ErrorReply(421);
        }
        const FileReplyHead reply =
            MakeFileReplyHead(status.st_size, RangeStart(head.headers.Get("Range")), file.name);
        if (headOnly) {
            const bool sent = SendAll(reply.text);
            gTransferCounters.Finish(Direction::kSend);
            return sent ? Outcome::kReadNext : Outcome::kEnd;
        }
        gTransferCounters.Announce(Direction::kSend);
        Event started(kEventClassServerTransfer, kServerSendStarted);
        started.SetParameter(kServerTransferParamFileName, kTypeCFString, file.name);
        started.SetParameter(kServerTransferParamUserName, kTypeCFString, account.name);
        started.SetParameter(kServerTransferParamAddress, kTypeCFString, host_);
        started.SetParameter(kServerTransferParamTransferID, kTypeUInt32, *id);
        PostTransferEvent(std::move(started), EventPriority::kStandard);

        const Clock::time_point start = Clock::now();
        std::int64_t sent = 0;
        const bool complete = SendAll(reply.text) && SendFileBody(fd.Get(), reply, sent);
        const std::string amounts =
            std::to_string(sent) + " bytes in " + FormatSeconds(SecondsSince(start)) + " seconds";
        server_->inputs->PostLogMessage("Transfer of " + file.name + " to user " + account.name +
                                        "@" + host_ + (complete ? " finished, " : ", ") + amounts);
        Event ended(kEventClassServerTransfer, kServerSendFinished);
        ended.SetParameter(kServerTransferParamTransferID, kTypeUInt32, *id);
        PostTransferEvent(std::move(ended), EventPriority::kLow);
        gTransferCounters.Finish(Direction::kSend);
        return Outcome::kEnd;
    }

    // Asks the limiter for up to `wanted` bytes while the limit is on; none ends the transfer.
    std::optional<std::int64_t> Granted(ServerBandwidthLimiter* limiter, bool limited,
                                        std::int64_t wanted) {
        if (!limited || !limiter) {
            return wanted;
        }
        const std::optional<std::int64_t> grant = limiter->Grant(wanted, idleDeadline_);
        if (!grant || *grant <= 0) {
            return std::nullopt;
        }
        return grant;
    }

    void GrowChunk(std::int64_t moved) {
        if (moved == chunkSize_ && chunkSize_ <= kLargestGrowingChunk) {
            chunkSize_ += kChunkStep;
        }
    }

    // The file from the reply's start to its end, straight from the page cache.
    bool SendFileBody(int file, const FileReplyHead& reply, std::int64_t& sent) {
        ServerBandwidthLimiter* limiter = server_->sendLimiter.get();
        off_t offset = reply.start;
        const off_t end = reply.start + reply.length;
        while (offset < end) {
            const std::optional<std::int64_t> wanted =
                Granted(limiter, settings_.sendLimited, chunkSize_);
            if (!wanted) {
                return false;
            }
            const auto count =
                static_cast<std::size_t>(std::min<std::int64_t>(*wanted, end - offset));
            const ssize_t moved = ::sendfile(socket_.Get(), file, &offset, count);
            const std::int64_t written = std::max<ssize_t>(moved, 0);
            if (limiter) {
                limiter->Report(settings_.sendLimited ? *wanted - written : 0, written);
            }
            if (moved > 0) {
                sent += moved;
                Touch();
                GrowChunk(moved);
            } else if (moved == 0) {
                return false;  // the file shrank under us
            } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (errno != EINTR && !Wait(POLLOUT, Clock::time_point::max())) {
                    return false;
                }
            } else {
                return false;
            }
        }
        return true;
    }

    // ---- receiving uploads

    Outcome UploadStatus(const net::HttpRequestHead& head, const RoutedRequest& routed,
                         const TransferAccount& account) {
        if (!TakesUploads(account.account)) {
            return ErrorReply(403);
        }
        const std::optional<TransferUUID> uuid =
            routed.query ? TransferUUID::Parse(*routed.query) : std::nullopt;
        if (!uuid) {
            return ErrorReply(400);
        }
        const std::string& user = account.account.name;
        PartialFileInfo info;
        if (ReadPartialFileInfo(user, *uuid, info)) {
            return Reply(
                FormatKnownUploadStatus(info.downloadedBytes, info.fileSize + info.resourceSize));
        }
        const std::optional<AnnouncedUpload> upload = ReadAnnouncedUpload(head.headers);
        if (!upload) {
            return ErrorReply(400);
        }
        const std::int64_t total = upload->fileSize + upload->resourceSize;
        if (account.quota >= 0 && AccountFolderBytes(user) + total > account.quota) {
            return ErrorReply(403);
        }
        if (!CreatePartialFolder(*uuid, user, upload->name, upload->fileSize, upload->resourceSize,
                                 &upload->attributes)) {
            return ErrorReply(500);
        }
        return Reply(FormatNewUploadStatus(total));
    }

    struct Receive {
        std::string user;
        TransferUUID uuid;
        std::string name;
        std::uint32_t id = 0;
        std::int64_t dataSize = 0;
        std::int64_t total = 0;
        std::int64_t position = 0;
        std::int64_t startOffset = 0;
        double earlierSeconds = 0;
        std::unique_ptr<DoubleForkWriteStream> stream;
        fs::path data;
    };

    Outcome UploadData(const net::HttpRequestHead& head, const RoutedRequest& routed,
                       const SessionAccount& account) {
        if (!TakesUploads(account)) {
            return ErrorReply(403);
        }
        const std::optional<std::uint32_t> id =
            gTransferCounters.TryStart(Direction::kReceive, settings_.maxUploads);
        if (!id) {
            LogBusy();
            return ErrorReply(421);
        }
        const int refusal = PrepareReceive(head, routed, account, *id);
        if (refusal != 0) {
            gTransferCounters.Finish(Direction::kReceive);
            return ErrorReply(refusal);
        }
        RunReceive();
        return Outcome::kEnd;
    }

    // 0 when the receive may begin, else the code of the refusal.
    int PrepareReceive(const net::HttpRequestHead& head, const RoutedRequest& routed,
                       const SessionAccount& account, std::uint32_t id) {
        const std::optional<TransferUUID> uuid = TransferUUID::Parse(routed.lastComponent);
        PartialFileInfo info;
        if (!uuid || !ReadPartialFileInfo(account.name, *uuid, info)) {
            return 404;
        }
        const std::int64_t start = ContentRangeStart(head.headers.Get("Content-Range")).value_or(0);
        std::optional<PartialDataStream> opened =
            OpenPartialDataStream(account.name, *uuid, info.resourceSize);
        if (!opened || !opened->stream->Open()) {
            return 500;
        }
        // A resume starts where the sender says: what lies beyond is cut, and a start beyond
        // what is held is refused rather than leaving a hole.
        if (start < 0 || !opened->stream->SetCurrentOffset(start)) {
            return 400;
        }
        receive_ = Receive{account.name,
                           *uuid,
                           info.name.value_or(uuid->ToString()),
                           id,
                           info.fileSize,
                           info.fileSize + info.resourceSize,
                           start,
                           start,
                           info.seconds,
                           std::move(opened->stream),
                           opened->data};
        return 0;
    }

    void RunReceive() {
        Receive& r = *receive_;
        cancel_->receiving = true;
        gTransferCounters.Announce(Direction::kReceive);
        PostReceiveStarted(r);
        const Clock::time_point start = Clock::now();
        std::string held = std::exchange(body_, {});
        bool complete = WriteHeld(held);
        if (!complete && !held.empty()) {
            SendAll(ErrorReplyText(500));
        } else {
            SendAll(kUploadAcceptedReply);
            complete = r.position >= r.total || ReceiveBody(start);
        }
        if (cancel_->Cancelled() && !complete) {
            SendAbortMarker();
        }
        FinishReceive(start, complete);
    }

    // Writes what arrived with the head; true when it completed the file. `held` keeps what
    // could not be written.
    bool WriteHeld(std::string& held) {
        Receive& r = *receive_;
        held.resize(static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(held.size()), r.total - r.position)));
        while (!held.empty()) {
            const ssize_t written = r.stream->Write(held.data(), held.size());
            if (written <= 0) {
                return false;
            }
            held.erase(0, static_cast<std::size_t>(written));
            r.position += written;
        }
        return r.position >= r.total;
    }

    bool ReceiveBody(Clock::time_point start) {
        Receive& r = *receive_;
        ServerBandwidthLimiter* limiter = server_->receiveLimiter.get();
        if (settings_.receiveLimited) {
            const int size = std::max(2 * settings_.receiveLimit, 8192);
            ::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        Clock::time_point nextProgress = start + kFirstProgress;
        Clock::time_point nextCheckpoint = start + kCheckpointPeriod;
        std::string buffer;
        Touch();
        while (r.position < r.total) {
            const Clock::time_point now = Clock::now();
            if (now >= nextProgress) {
                PostProgress();
                nextProgress = now + kProgressPeriod;
            }
            if (now >= nextCheckpoint) {
                UpdatePartialFileInfo(r.user, r.uuid, r.stream->CurrentOffset(), r.earlierSeconds);
                nextCheckpoint = now + kCheckpointPeriod;
            }
            const std::optional<std::int64_t> wanted =
                Granted(limiter, settings_.receiveLimited, chunkSize_);
            if (!wanted) {
                return false;
            }
            buffer.resize(static_cast<std::size_t>(std::min(*wanted, r.total - r.position)));
            const ssize_t got = ::recv(socket_.Get(), buffer.data(), buffer.size(), 0);
            const std::int64_t moved = std::max<ssize_t>(got, 0);
            if (limiter) {
                limiter->Report(settings_.receiveLimited ? *wanted - moved : 0, moved);
            }
            if (got > 0) {
                buffer.resize(static_cast<std::size_t>(got));
                if (!WriteHeld(buffer) && !buffer.empty()) {
                    return false;  // the disk refused; what is stored stays for a resume
                }
                Touch();
                GrowChunk(got);
            } else if (got == 0) {
                return false;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!Wait(POLLIN, std::min(nextProgress, nextCheckpoint)) &&
                    (cancel_->Cancelled() || Clock::now() >= idleDeadline_)) {
                    return false;
                }
            } else if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    void SendAbortMarker() {
        SendAll(kAbortMarker);
        ::shutdown(socket_.Get(), SHUT_WR);
        // Gives the peer the time to read the marker before the close can reset the connection.
        const Clock::time_point until = Clock::now() + kAbortLinger;
        char drain[512];
        for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
            pollfd entry{socket_.Get(), POLLIN, 0};
            if (::poll(&entry, 1, PollMilliseconds(until - now)) <= 0 ||
                ::recv(socket_.Get(), drain, sizeof drain, 0) == 0) {
                return;
            }
        }
    }

    void PostReceiveStarted(const Receive& r) {
        Event event(kEventClassServerTransfer, kServerReceiveStarted);
        std::error_code error;
        if (fs::exists(r.data, error)) {
            event.SetParameter(kServerTransferParamFile, kTypeUTF8Text, r.data.string());
        }
        event.SetParameter(kServerTransferParamCancel, kTypeCFType,
                           std::shared_ptr<void>(cancel_->Source()));
        event.SetParameter(kServerTransferParamUUID, kTypeCFString, r.uuid.ToString());
        event.SetParameter(kServerTransferParamFileName, kTypeCFString, r.name);
        event.SetParameter(kServerTransferParamUserName, kTypeCFString, r.user);
        event.SetParameter(kServerTransferParamAddress, kTypeCFString, host_);
        event.SetParameter(kServerTransferParamDataForkSize, kTypeSInt64, r.dataSize);
        event.SetParameter(kServerTransferParamSize, kTypeSInt64, r.total);
        event.SetParameter(kServerTransferParamTransferID, kTypeUInt32, r.id);
        PostTransferEvent(std::move(event), EventPriority::kStandard);
    }

    void PostProgress() {
        const Receive& r = *receive_;
        const std::int64_t offset = r.stream->CurrentOffset();
        samples_.insert(samples_.begin(), {offset, Clock::now()});
        if (samples_.size() > kSpeedSamples) {
            samples_.pop_back();
        }
        Event event(kEventClassServerTransfer, kServerReceiveProgress);
        if (samples_.size() > 1) {
            const auto& [newestBytes, newestTime] = samples_.front();
            const auto& [oldestBytes, oldestTime] = samples_.back();
            const double seconds = std::chrono::duration<double>(newestTime - oldestTime).count();
            const double kilobytes = static_cast<double>(newestBytes - oldestBytes) / 1024.0;
            event.SetParameter(kServerTransferParamSpeed, kTypeFloat64,
                               seconds > 0 ? kilobytes / seconds : 0.0);
        }
        event.SetParameter(kServerTransferParamUUID, kTypeCFString, r.uuid.ToString());
        event.SetParameter(kServerTransferParamTotal, kTypeSInt64, offset);
        PostTransferEvent(std::move(event), EventPriority::kLow);
    }

    void FinishReceive(Clock::time_point start, bool complete) {
        Receive& r = *receive_;
        const double seconds = r.earlierSeconds + SecondsSince(start);
        UpdatePartialFileInfo(r.user, r.uuid, r.stream->CurrentOffset(), seconds);
        r.stream->Close();
        Event event(kEventClassServerTransfer, kServerReceiveFinished);
        event.SetParameter(kServerTransferParamTransferID, kTypeUInt32, r.id);
        event.SetParameter(kServerTransferParamUUID, kTypeCFString, r.uuid.ToString());
        const std::string who = r.name + " from user " + r.user + "@" + host_;
        if (complete) {
            server_->inputs->PostLogMessage("Transfer of " + who + " finished, " +
                                            std::to_string(r.total) + " bytes in " +
                                            FormatSeconds(seconds) + " seconds");
            PostToMainThread(
                [notice = FormatFileReceivedNotice(r.name, r.user, host_, r.total, seconds)] {
                    PostGrowlNotice(kNoticeFileReceived, kNoticeFileReceived, notice);
                });
            fs::path completed;
            if (CompletePartialFile(r.user, r.uuid, completed) == noErr) {
                event.SetParameter(kServerTransferParamFile, kTypeUTF8Text, completed.string());
                event.SetParameter(kServerTransferParamSenderName, kTypeCFString, r.user);
                event.SetParameter(kServerTransferParamSenderHost, kTypeCFString, host_);
            } else {
                std::fputs("ack, ile not created\n", stderr);
            }
        } else {
            server_->inputs->PostLogMessage("Transfer of " + who + " aborted, " +
                                            std::to_string(r.position - r.startOffset) +
                                            " bytes in " + FormatSeconds(seconds) + " seconds");
        }
        PostTransferEvent(std::move(event), EventPriority::kLow);
        cancel_->receiving = false;
        gTransferCounters.Finish(Direction::kReceive);
    }

    UniqueFd socket_;
    std::shared_ptr<ServerState> server_;
    std::shared_ptr<TransferCancel> cancel_;
    std::string host_;
    TransferServerSettings settings_;
    Clock::time_point idleDeadline_;
    std::string body_;
    std::int64_t chunkSize_ = kFirstChunk;
    std::optional<Receive> receive_;
    std::vector<std::pair<std::int64_t, Clock::time_point>> samples_;
};

class Listener {
  public:
    ~Listener() {
        listening_.Wake();
        task_->Join();
        listening_.Close();
        server_->sendLimiter->Stop();
        server_->receiveLimiter->Stop();
        gOpenConnections.CancelAll(false);
    }

    static std::variant<std::unique_ptr<Listener>, TransferServerFailure> Start(
        std::shared_ptr<ServerState> server) {
        auto opened = ListeningSocket::Open(server->options.port, server->options.loopbackOnly,
                                            kListenBacklog);
        if (auto* failure = std::get_if<ListenFailure>(&opened)) {
            return *failure;
        }
        std::unique_ptr<Listener> listener(
            new Listener(std::move(server), std::move(std::get<ListeningSocket>(opened))));
        Listener* body = listener.get();
        const OSStatus started = Task::Start(
            "transfer listen", kListenerStackBytes,
            [body] {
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
    Listener(std::shared_ptr<ServerState> server, ListeningSocket listening)
        : server_(std::move(server)), listening_(std::move(listening)) {}

    void StartConnection(UniqueFd connection) {
        if (!gAcceptingTransfers || gOpenConnections.Count() >= server_->options.maxConnections) {
            return;  // closed unanswered
        }
        auto cancel = std::make_shared<TransferCancel>();
        gOpenConnections.Add(cancel);
        auto socket = std::make_shared<UniqueFd>(std::move(connection));
        const OSStatus started = Task::StartDetached(
            "transfer connection", kConnectionStackBytes, [socket, server = server_, cancel] {
                Connection(std::move(*socket), server, cancel).Run();
                // OpenSSL's per-thread state goes now, not at some point after the connection
                // is counted as ended: a process that waits for its connections and exits holds
                // nothing of them.
                OPENSSL_thread_stop();
                gOpenConnections.Remove(cancel);
            });
        if (started != noErr) {
            gOpenConnections.Remove(cancel);
        }
    }

    std::shared_ptr<ServerState> server_;
    ListeningSocket listening_;
    std::unique_ptr<Task> task_;
};

std::mutex gTransferServerLock;
std::unique_ptr<Listener> gTransferServer;
std::shared_ptr<ServerState> gTransferServerState;

}  // namespace

std::optional<TransferServerFailure> StartTransferServer(
    const TransferServerOptions& options, std::shared_ptr<TransferServerInputs> inputs) {
    const std::lock_guard lock(gTransferServerLock);
    gTransferServer.reset();
    gTransferServerState.reset();
    auto server = std::make_shared<ServerState>();
    server->options = options;
    const TransferServerSettings settings = inputs->Settings();
    server->inputs = std::move(inputs);
    server->nonces = std::make_unique<NonceIssuer>(options.nonceLifetime);
    server->sendLimiter =
        std::make_unique<ServerBandwidthLimiter>(settings.sendLimit, PostServerSpeed);
    server->receiveLimiter = std::make_unique<ServerBandwidthLimiter>(settings.receiveLimit);
    auto started = Listener::Start(server);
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

void SetTransferServerAccepting(bool accepting) {
    gAcceptingTransfers = accepting;
}

void UpdateTransferServerLimits(const TransferServerSettings& settings) {
    const std::lock_guard lock(gTransferServerLock);
    if (gTransferServerState) {
        gTransferServerState->sendLimiter->SetLimit(settings.sendLimit);
        gTransferServerState->receiveLimiter->SetLimit(settings.receiveLimit);
    }
}

int CancelReceivingTransfers() {
    return gOpenConnections.CancelAll(true);
}

int SendingFileCount() {
    return gTransferCounters.Running(Direction::kSend);
}

int ReceivingFileCount() {
    return gTransferCounters.Running(Direction::kReceive);
}

bool EndTransferConnections(std::chrono::milliseconds wait) {
    gOpenConnections.CancelAll(false);
    return gOpenConnections.WaitUntilEmpty(wait);
}

}  // namespace zl
