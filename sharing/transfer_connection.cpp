/*
 * Serves one accepted transfer connection on the calling thread: it reads a request head, proves
 * the account, routes the request, and then sends a file, answers about an upload or receives
 * upload data. A header-only file reply keeps the connection open for another request; the other
 * outcomes end it. Bytes read past a head wait in a member buffer and become the next head or the
 * first upload data. A transfer takes a slot in the shared counters before it starts and must give
 * it back on all paths, or the limit shrinks for good. Events and notices tell the main thread how
 * it goes.
 */
#include "sharing/transfer_connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/cocoa_bridge.h"
#include "core/growl_notices.h"
#include "events/server_transfer_events.h"
#include "platform/net/blocking_socket.h"
#include "platform/net/http_message.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/main_thread.h"
#include "sharing/incoming_account_usage.h"
#include "sharing/received_file_store.h"
#include "sharing/upload_receive_claims.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using net::UniqueFd;
using Clock = std::chrono::steady_clock;
using Direction = TransferCounters::Direction;

constexpr std::size_t kReadBytes = 4096;
constexpr std::int64_t kFirstChunk = 32768;
constexpr std::int64_t kChunkStep = 16384;
constexpr std::int64_t kLargestGrowingChunk = 131071;
constexpr auto kFirstProgress = std::chrono::milliseconds(1000);
constexpr auto kProgressPeriod = std::chrono::milliseconds(1600);
constexpr auto kCheckpointPeriod = std::chrono::seconds(10);
constexpr auto kAbortLinger = std::chrono::milliseconds(300);
// Ten samples span nine progress periods, so at 1.6 seconds each the reported speed is an average
// over about 14.4 seconds.
constexpr std::size_t kSpeedSamples = 10;

// Allocated and not freed, so that a connection thread still running at exit, while static objects
// are destroyed, can go on using it.
UploadReceiveClaims& gUploadReceiveClaims = *new UploadReceiveClaims;

// The counters call this when a direction changes. A send is a download as the peer sees it, hence
// the crossed names.
void AnnounceServersChanged(Direction direction) {
    GetNotificationCenter().Post(direction == Direction::kSend ? kDownloadServersChangedNotification
                                                               : kUploadServersChangedNotification);
}

// The event goes to the main queue with the main target, so its handlers run on the main thread
// and not on the connection's.
void PostTransferEvent(Event event, EventPriority priority) {
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), priority);
}

// An IPv4 peer in dotted form, and "Unknown" for other families or when the peer cannot be asked.
// The address lies in network order, so reading it byte by byte gives the right order on any
// processor: the bytes C0 A8 01 05 become 192.168.1.5.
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

// Measured on the steady clock, so a change of the system time during a transfer does not distort
// the duration.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Contains(const std::vector<std::uint32_t>& uids, std::uint32_t uid) {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// kReadNext is for a reply that went out whole and left no body on the wire, so that the next
// bytes from the peer are a new head. With anything else the two sides could be out of step, and
// the connection ends.
enum class Outcome { kReadNext, kEnd };

class TransferConnection {
  public:
    // Members are set up in the order of their declaration, and this relies on it: the host is
    // read from the descriptor before `socket_` takes it, and `cancel_` is in place before
    // ForSocket is called on it.
    TransferConnection(UniqueFd socket, std::shared_ptr<TransferServerState> server,
                       std::shared_ptr<TransferCancel> cancel,
                       net::ConnectionRegistry::Ticket& ticket)
        : server_(std::move(server)),
          cancel_(std::move(cancel)),
          ticket_(ticket),
          host_(HostText(socket.Get())),
          socket_(std::move(socket), cancel_->ForSocket()),
          firstRequestDeadline_(Clock::now() + server_->options.firstRequestTimeout) {
        socket_.SetIdleTimeout(server_->options.idleTimeout);
    }

    // A connection ended to make room for another stays open until its first request's
    // deadline, so a peer that reopens what closes does not end the newcomer in turn.
    ~TransferConnection() {
        // This body runs before `socket_` is destroyed, so the descriptor can still be taken out
        // and handed to the ticket.
        if (ticket_.Dropped()) {
            ticket_.Park(socket_.Release(), firstRequestDeadline_);
        }
    }
    TransferConnection(const TransferConnection&) = delete;
    TransferConnection& operator=(const TransferConnection&) = delete;

