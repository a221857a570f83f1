#include "platform/net/ftp_stream.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>

#include "platform/net/ftp_kept_connections.h"
#include "platform/net/socket.h"
#include "platform/net/stream_client.h"
#include "platform/net/transport.h"

namespace zl::net {

namespace {

constexpr std::size_t kControlReadSize = 4096;

enum class Phase { kIdle, kControl, kDataConnecting, kTransfer, kDone, kFailed, kClosed };

// The command whose reply the stream waits for.
enum class Step {
    kGreeting,
    kProxyUser,
    kProxyPass,
    kUser,
    kPass,
    kType,
    kSize,
    kCwd,
    kEpsv,
    kPasv,
    kRest,
    kRetrieve,
};

bool HasCommandBreaker(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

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
    if (open == std::string_view::npos || close == std::string_view::npos || close - open < 6) {
        return std::nullopt;
    }
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    const char d = inner.front();
    if (inner.size() < 5 || inner[1] != d || inner[2] != d || inner.back() != d) {
        return std::nullopt;
    }
    return ParsePort(inner.substr(3, inner.size() - 4));
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the port (the address is not used).
std::optional<std::uint16_t> ParsePasvPort(std::string_view text) {
    const auto digits = text.find_first_of("0123456789", text.find('('));
    if (digits == std::string_view::npos) {
        return std::nullopt;
    }
    std::array<unsigned, 6> numbers{};
    const char* at = text.data() + digits;
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto [next, ec] = std::from_chars(at, end, numbers[i]);
        if (ec != std::errc() || numbers[i] > 255 || (i < 5 && (next == end || *next != ','))) {
            return std::nullopt;
        }
        at = next + 1;
    }
    const unsigned port = numbers[4] * 256 + numbers[5];
    return port == 0 ? std::nullopt : std::optional<std::uint16_t>(port);
}

// The size in a "213 12345" reply.
std::optional<std::int64_t> ParseSize(std::string_view text) {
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

struct FtpStream::Impl : std::enable_shared_from_this<Impl> {
    StreamClient<FtpStream, FtpStreamEvent> client;
    ConnectionUrl url;
    FtpStreamOptions options;
    RunLoop* loop = nullptr;
    Phase phase = Phase::kIdle;
    Step step = Step::kGreeting;
    bool awaitingReply = false;

    // What goes on the wire, decoded and checked at Open.
    std::string path;
    std::string user;
    std::string password;
    bool listing = false;
    FtpSessionKey session;

    std::unique_ptr<TcpConnector> connector;
    std::optional<UniqueFd> takenControl;  // a kept connection, until the loop adopts it
    bool onTakenConnection = false;        // until its first reply shows it alive
    UniqueFd control;
    std::shared_ptr<FdWatch> controlWatch;
    std::unique_ptr<Transport> controlTransport;
    std::string outgoing;
    std::optional<FtpReplyReader> replies;
    std::string lastReply;

    UniqueFd data;
    std::shared_ptr<FdWatch> dataWatch;
    std::unique_ptr<Transport> dataTransport;
    bool dataEnded = false;
    bool transferConfirmed = false;
    std::uint64_t dataBytes = 0;

    std::optional<std::int64_t> resourceSize;
    std::optional<std::uint64_t> offsetUsed;

    StreamError error;
    bool openReported = false;
    bool errorReported = false;
    bool endReported = false;

    // ---- events

    bool Emit(FtpStreamEvent event) {
        const auto keepAlive = shared_from_this();
        client.Emit(event);
        return phase != Phase::kClosed;
    }

    void Kick() { client.Kick(); }

    void Fail(StreamError why) {
        if (phase == Phase::kClosed || phase == Phase::kFailed || phase == Phase::kDone) {
            return;
        }
        if (onTakenConnection && IsConnectionGone(why)) {
            ConnectAfresh();
            return;
        }
        error = why;
        phase = Phase::kFailed;
        TearDown();
        Kick();
    }

    void FailWithReply(const FtpReply& reply) { Fail({ErrorDomain::kFTP, reply.code}); }

    void OnKick() {
        if (phase == Phase::kControl && takenControl) {
            UniqueFd kept = std::move(*takenControl);
            takenControl.reset();
            AdoptControl(std::move(kept), true);
        } else if (phase == Phase::kFailed && !errorReported) {
            errorReported = true;
            Emit(FtpStreamEvent::kErrorOccurred);
        } else if (phase == Phase::kDone && !endReported) {
            endReported = true;
            Emit(FtpStreamEvent::kEndEncountered);
        }
    }

    void TearDownData() {
        if (dataWatch) {
            dataWatch->Remove();
            dataWatch.reset();
        }
        dataTransport.reset();
        data.Reset();
    }

    void TearDown() {
        connector.reset();
        takenControl.reset();
        TearDownData();
        if (controlWatch) {
            controlWatch->Remove();
            controlWatch.reset();
        }
        controlTransport.reset();
        control.Reset();
    }

    std::shared_ptr<FdWatch> Watch(int fd, std::uint32_t events, void (Impl::*handler)()) {
        std::weak_ptr<Impl> weak = weak_from_this();
        return loop->AddFdWatch(fd, events, [weak, handler](FdWatch&, std::uint32_t) {
            if (const auto self = weak.lock()) {
                ((*self).*handler)();
            }
        });
    }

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
        Connect();
    }

    void Connect() {
        std::weak_ptr<Impl> weak = weak_from_this();
        connector = TcpConnector::Start(*loop, session.host, session.port,
                                        [weak](TcpConnector::Result result) {
                                            if (const auto self = weak.lock()) {
                                                self->OnControlConnected(std::move(result));
                                            }
                                        });
    }

    // The kept connection died while it waited: start over as if none had been kept.
    void ConnectAfresh() {
        onTakenConnection = false;
        TearDown();
        outgoing.clear();
        replies.reset();
        lastReply.clear();
        Connect();
    }

    void OnControlConnected(TcpConnector::Result result) {
        connector.reset();
        if (const auto* failure = std::get_if<StreamError>(&result)) {
            Fail(*failure);
            return;
        }
        AdoptControl(std::get<UniqueFd>(std::move(result)), false);
    }

    void AdoptControl(UniqueFd fd, bool loggedIn) {
        control = std::move(fd);
        controlTransport = MakePlainTransport(control.Get());
        replies.emplace(options.replyLimits);
        controlWatch = Watch(control.Get(), kFdRead, &Impl::OnControlReady);
        if (!controlWatch) {
            Fail(PosixError(EBADF));
            return;
        }
        onTakenConnection = loggedIn;
        step = Step::kGreeting;
        awaitingReply = !loggedIn;
        if (!openReported) {
            openReported = true;
            if (!Emit(FtpStreamEvent::kOpenCompleted)) {
                return;
            }
        }
        if (loggedIn) {
            SendType();
        }
    }

    // Hands the control connection on only when the session is idle: nothing unsent, no
    // reply awaited or half read.
    void KeepControlIfIdle() {
        if (!options.persistentConnection || !controlTransport || !outgoing.empty() ||
            awaitingReply || !replies->IsIdle() || controlTransport->Buffered() > 0) {
            return;
        }
        controlWatch->Remove();
        controlWatch.reset();
        controlTransport.reset();
        KeepFtpConnection(session, std::move(control), options.keptConnectionLifetime);
    }

    void Send(Step next, const std::string& command) {
        step = next;
        awaitingReply = true;
        outgoing += command + "\r\n";
        DriveSend();
    }

    void DriveSend() {
        while (!outgoing.empty()) {
            const IoResult r = controlTransport->Write(outgoing.data(), outgoing.size());
            if (r.status == IoResult::Status::kOk) {
                outgoing.erase(0, r.count);
            } else if (r.status == IoResult::Status::kWouldBlock) {
                controlWatch->SetEvents(kFdRead | kFdWrite);
                return;
            } else {
                Fail(r.error ? r.error : PosixError(ECONNRESET));
                return;
            }
        }
        controlWatch->SetEvents(kFdRead);
    }

    void OnControlReady() {
        if (!outgoing.empty()) {
            DriveSend();
            if (!controlTransport) {
                return;
            }
        }
        std::array<char, kControlReadSize> buffer;
        const IoResult r = controlTransport->Read(buffer.data(), buffer.size(), false);
        switch (r.status) {
            case IoResult::Status::kOk:
                if (!replies->Feed(std::string_view(buffer.data(), r.count))) {
                    Fail({ErrorDomain::kFTP, kFtpBadReply});
                    return;
                }
                while (controlTransport) {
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
                resourceSize = reply.code == 213 ? ParseSize(reply.text).value_or(-1) : -1;
                return Send(Step::kEpsv, "EPSV");
            case Step::kCwd:
                return reply.code == 250 ? Send(Step::kEpsv, "EPSV") : FailWithReply(reply);
            case Step::kEpsv:
                if (reply.code == 229) {
                    return ConnectData(ParseEpsvPort(reply.text));
                }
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

    void SendRetrieve() {
        phase = Phase::kTransfer;
        dataWatch = Watch(data.Get(), kFdRead, &Impl::OnDataReady);
        if (!dataWatch) {
            Fail(PosixError(EBADF));
            return;
        }
        Send(Step::kRetrieve, listing ? "LIST" : "RETR " + path);
    }

    void OnTransferReply(const FtpReply& reply) {
        if (reply.IsPreliminary()) {
            return;
        }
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
        const std::string host = PeerAddressText(control.Get());
        if (!port || host.empty()) {
            Fail({ErrorDomain::kFTP, kFtpBadReply});
            return;
        }
        phase = Phase::kDataConnecting;
        std::weak_ptr<Impl> weak = weak_from_this();
        connector = TcpConnector::Start(*loop, host, *port, [weak](TcpConnector::Result result) {
            if (const auto self = weak.lock()) {
                self->OnDataConnected(std::move(result));
            }
        });
    }

    void OnDataConnected(TcpConnector::Result result) {
        connector.reset();
        if (const auto* failure = std::get_if<StreamError>(&result)) {
            Fail(*failure);
            return;
        }
        data = std::get<UniqueFd>(std::move(result));
        dataTransport = MakePlainTransport(data.Get());
        if (options.transferOffset && *options.transferOffset > 0 && !listing) {
            Send(Step::kRest, "REST " + std::to_string(*options.transferOffset));
        } else {
            SendRetrieve();
        }
    }

    void OnDataReady() {
        char probe;
        const IoResult r = dataTransport->Read(&probe, 1, true);
        switch (r.status) {
            case IoResult::Status::kOk:
                Emit(FtpStreamEvent::kHasBytesAvailable);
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
        TearDownData();
        FinishWhenComplete();
    }

    void FinishWhenComplete() {
        if (!dataEnded || !transferConfirmed || phase != Phase::kTransfer) {
            return;
        }
        phase = Phase::kDone;
        KeepControlIfIdle();
        TearDown();
        Kick();
    }

    ssize_t Read(char* buffer, std::size_t size) {
        if (phase == Phase::kFailed) {
            return -1;
        }
        if (phase != Phase::kTransfer || !dataTransport || size == 0) {
            return 0;
        }
        const IoResult r = dataTransport->Read(buffer, size, false);
        switch (r.status) {
            case IoResult::Status::kOk:
                dataBytes += r.count;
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

    void Close() {
        phase = Phase::kClosed;
        TearDown();
        client.Detach();
    }
};

FtpStream::FtpStream(ConnectionUrl url, FtpStreamOptions options)
    : impl_(std::make_shared<Impl>()) {
    impl_->client.owner = this;
    impl_->url = std::move(url);
    impl_->options = std::move(options);
}

FtpStream::~FtpStream() {
    impl_->Close();
}

void FtpStream::SetClient(Client client) {
    impl_->client.callback = std::move(client);
}

bool FtpStream::Open(RunLoop& loop) {
    Impl& impl = *impl_;
    if (impl.phase != Phase::kIdle) {
        return false;
    }
    if (!impl.PrepareCommands()) {
        impl.error = {ErrorDomain::kFTP, kFtpBadURL};
        impl.phase = Phase::kFailed;
        impl.errorReported = true;
        return false;
    }
    impl.loop = &loop;
    impl.client.Attach(loop, impl_);
    impl.StartControl();
    return true;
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
    return impl_->phase == Phase::kTransfer || impl_->phase == Phase::kDone ? impl_->resourceSize
                                                                            : std::nullopt;
}

std::optional<std::uint64_t> FtpStream::TransferOffset() const {
    return impl_->offsetUsed;
}

StreamError FtpStream::Error() const {
    return impl_->error;
}

std::string FtpStream::LastReply() const {
    return impl_->lastReply;
}

int FtpStream::NativeSocket() const {
    return impl_->data ? impl_->data.Get() : impl_->control.Get();
}

}  // namespace zl::net
