/*
 * Fetches one file or directory listing over FTP, driven by socket events on a run loop. FtpStream
 * forwards to Impl, whose PrepareCommands turns the URL and options into command text before
 * anything connects. From then on each server reply picks the next command: log-in, TYPE, SIZE or
 * CWD, a passive data connection, an optional REST, then RETR or LIST. Commands and replies use
 * `control`, while the client pulls the bytes from `data` with Read. The stream finishes once the
 * data has ended and the final reply has confirmed the transfer, in whichever order these come.
 */
#include "platform/net/ftp_stream.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>

#include "platform/net/ftp_kept_connections.h"
#include "platform/net/socket.h"
#include "platform/net/stream_core.h"
#include "platform/net/transport.h"

namespace zl::net {

namespace {

// Bounds one read, not one reply: the bytes go through FtpReplyReader, which puts together a reply
// that arrives in several pieces.
constexpr std::size_t kControlReadSize = 4096;

// The steps of a running stream.
enum class Phase { kControl, kDataConnecting, kTransfer };

// The command whose reply the stream waits for.
enum class Step {
    // No command precedes this one: on a new connection the server speaks first.
    kGreeting,
    kProxyUser,
    kProxyPass,
    kUser,
    kPass,
    // A kept connection joins the sequence here, as its log-in is already done.
    kType,
    // SIZE is asked for files only and CWD is sent for listings only, so a stream passes through
    // at most one of the two.
    kSize,
    kCwd,
    kEpsv,
    kPasv,
    kRest,
    kRetrieve,
};

// CR or LF inside an argument would end the command early and turn the rest into a second one. The
// explicit length 3 keeps the NUL in the searched set, which a plain literal would lose.
bool HasCommandBreaker(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Accepts nothing but digits making 1 to 65535: trailing characters, an empty text and port 0 all
// give nullopt.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// "229 Entering Extended Passive Mode (|||6446|)": the port.
std::optional<std::uint16_t> ParseEpsvPort(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.find(')', open);
    // A distance of 6 leaves at least five characters between the parentheses: four delimiters and
    // one digit. A missing '(' also makes the second find return npos.
    if (open == std::string_view::npos || close == std::string_view::npos || close - open < 6) {
        return std::nullopt;
    }
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    // The delimiter is whatever character comes first, and it must fill the first three places and
    // the last. For "|||6446|" the size is 8, so substr(3, 4) yields "6446".
    const char d = inner.front();
    if (inner.size() < 5 || inner[1] != d || inner[2] != d || inner.back() != d) {
        return std::nullopt;
    }
    return ParsePort(inner.substr(3, inner.size() - 4));
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the port (the address is not used).
std::optional<std::uint16_t> ParsePasvPort(std::string_view text) {
    // Without a '(' the search starts at npos and finds nothing, so such a reply is refused.
    const auto digits = text.find_first_of("0123456789", text.find('('));
    if (digits == std::string_view::npos) {
        return std::nullopt;
    }
    std::array<unsigned, 6> numbers{};
    const char* at = text.data() + digits;
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto [next, ec] = std::from_chars(at, end, numbers[i]);
        // The first five numbers must each be followed by a comma; the sixth may be followed by
        // anything or nothing.
        if (ec != std::errc() || numbers[i] > 255 || (i < 5 && (next == end || *next != ','))) {
            return std::nullopt;
        }
        at = next + 1;
    }
    // The port comes as high byte, then low byte: "19,137" gives 19 * 256 + 137 = 5001.
    const unsigned port = numbers[4] * 256 + numbers[5];
    return port == 0 ? std::nullopt : std::optional<std::uint16_t>(port);
}

// The size in a "213 12345" reply.
std::optional<std::int64_t> ParseSize(std::string_view text) {
    // Trailing blanks are dropped because from_chars must reach the end of the text for the size
    // to count.
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    std::int64_t size = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || size < 0) {
        return std::nullopt;
    }
    return size;
}

// A kept connection that fails its first command this way was closed while it waited.
bool IsConnectionGone(const StreamError& why) {
    return why.domain == ErrorDomain::kPOSIX || why == StreamError{ErrorDomain::kFTP, 421} ||
           why == StreamError{ErrorDomain::kFTP, kFtpConnectionLost};
}

}  // namespace

// Holds all state of one stream. `phase` says which connection matters now, `step` which command
// the next reply belongs to. A new connection runs through Connect, AdoptControl and OnReply;
// after that each reply sends the following command.
struct FtpStream::Impl final : StreamCore {
    ConnectionUrl url;
    FtpStreamOptions options;
    Phase phase = Phase::kControl;
    Step step = Step::kGreeting;
    // True from a command, or the adoption of a new connection, until the final reply. Any reply
    // other than 421 or a preliminary one that comes while this is false fails the stream.
    bool awaitingReply = false;