    void Run() {
        // A peer has this long to send its first request, however it trickles.
        Clock::time_point headDeadline = firstRequestDeadline_;
        while (const std::optional<net::HttpRequestHead> head = ReadHead(headDeadline)) {
            if (Serve(*head) == Outcome::kEnd) {
                return;
            }
            // Later heads have no deadline from here; ReadHead still holds them to the idle time.
            headDeadline = Clock::time_point::max();
        }
    }

  private:
    // ---- replies

    bool SendAll(std::string_view bytes) {
        return socket_.SendAll(bytes) == net::SocketStatus::kDone;
    }

    // Whether the bytes went out makes no difference here, since the connection ends in both
    // cases.
    Outcome Reply(std::string_view bytes) {
        SendAll(bytes);
        return Outcome::kEnd;
    }
    Outcome ErrorReply(int code) { return Reply(ErrorReplyText(code)); }

    // ---- requests

    // The next request head; none when the peer is gone, silent, too slow or oversized. A head
    // must be complete within the idle time, and by `deadline`. Body bytes that came with it
    // stay in `body_`.
    std::optional<net::HttpRequestHead> ReadHead(Clock::time_point deadline) {
        net::HttpHeadParser parser(net::HttpHeadParser::Kind::kRequest,
                                   {.maxHeadBytes = kMaxTransferRequestHead});
        socket_.Touch();
        // The earlier of the two limits counts: with 20 seconds left for the first request and an
        // idle time of 60, the head must be complete in 20. As a fixed deadline it is not pushed
        // back by bytes that trickle in, unlike an idle time.
        socket_.SetDeadline(std::min(deadline, Clock::now() + server_->options.idleTimeout));
        // What was read past the previous head comes first, as a peer may send its next request
        // without waiting for the reply. For the first request this is empty and the loop goes
        // straight to the socket.
        std::string bytes = std::exchange(body_, {});
        for (;;) {
            if (!bytes.empty()) {
                std::size_t consumed = 0;
                const auto result = parser.Feed(bytes, consumed);
                if (result == net::HttpHeadParser::Result::kComplete) {
                    // `consumed` ends at the head's last byte. If 900 bytes came and the head took
                    // 700, the other 200 stay for the upload or the next head.
                    body_ = bytes.substr(consumed);
                    // The head's deadline must not cut off the transfer that follows, which may
                    // take hours; the idle timeout set in the constructor still applies.
                    socket_.SetDeadline(Clock::time_point::max());
                    return parser.Request();
                }
                if (result == net::HttpHeadParser::Result::kBad) {
                    return std::nullopt;
                }
            }
            // The parser keeps its state between calls, so bytes already fed are dropped here;
            // feeding them again would repeat part of the head.
            bytes.clear();
            if (socket_.ReceiveSome(bytes, kReadBytes) != net::SocketStatus::kDone) {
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
        // A request without an answer keeps this value, so its challenge is not marked stale.
        NonceIssuer::Verdict verdict = NonceIssuer::Verdict::kInvalid;
        if (answer) {
            account = FindAccount(answer->username);
            // Used up whatever the answer, so a nonce buys one guess at the password.
            verdict = server_->nonces->Take(answer->nonce);
            // The answer's URI must be the target really asked for. Otherwise a digest made for
            // one path could be sent along with a request for another.
            const bool matches =
                account && answer->uri == head.target &&
                SameSecret(ExpectedDigestResponse(*answer, head.method, account->account.password),
                           answer->response);
            // Both are needed. A right answer on a stale nonce falls through to a challenge marked
            // stale, which in digest authentication tells the client to answer again with the new
            // nonce rather than ask its user for a password.
            if (matches && verdict == NonceIssuer::Verdict::kFresh) {
                ticket_.MarkAuthenticated();
                return account;
            }
        }
        // The connection ends after the challenge, so the peer answers on a new one. That works
        // because the nonces belong to the server state and not to this connection.
        Reply(FormatChallenge(server_->nonces->Issue(), verdict == NonceIssuer::Verdict::kStale));
        return std::nullopt;
    }

    std::optional<TransferAccount> FindAccount(const std::string& username) {
        const bool guest = username.empty() || username == "guest";
        const std::string name = guest ? std::string(kGuestAccountName) : username;
        // Tested on the resolved name, so that with guests off a peer that sends kGuestAccountName
        // itself is refused as well as one that sends "guest" or no name.
        if (name == kGuestAccountName && !settings_.guestEnabled) {
            return std::nullopt;
        }
        return server_->inputs->FindAccount(name);
    }

    Outcome Serve(const net::HttpRequestHead& head) {
        // Read afresh for each request and before Authenticate, which needs `guestEnabled`. A
        // transfer keeps this copy to its end, so limits changed meanwhile apply from the next
        // request on.
        settings_ = server_->inputs->Settings();
        const RoutedRequest routed = RouteTransferRequest(head.method, head.target);
        // Refused before authentication, so a malformed request uses up no nonce.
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
                return UploadData(head, routed, *account);
            case TransferRoute::kInvalid:
                break;
        }
        return ErrorReply(400);
    }

    // A limit of zero uploads turns them off for all accounts, whatever their own right to upload.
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
        // A limit of zero means that sending is off, a lasting refusal. When the limit is merely
        // used up, ServeFile answers 421 instead.
        if (settings_.maxDownloads <= 0) {
            return ErrorReply(403);
        }
        const std::uint32_t uid = SharedItemUID(routed.lastComponent);
        if (uid == 0) {
            return ErrorReply(404);
        }
        const auto found = server_->inputs->FindSharedItem(uid, account);
        // An int in the result is the code of a refusal and goes to the peer as it is; otherwise
        // the result is the file to serve.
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
        // When the folder's real path cannot be found, `error` stays set, the matching row counts
        // as not visible and the peer gets 404.
        std::error_code error;
        const std::string canonical = fs::canonical(incoming, error).string();
        // The rule is that of the listing, applied to the folders the account may fetch from.
        SessionAccount fetching = account;
        fetching.access = account.dlAccess;
        for (const ReceivedFileRow& row : server_->inputs->ReceivedFiles()) {
            // Both sides are in canonical form, so another spelling of the same UUID still
            // matches. A row whose UUID does not parse gives none and cannot match, as `uuid`
            // holds a value here.
            if (CanonicalUUIDString(row.uuid) == uuid) {
                if (!error && ReceivedFileIsVisible(row, canonical, fetching)) {
                    return ServeFile(head, {*row.path, row.name, std::nullopt}, account, false);
                }
                // The first row with this UUID decides; a hidden one is answered like one that
                // does not exist.
                break;
            }
        }
        return ErrorReply(404);
    }

    Outcome ServeFile(const net::HttpRequestHead& head, const ServedFile& file,
                      const SessionAccount& account, bool headOnly) {
        // A link could lead anywhere, and a FIFO would hold the connection for ever.
        UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat status {};
        // The checks are made on the open descriptor and not on the path, so they hold for the
        // very file that is sent even if the path is replaced in the meantime.
        if (!fd || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            (file.proof && !file.proof->ProvesOpenFile(fd.Get()))) {
            return ErrorReply(404);
        }
        // From here to the end of the method each way out must call Finish exactly once for this
        // slot.
        const std::optional<std::uint32_t> id =
            ServerTransferCounters().TryStart(Direction::kSend, settings_.maxDownloads);
        if (!id) {
            LogBusy();
            return ErrorReply(421);
        }
        // The head is worked out from the size that fstat gave, and SendFileBody keeps to the
        // length it names, so what is appended to the file later is not sent.
        const FileReplyHead reply =
            MakeFileReplyHead(status.st_size, RangeStart(head.headers.Get("Range")), file.name);
        // The slot was needed to learn whether a download would be let in now, but nothing is
        // announced and no event is posted: for the user no transfer took place.
        if (headOnly) {
            const bool sent = SendAll(reply.text);
            ServerTransferCounters().Finish(Direction::kSend);
            return sent ? Outcome::kReadNext : Outcome::kEnd;
        }
        ServerTransferCounters().Announce(Direction::kSend);
        Event started(kEventClassServerTransfer, kServerSendStarted);
        started.SetParameter(kServerTransferParamFileName, kTypeCFString, file.name);
        started.SetParameter(kServerTransferParamUserName, kTypeCFString, account.name);
        started.SetParameter(kServerTransferParamAddress, kTypeCFString, host_);
        // The finish event carries nothing but this ID, so a handler needs it to find the transfer
        // it belongs to.
        started.SetParameter(kServerTransferParamTransferID, kTypeUInt32, *id);
        PostTransferEvent(std::move(started), EventPriority::kStandard);

        const Clock::time_point start = Clock::now();
        std::int64_t sent = 0;
        // When the head cannot be sent the body is not tried, `sent` stays 0 and the log line
        // lacks the word "finished".
        const bool complete = SendAll(reply.text) && SendFileBody(fd.Get(), reply, sent);
        const std::string amounts =
            std::to_string(sent) + " bytes in " + FormatSeconds(SecondsSince(start)) + " seconds";
        server_->inputs->PostLogMessage("Transfer of " + file.name + " to user " + account.name +
                                        "@" + host_ + (complete ? " finished, " : ", ") + amounts);
        // Posted for a broken transfer too, so that what was shown at the start can be taken away
        // again.
        Event ended(kEventClassServerTransfer, kServerSendFinished);
        ended.SetParameter(kServerTransferParamTransferID, kTypeUInt32, *id);
        PostTransferEvent(std::move(ended), EventPriority::kLow);
        ServerTransferCounters().Finish(Direction::kSend);
        return Outcome::kEnd;
    }