    // What goes on the wire, decoded and checked at Open.
    std::string path;
    std::string user;
    std::string password;
    bool listing = false;
    // Names both the host and port to connect to and the log-in, so a kept connection is looked up
    // and stored under the same key.
    FtpSessionKey session;

    std::optional<UniqueFd> takenControl;  // a kept connection, until the loop adopts it
    bool onTakenConnection = false;        // until its first reply shows it alive
    StreamConnection control;
    // Command bytes not yet written. DriveSend removes them from the front as the socket takes
    // them.
    std::string outgoing;
    // Made anew for each adopted connection, so a half-read reply of an earlier one cannot run
    // into the next.
    std::optional<FtpReplyReader> replies;
    std::string lastReply;

    StreamConnection data;
    // The data's end and the server's confirmation arrive on different sockets and in either
    // order; FinishWhenComplete waits for both.
    bool dataEnded = false;
    bool transferConfirmed = false;
    std::uint64_t dataBytes = 0;

    // Unset when SIZE was never asked, -1 when the server gave no usable answer.
    std::optional<std::int64_t> resourceSize;
    std::optional<std::uint64_t> offsetUsed;

    bool In(Phase step) const { return Running() && phase == step; }

    // ---- life

    void Begin() override { StartControl(); }

    void OnKickWhileRunning() override {
        if (phase == Phase::kControl && takenControl) {
            // Moved out and cleared before the adoption, so a further kick finds nothing left to
            // adopt.
            UniqueFd kept = std::move(*takenControl);
            takenControl.reset();
            AdoptControl(std::move(kept), true);
        }
    }

    void TearDown() override {
        takenControl.reset();
        data.Reset();
        control.Reset();
    }

    // A kept connection that turns out closed while it waited: start over as if none had been
    // kept, without telling the client.
    bool Recovers(const StreamError& why) override {
        if (!onTakenConnection || !IsConnectionGone(why)) {
            return false;
        }
        ConnectAfresh();
        return true;
    }

    void FailWithReply(const FtpReply& reply) { Fail({ErrorDomain::kFTP, reply.code}); }

    // ---- control connection

    void StartControl() {
        phase = Phase::kControl;
        if (options.persistentConnection) {
            takenControl = TakeKeptFtpConnection(session);
            if (takenControl) {
                Kick();  // the open is reported from the loop, as for a new connection
                return;
            }
        }
        ConnectControl();
    }

    void ConnectControl() { Connect(session.host, session.port, &Impl::OnControlConnected); }

    void ConnectAfresh() {
        // Cleared first, so a failure of the new connection is reported instead of starting yet
        // another attempt.
        onTakenConnection = false;
        TearDown();
        // Commands and replies of the dead connection must not leak into the new one, which begins
        // again at the greeting.
        outgoing.clear();
        replies.reset();
        lastReply.clear();
        ConnectControl();
    }

    void OnControlConnected(TcpConnector::Result result) {
        if (const auto* failure = std::get_if<StreamError>(&result)) {
            Fail(*failure);
            return;
        }
        AdoptControl(std::get<UniqueFd>(std::move(result)), false);
    }

    // Starts the command sequence on a connected socket. A new one waits for the server's
    // greeting, while a logged-in one expects no greeting and goes straight to TYPE once the open
    // is reported.
    void AdoptControl(UniqueFd fd, bool loggedIn) {
        replies.emplace(options.replyLimits);
        if (!control.Adopt(Loop(), std::move(fd), kFdRead, Bind(&Impl::OnControlReady))) {
            Fail(PosixError(EBADF));
            return;
        }
        onTakenConnection = loggedIn;
        step = Step::kGreeting;
        awaitingReply = !loggedIn;
        // A false result stops here, before anything is sent.
        if (!ReportOpen()) {
            return;
        }
        if (loggedIn) {
            SendType();
        }
    }

    // Hands the control connection on only when the session is idle: nothing unsent, no
    // reply awaited or half read.
    void KeepControlIfIdle() {
        if (!options.persistentConnection || !control.IsOpen() || !outgoing.empty() ||
            awaitingReply || !replies->IsIdle() || control.Io().HasBuffered()) {
            return;
        }
        KeepFtpConnection(session, control.Release(), options.keptConnectionLifetime);
    }

    void Send(Step next, const std::string& command) {
        // The step is set before writing, so the reply is matched to this command even when the
        // write is only partly done and completes from OnControlReady.
        step = next;
        awaitingReply = true;
        outgoing += command + "\r\n";
        DriveSend();
    }