    // Asks the limiter for up to `wanted` bytes while the limit is on; none ends the transfer.
    std::optional<std::int64_t> Granted(ServerBandwidthLimiter* limiter, bool limited,
                                        std::int64_t wanted) {
        if (!limited || !limiter) {
            return wanted;
        }
        // Waiting for bandwidth is bounded by the idle time, so a starved transfer gives up its
        // slot instead of holding it without end.
        const std::optional<std::int64_t> grant =
            limiter->Grant(wanted, Clock::now() + server_->options.idleTimeout);
        if (!grant || *grant <= 0) {
            return std::nullopt;
        }
        return grant;
    }

    void GrowChunk(std::int64_t moved) {
        // The chunk grows only after a full one moved: 32768 becomes 49152, but stays if just
        // 20000 bytes went. Six such steps reach 131072, which is above the bound, and growth
        // stops there. A small grant from the limiter also moves less than a chunk and so holds it
        // back.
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
            std::size_t moved = 0;
            // The loop has no step of its own and relies on SendFile to advance `offset`. The size
            // is cut to what remains: with 10000 bytes left and 32768 granted, 10000 are sent.
            const net::SocketStatus status = socket_.SendFile(
                file, offset,
                static_cast<std::size_t>(std::min<std::int64_t>(*wanted, end - offset)), moved);
            const auto written = static_cast<std::int64_t>(moved);
            if (limiter) {
                // The first number returns the unused part of the grant, the second counts what
                // moved: 32768 granted and 20000 written reports 12768 and 20000. This comes
                // before the status check, so that a failed send gives its share back. With no
                // limit there was no grant, but the bytes still count.
                limiter->Report(settings_.sendLimited ? *wanted - written : 0, written);
            }
            if (status != net::SocketStatus::kDone) {
                return false;
            }
            sent += written;
            GrowChunk(written);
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
        // Done before the lookup below, so that an upload too old to resume is announced anew
        // instead of being reported as partly held.
        ForgetStalePartial(user, *uuid, server_->options.stalePartialAge);
        PartialFileInfo info;
        // A known upload is answered from its stored record, so a sender that resumes need not
        // announce it again.
        if (ReadPartialFileInfo(user, *uuid, info)) {
            return Reply(
                FormatKnownUploadStatus(info.downloadedBytes, info.fileSize + info.resourceSize));
        }
        const std::optional<AnnouncedUpload> upload = ReadAnnouncedUpload(head.headers);
        // Asked before a missing announcement is refused, because a whole file can be confirmed
        // without one.
        if (const std::optional<std::int64_t> whole = ReceivedWhole(user, *uuid, upload)) {
            return Reply(FormatKnownUploadStatus(*whole, *whole));
        }
        if (!upload) {
            return ErrorReply(400);
        }
        const std::int64_t total = upload->fileSize + upload->resourceSize;
        // Held until the partial folder exists, so that announcements for one account are measured
        // in turn. With a quota of 100 MB and 90 used, two uploads of 8 MB at once would otherwise
        // both see room; this way the second finds 98 and is refused.
        const auto accountLock = LockIncomingAccount(user);
        const IncomingAccountUsage usage =
            MeasureIncomingAccount(user, server_->options.stalePartialAge);
        // A negative quota means no limit, and an upload that fills the quota exactly is let in.
        // The number of pending uploads is bounded apart from their size.
        if (usage.pendingUploads >= kMaxPendingUploadsPerAccount ||
            (account.quota >= 0 && usage.bytes + total > account.quota)) {
            return ErrorReply(403);
        }
        if (!CreatePartialFolder(*uuid, user, upload->name, upload->fileSize, upload->resourceSize,
                                 &upload->attributes)) {
            return ErrorReply(500);
        }
        // The reply ends this connection; the data comes on another one, under the same UUID.
        return Reply(FormatNewUploadStatus(total));
    }

    // A sender that quit before it learnt that its upload arrived asks again under the same
    // UUID: told that everything is held, it is done and sends nothing twice. A file announced
    // with another size is another file.
    std::optional<std::int64_t> ReceivedWhole(const std::string& user, const TransferUUID& uuid,
                                              const std::optional<AnnouncedUpload>& upload) {
        const std::optional<std::int64_t> size =
            server_->inputs->ReceivedWholeSize(user, uuid.ToString());
        // The held size covers both forks, the announced file size just the data. With 1500 bytes
        // held and 300 of resource fork, an announced 1200 is the same file and 1100 is not.
        if (!size || (upload && upload->fileSize != *size - upload->resourceSize)) {
            return std::nullopt;
        }
        return size;
    }

    // The state of one running receive. `position` and `total` count both forks together,
    // `dataSize` the data fork alone.
    struct Receive {
        std::string user;
        TransferUUID uuid;
        std::string name;
        std::uint32_t id = 0;
        std::int64_t dataSize = 0;
        std::int64_t total = 0;
        std::int64_t position = 0;
        // Stays where this connection began while `position` moves on, so the log can tell what
        // this connection brought.
        std::int64_t startOffset = 0;
        // Time spent on the upload by earlier connections; the finished file is reported with the
        // sum.
        double earlierSeconds = 0;
        std::unique_ptr<DoubleForkWriteStream> stream;
        fs::path data;
    };

    Outcome UploadData(const net::HttpRequestHead& head, const RoutedRequest& routed,
                       const TransferAccount& transferAccount) {
        const SessionAccount& account = transferAccount.account;
        if (!TakesUploads(account)) {
            return ErrorReply(403);
        }
        const std::optional<TransferUUID> uuid = TransferUUID::Parse(routed.lastComponent);
        if (!uuid) {
            return ErrorReply(404);
        }
        // One receive at a time for an account and UUID, or two connections would write into the
        // same partial file. A sender that reconnects may find its old connection still winding
        // down, so the claim is waited for, up to the hand-over time or until this connection is
        // cancelled. `claim` has to live until RunReceive is done.
        const std::optional<UploadReceiveClaims::Claim> claim = gUploadReceiveClaims.Take(
            AccountFolderName(account.name) + "/" + uuid->ToString(),
            server_->options.receiveHandOver, [this] { return cancel_->Cancelled(); });
        if (!claim) {
            return ErrorReply(421);
        }
        // A stale upload is asked about again first; its data cannot come back here.
        if (ForgetStalePartial(account.name, *uuid, server_->options.stalePartialAge)) {
            return ErrorReply(404);
        }
        if (OverQuota(transferAccount)) {
            return ErrorReply(403);
        }
        // Taken after the wait for the claim, so that a connection that merely waits does not use
        // up a slot.
        const std::optional<std::uint32_t> id =
            ServerTransferCounters().TryStart(Direction::kReceive, settings_.maxUploads);
        if (!id) {
            LogBusy();
            return ErrorReply(421);
        }
        // After a refusal the slot is given back here; once the receive runs, FinishReceive does
        // it.
        const int refusal = PrepareReceive(head, *uuid, account, *id);
        if (refusal != 0) {
            ServerTransferCounters().Finish(Direction::kReceive);
            return ErrorReply(refusal);
        }
        RunReceive();
        return Outcome::kEnd;
    }