    void DriveSend() {
        while (!outgoing.empty()) {
            const IoResult r = control.Io().Write(outgoing.data(), outgoing.size());
            if (r.status == IoResult::Status::kOk) {
                outgoing.erase(0, r.count);
            } else if (r.status == IoResult::Status::kWouldBlock) {
                // Write events are wanted only while bytes are left over. Once all is sent the
                // watch goes back to reading, since a socket that stays writable would keep waking
                // the loop.
                control.SetEvents(kFdRead | kFdWrite);
                return;
            } else {
                Fail(r.error ? r.error : PosixError(ECONNRESET));
                return;
            }
        }
        control.SetEvents(kFdRead);
    }

    void OnControlReady() {
        if (!outgoing.empty()) {
            DriveSend();
            // DriveSend may have failed the stream and closed the connection, and then there is
            // nothing to read.
            if (!control.IsOpen()) {
                return;
            }
        }
        std::array<char, kControlReadSize> buffer;
        const IoResult r = control.Io().Read(buffer.data(), buffer.size(), false);
        switch (r.status) {
            case IoResult::Status::kOk:
                if (!replies->Feed(std::string_view(buffer.data(), r.count))) {
                    Fail({ErrorDomain::kFTP, kFtpBadReply});
                    return;
                }
                // One read can hold several replies, and handling one may close the connection or
                // hand it on. ConnectAfresh also empties `replies`, so IsOpen has to be checked
                // before each Next.
                while (control.IsOpen()) {
                    auto reply = replies->Next();
                    if (!reply) {
                        break;
                    }
                    lastReply = std::to_string(reply->code) + " " +
                                reply->text.substr(0, reply->text.find('\n'));
                    OnReply(*reply);
                }
                return;
            case IoResult::Status::kWouldBlock:
                return;
            case IoResult::Status::kEnd:
                Fail({ErrorDomain::kFTP, kFtpConnectionLost});
                return;
            case IoResult::Status::kFailed:
                Fail(r.error);
                return;
        }
    }

    // ---- the command sequence

    void OnReply(const FtpReply& reply) {
        if (reply.code == 421) {  // the server is closing, whatever was asked
            FailWithReply(reply);
            return;
        }
        if (reply.IsPreliminary() && step != Step::kRetrieve) {
            return;  // "120 ready in a moment": the real answer follows
        }
        if (!awaitingReply) {
            Fail({ErrorDomain::kFTP, kFtpBadReply});
            return;
        }
        awaitingReply = reply.IsPreliminary();  // a "150" of the transfer: its end follows
        switch (step) {
            case Step::kGreeting:
                return reply.code == 220 ? LogIn() : FailWithReply(reply);
            case Step::kProxyUser:
                if (reply.code == 331) {
                    return Send(Step::kProxyPass, "PASS " + options.proxyCredentials->password);
                }
                return reply.code == 230 ? SendUser() : FailWithReply(reply);
            case Step::kProxyPass:
                return reply.code == 230 || reply.code == 202 ? SendUser() : FailWithReply(reply);
            case Step::kUser:
                if (reply.code == 331) {
                    return Send(Step::kPass, "PASS " + password);
                }
                return reply.code == 230 ? SendType() : FailWithReply(reply);
            case Step::kPass:
                return reply.code == 230 || reply.code == 202 ? SendType() : FailWithReply(reply);
            case Step::kType:
                // Any answer to TYPE proves a kept connection alive, even a refusal. From here on
                // a lost connection is an error for the client, no longer a reason to start over.
                onTakenConnection = false;
                if (reply.code != 200) {
                    return FailWithReply(reply);
                }
                if (listing) {
                    return Send(Step::kCwd, "CWD " + path);
                }
                if (options.fetchResourceInfo) {
                    return Send(Step::kSize, "SIZE " + path);
                }
                return Send(Step::kEpsv, "EPSV");
            case Step::kSize:
                // A refused or unreadable SIZE only leaves the size at -1; the transfer goes on.
                resourceSize = reply.code == 213 ? ParseSize(reply.text).value_or(-1) : -1;
                return Send(Step::kEpsv, "EPSV");
            case Step::kCwd:
                return reply.code == 250 ? Send(Step::kEpsv, "EPSV") : FailWithReply(reply);
            case Step::kEpsv:
                if (reply.code == 229) {
                    return ConnectData(ParseEpsvPort(reply.text));
                }
                // Only a permanent refusal (5xx) leads to PASV. Other codes, such as 425, fail the
                // stream.
                return reply.code >= 500 ? Send(Step::kPasv, "PASV") : FailWithReply(reply);
            case Step::kPasv:
                return reply.code == 227 ? ConnectData(ParsePasvPort(reply.text))
                                         : FailWithReply(reply);
            case Step::kRest:
                // A refused offset is no failure: the transfer starts at 0 and says so.
                if (reply.code == 350) {
                    offsetUsed = options.transferOffset;
                }
                return SendRetrieve();
            case Step::kRetrieve:
                return OnTransferReply(reply);
        }
    }