    // The quota may have shrunk, or files arrived by other ways, since the upload was announced;
    // its own announced size is counted already.
    bool OverQuota(const TransferAccount& account) const {
        if (account.quota < 0) {
            return false;
        }
        const auto accountLock = LockIncomingAccount(account.account.name);
        // Strictly greater, so an account exactly at its quota may still complete what it
        // announced.
        return MeasureIncomingAccount(account.account.name, server_->options.stalePartialAge)
                   .bytes > account.quota;
    }

    // 0 when the receive may begin, else the code of the refusal.
    int PrepareReceive(const net::HttpRequestHead& head, const TransferUUID& uuid,
                       const SessionAccount& account, std::uint32_t id) {
        PartialFileInfo info;
        // Data is taken only for an upload announced before through UploadStatus, which creates
        // this record.
        if (!ReadPartialFileInfo(account.name, uuid, info)) {
            return 404;
        }
        // Without a Content-Range the upload starts at 0, and what an earlier connection stored is
        // cut away.
        const std::int64_t start = ContentRangeStart(head.headers.Get("Content-Range")).value_or(0);
        std::optional<PartialDataStream> opened =
            OpenPartialDataStream(account.name, uuid, info.resourceSize);
        if (!opened || !opened->stream->Open()) {
            return 500;
        }
        // A resume starts where the sender says: what lies beyond is cut, and a start beyond
        // what is held is refused rather than leaving a hole.
        if (start < 0 || !opened->stream->SetCurrentOffset(start)) {
            return 400;
        }
        // The values follow the order of Receive's fields, so the two must be changed together.
        // The two equal ones are `position` and `startOffset`. An upload without a stored name
        // goes by its UUID.
        receive_ = Receive{account.name,
                           uuid,
                           info.name.value_or(uuid.ToString()),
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
        // PrepareReceive must have returned 0 before this, as nothing else fills `receive_`.
        Receive& r = *receive_;
        ticket_.SetRole(kReceivingConnectionRole);
        ServerTransferCounters().Announce(Direction::kReceive);
        PostReceiveStarted(r);
        const Clock::time_point start = Clock::now();
        // Bytes that came with the head are the start of the file and must be written before
        // anything more is read from the socket.
        std::string held = std::exchange(body_, {});
        bool complete = WriteHeld(held);
        // WriteHeld returns false both when more data is due and when the disk refused. Bytes left
        // in `held` tell the second case, which is answered with 500.
        if (!complete && !held.empty()) {
            SendAll(ErrorReplyText(500));
        } else {
            SendAll(kUploadAcceptedReply);
            // An empty upload, or one completed by the bytes above, skips ReceiveBody, which would
            // otherwise change the socket for nothing.
            complete = r.position >= r.total || ReceiveBody(start);
        }
        // Tells the sender that this side stopped the transfer. A cancel that comes after the last
        // byte is ignored, and the file is kept.
        if (cancel_->Cancelled() && !complete) {
            SendAbortMarker();
        }
        FinishReceive(start, complete);
    }

    // Writes what arrived with the head; true when it completed the file. `held` keeps what
    // could not be written.
    bool WriteHeld(std::string& held) {
        Receive& r = *receive_;
        // Bytes beyond the announced size are dropped: with 500 held and 300 missing, the last 200
        // are cut and the file ends where it should.
        held.resize(static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(held.size()), r.total - r.position)));
        while (!held.empty()) {
            const ssize_t written = r.stream->Write(held.data(), held.size());
            // Zero counts as a failure too, since trying again without progress could loop for
            // ever. `position` has moved by what was written before, so it stays true.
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
            // A small receive buffer keeps the sender from running far ahead of the limit, as what
            // the kernel has taken in can no longer be slowed. A limit of 3000 gives the minimum
            // of 8192, one of 20000 gives 40000.
            const int size = std::max(2 * settings_.receiveLimit, 8192);
            ::setsockopt(socket_.Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        Clock::time_point nextProgress = start + kFirstProgress;
        Clock::time_point nextCheckpoint = start + kCheckpointPeriod;
        std::string buffer;
        while (r.position < r.total) {
            const Clock::time_point now = Clock::now();
            if (now >= nextProgress) {
                PostProgress();
                nextProgress = now + kProgressPeriod;
            }
            if (now >= nextCheckpoint) {
                // Records how far the file has come, so that if the program dies a resume finds a
                // position about ten seconds old at worst while data flows.
                UpdatePartialFileInfo(r.user, r.uuid, r.stream->CurrentOffset(), r.earlierSeconds);
                nextCheckpoint = now + kCheckpointPeriod;
            }
            const std::optional<std::int64_t> wanted =
                Granted(limiter, settings_.receiveLimited, chunkSize_);
            if (!wanted) {
                return false;
            }
            buffer.clear();
            // Reads no further than the end of the file. The wait ends at the next progress or
            // checkpoint time, so both stay punctual even when the peer sends nothing.
            const net::SocketStatus status = socket_.ReceiveSome(
                buffer, static_cast<std::size_t>(std::min(*wanted, r.total - r.position)),
                std::min(nextProgress, nextCheckpoint));
            const auto moved = static_cast<std::int64_t>(buffer.size());
            if (limiter) {
                limiter->Report(settings_.receiveLimited ? *wanted - moved : 0, moved);
            }
            // Waking for progress or a checkpoint is no failure. The unused grant has been
            // reported above, so going round again does not lose bandwidth.
            if (status == net::SocketStatus::kWoken) {
                continue;
            }
            if (status != net::SocketStatus::kDone) {
                return false;
            }
            if (!WriteHeld(buffer) && !buffer.empty()) {
                return false;  // the disk refused; what is stored stays for a resume
            }
            GrowChunk(moved);
        }
        return true;
    }

    void SendAbortMarker() { socket_.SendLastAndLinger(kAbortMarker, kAbortLinger); }

    void PostReceiveStarted(const Receive& r) {
        Event event(kEventClassServerTransfer, kServerReceiveStarted);
        std::error_code error;
        if (fs::exists(r.data, error)) {
            event.SetParameter(kServerTransferParamFile, kTypeUTF8Text, r.data.string());
        }
        // Lets the receiver of the event cancel this transfer. The shared pointer keeps the source
        // in existence for as long as the event is held, even if the connection ends first.
        event.SetParameter(kServerTransferParamCancel, kTypeCFType,
                           std::shared_ptr<void>(cancel_->Source()));
        event.SetParameter(kServerTransferParamUUID, kTypeCFString, r.uuid.ToString());
        event.SetParameter(kServerTransferParamFileName, kTypeCFString, r.name);
        event.SetParameter(kServerTransferParamUserName, kTypeCFString, r.user);
        event.SetParameter(kServerTransferParamAddress, kTypeCFString, host_);
        // With 1000 bytes of data and a resource fork of 200, this is 1000 and the size below is
        // 1200.
        event.SetParameter(kServerTransferParamDataForkSize, kTypeSInt64, r.dataSize);
        event.SetParameter(kServerTransferParamSize, kTypeSInt64, r.total);
        event.SetParameter(kServerTransferParamTransferID, kTypeUInt32, r.id);
        PostTransferEvent(std::move(event), EventPriority::kStandard);
    }

    void PostProgress() {
        const Receive& r = *receive_;
        const std::int64_t offset = r.stream->CurrentOffset();
        // Newest first, so the front and back are the two ends of the window; past ten samples the
        // oldest is dropped.
        samples_.insert(samples_.begin(), {offset, Clock::now()});
        if (samples_.size() > kSpeedSamples) {
            samples_.pop_back();
        }
        Event event(kEventClassServerTransfer, kServerReceiveProgress);
        // One sample gives no speed, so the first progress event goes without the parameter.
        // Later, 1474560 bytes in 14.4 seconds are 1440 kilobytes, or 100 per second.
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

    // A file is finished only when it holds exactly what was announced. Anything else is
    // resumed from what it holds, or from the start when it holds more than it should.
    bool HoldsTheWholeFile() {
        Receive& r = *receive_;
        const std::int64_t held = r.stream->HeldBytes();
        if (held == r.total) {
            return true;
        }
        // Of 1000 bytes, 600 held resumes at 600; 1200 held, or a negative count for an unknown
        // size, goes back to 0. The stream is moved as well, because FinishReceive records its
        // offset right after this.
        r.position = held >= 0 && held < r.total ? held : 0;
        r.stream->SetCurrentOffset(r.position);
        return false;
    }

    void FinishReceive(Clock::time_point start, bool complete) {
        Receive& r = *receive_;
        // The stream is checked only when all bytes seem to have arrived; an aborted receive keeps
        // the position it reached.
        complete = complete && HoldsTheWholeFile();
        const double seconds = r.earlierSeconds + SecondsSince(start);
        // Must come before Close, as the offset is read from the open stream, and before
        // CompletePartialFile, which works on the same upload.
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
            // The text is put together here and captured by value, so the notice does not depend
            // on the connection, which may be gone when the main thread gets to it.
            PostToMainThread(
                [notice = FormatFileReceivedNotice(r.name, r.user, host_, r.total, seconds)] {
                    PostGrowlNotice(kNoticeFileReceived, kNoticeFileReceived, notice);
                });
            fs::path completed;
            // The file and sender are set only on success. A finish event without a file therefore
            // means that the upload was aborted or could not be put in its place.
            if (CompletePartialFile(r.user, r.uuid, completed) == noErr) {
                event.SetParameter(kServerTransferParamFile, kTypeUTF8Text, completed.string());
                event.SetParameter(kServerTransferParamSenderName, kTypeCFString, r.user);
                event.SetParameter(kServerTransferParamSenderHost, kTypeCFString, host_);
            } else {
                std::fputs("ack, ile not created\n", stderr);
            }
        } else {
            // Counts this connection's bytes alone: from 400 to 1000 is 600. HoldsTheWholeFile may
            // have put the position back to 0, below the start, hence the floor at zero.
            server_->inputs->PostLogMessage(
                "Transfer of " + who + " aborted, " +
                std::to_string(std::max<std::int64_t>(r.position - r.startOffset, 0)) +
                " bytes in " + FormatSeconds(seconds) + " seconds");
        }
        PostTransferEvent(std::move(event), EventPriority::kLow);
        ticket_.SetRole(0);
        // The slot is freed last, when the file and its record are settled and the finish event is
        // posted.
        ServerTransferCounters().Finish(Direction::kReceive);
    }

    std::shared_ptr<TransferServerState> server_;
    std::shared_ptr<TransferCancel> cancel_;
    net::ConnectionRegistry::Ticket& ticket_;
    std::string host_;
    net::BlockingSocket socket_;
    Clock::time_point firstRequestDeadline_;
    TransferServerSettings settings_;
    // Bytes read from the socket but not yet used. ReadHead fills it, and the next ReadHead or
    // RunReceive empties it, so no byte is taken twice.
    std::string body_;
    std::int64_t chunkSize_ = kFirstChunk;
    std::optional<Receive> receive_;
    std::vector<std::pair<std::int64_t, Clock::time_point>> samples_;
};

}  // namespace

net::ConnectionRegistry& OpenTransferConnections() {
    // Created at the first call, which the language makes safe between threads, and not destroyed,
    // so connections still open at exit can use it.
    static auto& registry = *new net::ConnectionRegistry;
    return registry;
}

TransferCounters& ServerTransferCounters() {
    // The counters are never reset.
    static auto& counters = *new TransferCounters(AnnounceServersChanged);
    return counters;
}

void RunTransferConnection(UniqueFd socket, std::shared_ptr<TransferServerState> server,
                           std::shared_ptr<TransferCancel> cancel,
                           net::ConnectionRegistry::Ticket& ticket) {
    // Blocks until the connection ends. The temporary is destroyed with this statement, so a
    // dropped connection has been parked on `ticket` before this returns; the ticket must outlive
    // the call.
    TransferConnection(std::move(socket), std::move(server), std::move(cancel), ticket).Run();
}

}  // namespace zl