    // With proxy credentials the proxy's own USER and PASS come first and SendUser follows their
    // success. Without them, or with an empty proxy user, the server's log-in is sent at once.
    void LogIn() {
        if (options.proxy && options.proxyCredentials && !options.proxyCredentials->user.empty()) {
            return Send(Step::kProxyUser, "USER " + options.proxyCredentials->user);
        }
        SendUser();
    }

    void SendUser() {
        std::string name = user;
        if (options.proxy) {
            name += "@" + url.Authority();
        }
        Send(Step::kUser, "USER " + name);
    }

    void SendType() { Send(Step::kType, "TYPE I"); }

    // The data socket is watched before the command goes out, so that bytes or an end arriving
    // ahead of the "150" are seen. The phase changes first because Read yields nothing outside
    // kTransfer.
    void SendRetrieve() {
        phase = Phase::kTransfer;
        if (!data.Watch(Loop(), kFdRead, Bind(&Impl::OnDataReady))) {
            Fail(PosixError(EBADF));
            return;
        }
        Send(Step::kRetrieve, listing ? "LIST" : "RETR " + path);
    }

    void OnTransferReply(const FtpReply& reply) {
        if (reply.IsPreliminary()) {
            return;
        }
        // Both 226 and 250 confirm the transfer. Data may still be unread at this point, so the
        // stream need not finish yet.
        if (reply.code != 226 && reply.code != 250) {
            FailWithReply(reply);
            return;
        }
        transferConfirmed = true;
        FinishWhenComplete();
    }

    // ---- data connection

    void ConnectData(std::optional<std::uint16_t> port) {
        // The data connection goes to the host the control connection reached, whatever
        // address a PASV reply names: a server cannot point the stream at a third host.
        const std::string host = PeerAddressText(control.Fd());
        if (!port || host.empty()) {
            Fail({ErrorDomain::kFTP, kFtpBadReply});
            return;
        }
        // This phase also covers the wait for the REST reply; SendRetrieve ends it.
        phase = Phase::kDataConnecting;
        Connect(host, *port, &Impl::OnDataConnected);
    }

    void OnDataConnected(TcpConnector::Result result) {
        if (const auto* failure = std::get_if<StreamError>(&result)) {
            Fail(*failure);
            return;
        }
        data.Take(std::get<UniqueFd>(std::move(result)));
        // Listings ignore the offset, and an offset of 0 sends no REST, so TransferOffset stays
        // unset in both cases.
        if (options.transferOffset && *options.transferOffset > 0 && !listing) {
            Send(Step::kRest, "REST " + std::to_string(*options.transferOffset));
        } else {
            SendRetrieve();
        }
    }

    void OnDataReady() {
        char probe;
        // Peeks at one byte to tell data from the end without taking the byte from the client's
        // Read. An end is thus noticed even if the client does not read again.
        const IoResult r = data.Io().Read(&probe, 1, true);
        switch (r.status) {
            case IoResult::Status::kOk:
                Emit(StreamEvent::kHasBytesAvailable);
                return;
            case IoResult::Status::kWouldBlock:
                return;
            case IoResult::Status::kEnd:
                OnDataEnd();
                return;
            case IoResult::Status::kFailed:
                Fail(r.error);
                return;
        }
    }

    void OnDataEnd() {
        dataEnded = true;
        data.Reset();
        FinishWhenComplete();
    }

    void FinishWhenComplete() {
        // Called after either half completes. If "226" arrives while bytes are still unread, the
        // first call returns here and the one from OnDataEnd finishes the stream.
        if (!dataEnded || !transferConfirmed || !In(Phase::kTransfer)) {
            return;
        }
        // Runs before Finish because only a control connection that is still open can be handed
        // on.
        KeepControlIfIdle();
        Finish();
    }

    // Returns 0 both when no bytes are ready and at the end, so the caller must tell them apart by
    // the stream's events or state; -1 means failure.
    ssize_t Read(char* buffer, std::size_t size) {
        if (CurrentState() == State::kFailed) {
            return -1;
        }
        if (!In(Phase::kTransfer) || !data.IsOpen() || size == 0) {
            return 0;
        }
        const IoResult r = data.Io().Read(buffer, size, false);
        switch (r.status) {
            case IoResult::Status::kOk:
                dataBytes += r.count;
                // Checked after counting, so a listing of exactly the limit passes. The read that
                // crosses it returns -1 and its bytes are not delivered.
                if (listing && dataBytes > options.maxListingBytes) {
                    Fail({ErrorDomain::kFTP, kFtpListingTooLarge});
                    return -1;
                }
                return static_cast<ssize_t>(r.count);
            case IoResult::Status::kWouldBlock:
                return 0;
            case IoResult::Status::kEnd:
                OnDataEnd();
                return 0;
            case IoResult::Status::kFailed:
                Fail(r.error);
                return -1;
        }
        return -1;
    }

    // ---- set-up

    bool PrepareCommands() {
        // The query is cut off before decoding, so an escaped '?' stays part of the name:
        // "/a%3Fb?x" gives "/a?b".
        const std::string_view pathText =
            std::string_view(url.pathAndQuery).substr(0, url.pathAndQuery.find('?'));
        path = PercentDecode(pathText);
        listing = path.ends_with('/');
        if (options.credentials) {
            user = options.credentials->user;
            password = options.credentials->password;
        } else if (url.hasUserInfo && !url.user.empty()) {
            user = PercentDecode(url.user);
            password = PercentDecode(url.password);
        } else {
            user = "anonymous";
        }
        const bool proxyOk =
            !options.proxy || (!options.proxy->host.empty() &&
                               (!options.proxyCredentials ||
                                (!HasCommandBreaker(options.proxyCredentials->user) &&
                                 !HasCommandBreaker(options.proxyCredentials->password))));
        // Through a proxy the connection goes to the proxy, so the server's authority joins the
        // key to keep sessions with different servers apart.
        session = {.host = options.proxy ? options.proxy->host : url.host,
                   .port = options.proxy ? options.proxy->port : url.EffectivePort(),
                   .serverAuthority = options.proxy ? url.Authority() : "",
                   .user = user,
                   .password = password};
        if (options.proxy && options.proxyCredentials) {
            session.proxyUser = options.proxyCredentials->user;
            session.proxyPassword = options.proxyCredentials->password;
        }
        return url.scheme == "ftp" && proxyOk && !user.empty() && !HasCommandBreaker(path) &&
               !HasCommandBreaker(user) && !HasCommandBreaker(password);
    }

    std::optional<std::int64_t> SizeOnceTransferBegun() const {
        // Hides the size until the transfer has begun. It remains readable once the stream is
        // done, but not after a failure.
        return In(Phase::kTransfer) || CurrentState() == State::kDone ? resourceSize : std::nullopt;
    }
};

FtpStream::FtpStream(ConnectionUrl url, FtpStreamOptions options)
    : impl_(std::make_shared<Impl>()) {
    impl_->url = std::move(url);
    impl_->options = std::move(options);
}

FtpStream::~FtpStream() {
    // `impl_` is shared, so letting go of this pointer need not end the stream; Close does.
    impl_->Close();
}

void FtpStream::SetClient(Client client) {
    // An empty client is passed on as null, because the lambda below would count as a set client
    // and throw when it called the empty function.
    if (!client) {
        impl_->SetClient(nullptr);
        return;
    }
    impl_->SetClient(
        [this, client = std::move(client)](StreamEvent event) { client(*this, event); });
}

bool FtpStream::Open(RunLoop& loop) {
    Impl& impl = *impl_;
    // Refused before PrepareCommands runs, so a second Open cannot rewrite the path or session of
    // a started stream.
    if (impl.Started()) {
        return false;
    }
    return impl.Open(loop, impl.PrepareCommands(), {ErrorDomain::kFTP, kFtpBadURL});
}

void FtpStream::Close() {
    impl_->Close();
}

ssize_t FtpStream::Read(char* buffer, std::size_t size) {
    return impl_->Read(buffer, size);
}

bool FtpStream::IsListing() const {
    return impl_->listing;
}

std::optional<std::int64_t> FtpStream::ResourceSize() const {
    return impl_->SizeOnceTransferBegun();
}

std::optional<std::uint64_t> FtpStream::TransferOffset() const {
    return impl_->offsetUsed;
}

StreamError FtpStream::Error() const {
    return impl_->Error();
}

std::string FtpStream::LastReply() const {
    return impl_->lastReply;
}

int FtpStream::NativeSocket() const {
    return impl_->data.Fd() >= 0 ? impl_->data.Fd() : impl_->control.Fd();
}

}  // namespace zl::net
