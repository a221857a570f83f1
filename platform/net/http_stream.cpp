/*
 * Runs an HTTP request over a socket as a state machine: connect, an optional proxy tunnel and TLS
 * handshake, request out, response head in, then a body that the client pulls with Read. A socket
 * event drives the step named by the current phase, and a step that cannot go on sets the events
 * it waits for. Head and chunk framing are peeked and just their own bytes removed, so body data
 * stays on the connection until the client reads it. A followed redirect drops the connection and
 * takes the same path again. A body file has to be set before Open.
 */
#include "platform/net/http_stream.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>

#include "platform/net/chunked_decoder.h"
#include "platform/net/file_request_body.h"
#include "platform/net/socket.h"
#include "platform/net/stream_core.h"
#include "platform/net/transport.h"
#include "platform/runtime/result_codes.h"

namespace zl::net {

namespace {

constexpr std::size_t kPeekSize = 4096;

// The steps of a running stream.
enum class Phase { kConnecting, kTunnel, kHandshake, kSending, kHead, kBody };
// How the end of the body is recognised: there is none, a byte count runs out, the chunk framing
// says so, or the peer closes.
enum class Framing { kNone, kLength, kChunked, kUntilClose };

// 300 and 304 are not in the list, so they reach the client as ordinary answers.
bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Repeated fields are accepted if they agree: "5" and "5" give 5, while "5" and "6" give nullopt.
// So do "5, 5", an empty value and a number beyond 64 bits. No values at all also give nullopt, so
// callers test for the field's presence first.
std::optional<std::uint64_t> ParseContentLength(const std::vector<std::string>& values) {
    std::optional<std::uint64_t> length;
    for (const auto& value : values) {
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
            (length && *length != n)) {
            return std::nullopt;
        }
        length = n;
    }
    return length;
}

}  // namespace

// Holds the exchange across redirects: request changes with each one followed, while originalUrl
// keeps the first URL, to which credentials and the pin are tied. Reporting an event or a failure
// can leave the stream no longer running, so steps test the returned value, Running() or In()
// before they go on.
struct HttpStream::Impl final : StreamCore {
    HttpRequest request;
    HttpStreamOptions options;
    ConnectionUrl originalUrl;
    Phase phase = Phase::kConnecting;
    StreamConnection connection;

    std::string outgoing;
    std::size_t outgoingOffset = 0;
    // Where the request's own body starts in `outgoing` (when it is being sent).
    std::size_t outgoingBodyStart = 0;
    std::uint64_t inlineBodyWritten = 0;
    // A body from a file goes out beside the reading of the response, so that an answer that
    // comes early (a refusal, a peer's abort) is seen at once.
    std::unique_ptr<FileRequestBody> fileBody;
    bool sendingFileBody = false;
    // What the current phase waits for. Despite the name it holds kFdWrite while a send is blocked
    // or TLS must write. The file body has its own sendInterest, so that neither side wipes out
    // what the other waits for.
    std::uint32_t readInterest = kFdRead;
    std::uint32_t sendInterest = 0;
    // The connection broke under the body; the response may still be there to read.
    StreamError bodySendError;
    bool tunnelling = false;
    std::optional<HttpHeadParser> parser;
    std::optional<HttpResponseHead> response;
    int redirects = 0;
    // Filled when a handshake ends and not cleared with the connection, so it can still be read
    // after a refused certificate.
    std::vector<std::vector<std::uint8_t>> peerChain;

    Framing framing = Framing::kNone;
    std::uint64_t remaining = 0;  // of a body framed by length
    ChunkedDecoder chunked;
    bool bodyComplete = false;

    bool In(Phase step) const { return Running() && phase == step; }

    // ---- life

    void Begin() override { StartConnection(); }

    // A kick stands in for a socket event where none may come: the body is already complete, or
    // its next bytes sit inside TLS.
    void OnKickWhileRunning() override {
        if (phase == Phase::kBody) {
            DeliverBodyReadiness();
        }
    }

    // Also runs between two connections of a redirect. sendInterest has to be cleared, or
    // UpdateWatch would carry it over to the next socket. The request and the file body stay,
    // since they may be sent again.
    void TearDown() override {
        sendingFileBody = false;
        sendInterest = 0;
        connection.Reset();
    }

    // ---- connection

    void StartConnection() {
        phase = Phase::kConnecting;
        // With a proxy the TCP connection goes to the proxy; the TLS handshake later still uses
        // the host of the URL.
        const std::string host = options.proxy ? options.proxy->host : request.url.host;
        const std::uint16_t port =
            options.proxy ? options.proxy->port : request.url.EffectivePort();
        Connect(host, port, &Impl::OnConnectResult);
    }

    void OnConnectResult(TcpConnector::Result result) {
        if (const auto* failure = std::get_if<StreamError>(&result)) {
            Fail(*failure);
            return;
        }
        if (!connection.Adopt(Loop(), std::get<UniqueFd>(std::move(result)), kFdWrite,
                              Bind(&Impl::OnSocketReady))) {
            Fail(PosixError(EBADF));
            return;
        }
        OnConnected();
    }

    void OnSocketReady() {
        // The file body runs beside the head and body phases, and an event may be meant for either
        // side, so both get their turn. The file body can fail the stream, hence the test before
        // the phase is served.
        if (sendingFileBody) {
            DriveFileBody();
        }
        if (!Running()) {
            return;
        }
        switch (phase) {
            case Phase::kTunnel:
            case Phase::kSending:
                DriveSend();
                break;
            case Phase::kHandshake:
                DriveHandshake();
                break;
            case Phase::kHead:
                DriveHead();
                break;
            case Phase::kBody:
                DeliverBodyReadiness();
                break;
            default:
                break;
        }
    }

    void WaitFor(bool write) {
        readInterest = write ? kFdWrite : kFdRead;
        UpdateWatch();
    }

    void SetSendInterest(std::uint32_t events) {
        sendInterest = events;
        UpdateWatch();
    }

    // Both interests are joined, so a wait for room to send the file does not hide an answer that
    // arrives meanwhile.
    void UpdateWatch() { connection.SetEvents(readInterest | sendInterest); }

    // The outcomes change just sendInterest and leave the reading side's wait alone. A failure of
    // the file ends the stream, while a failure of the connection is put aside for the reading
    // side.
    void DriveFileBody() {
        StreamError failure;
        switch (fileBody->Send(connection.Io(), connection.Tls() == nullptr, failure)) {
            case FileRequestBody::Progress::kDone:
                sendingFileBody = false;
                SetSendInterest(0);
                break;
            case FileRequestBody::Progress::kWaitWrite:
                SetSendInterest(kFdWrite);
                break;
            case FileRequestBody::Progress::kWaitRead:
                SetSendInterest(kFdRead);
                break;
            case FileRequestBody::Progress::kFileFailed:
                Fail(failure);
                break;
            case FileRequestBody::Progress::kConnectionFailed:
                // A server may answer and close without taking the whole body: its answer, or
                // the end of the connection, is for the reading side to report.
                sendingFileBody = false;
                SetSendInterest(0);
                // A peer that closed under the body dropped the connection, as a reset does.
                bodySendError = failure == PosixError(EPIPE) ? PosixError(ECONNRESET) : failure;
                break;
        }
    }

    void OnConnected() {
        if (!ReportOpen()) {
            return;
        }
        // Three ways on from here: https through a proxy asks for a tunnel first, https without
        // one starts TLS, and plain http sends its request at once, with or without a proxy.
        if (options.proxy && request.url.IsSecure()) {
            const auto connect = ConnectRequestText();
            if (!connect) {
                Fail({ErrorDomain::kHTTP, kHttpBadURL});
                return;
            }
            // Must be set before the send: BeginSend can run on through DriveSend and DriveHead to
            // OnHead in this same call, and OnHead tests it.
            tunnelling = true;
            BeginSend(*connect, Phase::kTunnel);
        } else if (request.url.IsSecure()) {
            StartTls();
        } else {
            StartRequest();
        }
    }

    void StartTls() {
        StreamError failure;
        // For a pinned host an untrusted chain is let through here, because DriveHandshake then
        // compares the certificate itself with the pin.
        if (!connection.StartTls(request.url.host, options.acceptUntrustedChain || Pinned(),
                                 failure)) {
            Fail(failure);
            return;
        }
        phase = Phase::kHandshake;
        DriveHandshake();
    }

    // The pin belongs to the host of the first request.
    bool Pinned() const {
        return options.pinnedCertificate && SameOrigin(request.url, originalUrl);
    }

    void DriveHandshake() {
        StreamError failure;
        TlsSession& tls = *connection.Tls();
        const TlsSession::Handshake state = tls.ContinueHandshake(failure);
        // The chain is taken on failure as well, so that the caller can look at the certificate
        // that was refused.
        if (state == TlsSession::Handshake::kDone || state == TlsSession::Handshake::kFailed) {
            peerChain = tls.PeerChainDer();
        }
        switch (state) {
            case TlsSession::Handshake::kDone:
                // Runs before StartRequest, so with a wrong certificate neither the request nor
                // its credentials are sent. An empty chain counts as a mismatch; otherwise the
                // first certificate must equal the pin byte for byte.
                if (Pinned() &&
                    (peerChain.empty() || peerChain.front() != *options.pinnedCertificate)) {
                    Fail({ErrorDomain::kSSL, errSSLCertificateChanged});
                    return;
                }
                StartRequest();
                break;
            case TlsSession::Handshake::kWantRead:
                WaitFor(false);
                break;
            case TlsSession::Handshake::kWantWrite:
                WaitFor(true);
                break;
            case TlsSession::Handshake::kFailed:
                Fail(failure);
                break;
        }
    }

    // ---- request

    RequestTargetForm TargetForm() const {
        return options.proxy && !request.url.IsSecure() ? RequestTargetForm::kAbsolute
                                                        : RequestTargetForm::kOrigin;
    }

    HttpHeaderFields ExtraFields() const {
        HttpHeaderFields extra;
        // The same target that goes on the request line is handed to the challenge answers, so
        // both must come from TargetForm().
        const std::string target = RequestTarget(request.url, TargetForm());
        // Credentials go to the origin of the first URL and are dropped when a redirect leads
        // elsewhere. Without a challenge a Basic answer is sent unasked; with one, the field is
        // left out if StrongestChallenge or AnswerChallenge yields nothing.
        if (options.credentials && SameOrigin(request.url, originalUrl)) {
            std::optional<std::string> answer;
            if (options.challenge) {
                if (const auto challenge = StrongestChallenge(*options.challenge, false)) {
                    answer =
                        AnswerChallenge(*challenge, *options.credentials, {request.method, target});
                }
            } else {
                answer = BasicAuthorization(*options.credentials);
            }
            if (answer) {
                extra.Set("Authorization", *answer);
            }
        }
        // For https the proxy's answer goes with the CONNECT request instead, so it is not
        // repeated to the origin inside the tunnel.
        if (TargetForm() == RequestTargetForm::kAbsolute) {
            if (const auto answer = ProxyAnswer(request.method, target)) {
                extra.Set("Proxy-Authorization", *answer);
            }
        }
        // A length set by the caller wins; SetBodyFile has then taken the file body's length from
        // that same field.
        if (!request.headers.Has("Content-Length")) {
            if (fileBody) {
                extra.Set("Content-Length", std::to_string(fileBody->Length()));
            } else if (!request.body.empty()) {
                extra.Set("Content-Length", std::to_string(request.body.size()));
            }
        }
        // A connection serves one request, and a redirect opens a new one. The peer's close is
        // also what ends a body without length or chunks.
        extra.Set("Connection", "close");
        return extra;
    }

    // Unlike the origin's credentials, these are not sent unasked: without a challenge from the
    // proxy there is no answer. For a tunnel the uri is the authority, not a path.
    std::optional<std::string> ProxyAnswer(const std::string& method,
                                           const std::string& uri) const {
        if (!options.proxyCredentials || !options.proxyChallenge) {
            return std::nullopt;
        }
        const auto challenge = StrongestChallenge(*options.proxyChallenge, true);
        if (!challenge) {
            return std::nullopt;
        }
        return AnswerChallenge(*challenge, *options.proxyCredentials, {method, uri});
    }

    HttpRequest RequestWithoutOwnConnectionFields() const {
        HttpRequest copy = request;
        // ExtraFields sets its own Connection field, and HeadText would write both.
        copy.headers.Remove("Connection");
        copy.headers.Remove("Accept-Encoding");  // bytes on the wire are file bytes
        return copy;
    }

    // The tunnel request carries only what the proxy needs: never the origin's credentials.
    std::optional<std::string> ConnectRequestText() const {
        const std::string authority = request.url.Authority(true);
        // This text is put together by hand and does not pass through SerializeRequest, so the
        // authority and the answer are checked here for characters that would break a line.
        if (!IsSafeFieldText(authority) || authority.find(' ') != std::string::npos) {
            return std::nullopt;
        }
        std::string text = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        if (const auto answer = ProxyAnswer("CONNECT", authority)) {
            if (!IsSafeFieldText(*answer)) {
                return std::nullopt;
            }
            text += "Proxy-Authorization: " + *answer + "\r\n";
        }
        return text + "\r\n";
    }

    void StartRequest() {
        const auto text =
            SerializeRequest(RequestWithoutOwnConnectionFields(), TargetForm(), ExtraFields());
        if (!text) {
            Fail({ErrorDomain::kHTTP, kHttpBadURL});
            return;
        }
        // The body is the tail of the text: 150 bytes in all with a body of 30 put its start at
        // 120.
        outgoingBodyStart = text->size() - request.body.size();
        BeginSend(*text, Phase::kSending);
    }

    void BeginSend(std::string text, Phase sendPhase) {
        outgoing = std::move(text);
        outgoingOffset = 0;
        // Set before sending, because DriveSend reads the phase to tell a tunnel request from the
        // real one.
        phase = sendPhase;
        DriveSend();
    }

    // Goes on from outgoingOffset, so a partial write is resumed at the next socket event. When
    // the text is out, the same call moves on to the response head.
    void DriveSend() {
        while (outgoingOffset < outgoing.size()) {
            const IoResult r = connection.Io().Write(outgoing.data() + outgoingOffset,
                                                     outgoing.size() - outgoingOffset);
            switch (r.status) {
                case IoResult::Status::kOk:
                    outgoingOffset += r.count;
                    // Head bytes do not count as progress: with the body starting at 120, an
                    // offset of 135 means 15 body bytes written.
                    if (phase == Phase::kSending && outgoingOffset > outgoingBodyStart) {
                        inlineBodyWritten = outgoingOffset - outgoingBodyStart;
                    }
                    continue;
                case IoResult::Status::kWouldBlock:
                    // A plain socket that blocks on a write can just wait for room. TLS may have
                    // to read first, and then the result says which.
                    WaitFor(!connection.Tls() || r.waitForWrite);
                    return;
                case IoResult::Status::kEnd:
                    Fail(PosixError(ECONNRESET));
                    return;
                case IoResult::Status::kFailed:
                    Fail(r.error);
                    return;
            }
        }
        outgoing.clear();
        // clear() keeps the capacity; this asks for the memory back, which may have held a whole
        // inline body.
        outgoing.shrink_to_fit();
        // Has to be worked out before phase changes below. A tunnel request must not start the
        // file body, which belongs to the request that follows it.
        const bool fileBodyFollows = phase == Phase::kSending && fileBody;
        parser.emplace(HttpHeadParser::Kind::kResponse, options.headLimits);
        phase = Phase::kHead;
        WaitFor(false);
        if (fileBodyFollows) {
            sendingFileBody = true;
            DriveFileBody();
        }
        // If the file body has just failed the stream, the In() test in DriveHead turns this call
        // into a no-op.
        DriveHead();
    }

    // ---- response head: peeked, and only the head's own bytes taken off the socket

    void DriveHead() {
        std::array<char, kPeekSize> scratch;
        while (In(Phase::kHead)) {
            const IoResult peeked = connection.Io().Read(scratch.data(), scratch.size(), true);
            if (peeked.status == IoResult::Status::kWouldBlock) {
                WaitFor(peeked.waitForWrite);
                return;
            }
            if (peeked.status == IoResult::Status::kEnd) {
                Fail(bodySendError ? bodySendError
                                   : StreamError{ErrorDomain::kHTTP, kHttpConnectionLost});
                return;
            }
            if (peeked.status == IoResult::Status::kFailed) {
                Fail(peeked.error);
                return;
            }
            std::size_t consumed = 0;
            const auto result =
                parser->Feed(std::string_view(scratch.data(), peeked.count), consumed);
            // Done before the result is looked at, so the head's bytes are off the connection when
            // OnHead starts TLS or the body. Discard overwrites scratch, which is harmless since
            // the parser keeps its own copy.
            if (!Discard(scratch.data(), consumed)) {
                return;
            }
            if (result == HttpHeadParser::Result::kBad) {
                Fail({ErrorDomain::kHTTP, kHttpParseFailure});
                return;
            }
            if (result == HttpHeadParser::Result::kComplete) {
                OnHead(parser->Response());
            }
        }
    }

    // The bytes were peeked before, so they should be there; a read that would block is therefore
    // treated as a failure too. One read may return fewer than asked, hence the loop. On false the
    // failure has already been reported.
    bool Discard(char* scratch, std::size_t count) {
        while (count > 0) {
            const IoResult r = connection.Io().Read(scratch, count, false);
            if (r.status != IoResult::Status::kOk) {
                Fail(r.error ? r.error : StreamError{ErrorDomain::kHTTP, kHttpConnectionLost});
                return false;
            }
            count -= r.count;
        }
        return true;
    }

    // The head is taken by value on purpose: parser.emplace below destroys the parser that owns
    // the original.
    void OnHead(HttpResponseHead head) {
        // 101 is the exception among the 1xx codes and is handed to the client as the final
        // answer.
        if (head.status < 200 && head.status != 101) {
            parser.emplace(HttpHeadParser::Kind::kResponse, options.headLimits);
            return;  // an interim answer: the real one follows
        }
        // From here on the bytes come from the target host, so TLS starts on the same connection.
        // Any other final answer of the proxy, such as 407, falls through and reaches the client
        // as the response; its redirects are not followed.
        if (tunnelling && head.status >= 200 && head.status < 300) {
            tunnelling = false;
            StartTls();
            return;
        }
        if (!tunnelling && options.followRedirects && IsRedirect(head.status) &&
            FollowRedirect(head)) {
            return;
        }
        // These answers carry no body even if their fields announce a length, and waiting for one
        // would hang or end in a lost connection.
        const bool noBody = request.method == "HEAD" || head.status == 204 || head.status == 304 ||
                            head.status == 101;
        const auto lengths = head.headers.GetAll("Content-Length");
        const auto transferCoding = head.headers.Get("Transfer-Encoding");
        response = std::move(head);
        remaining = 0;
        if (noBody) {
            framing = Framing::kNone;
        } else if (transferCoding) {
            framing = ContainsIgnoringCase(*transferCoding, "chunked") ? Framing::kChunked
                                                                       : Framing::kUntilClose;
            chunked = ChunkedDecoder(options.headLimits.maxHeadBytes);
        } else if (!lengths.empty()) {
            const auto length = ParseContentLength(lengths);
            if (!length) {
                // The head was stored above; it is taken back so that ResponseHead() does not show
                // it for a failed exchange.
                response.reset();
                Fail({ErrorDomain::kHTTP, kHttpParseFailure});
                return;
            }
            framing = Framing::kLength;
            remaining = *length;
        } else {
            framing = Framing::kUntilClose;
        }
        bodyComplete = framing == Framing::kNone || (framing == Framing::kLength && remaining == 0);
        phase = Phase::kBody;
        WaitFor(false);
        // The socket may stay silent in both cases: nothing more is due, or the next bytes are
        // already inside TLS.
        if (bodyComplete || connection.Io().HasBuffered()) {
            Kick();
        }
    }

    // False when the answer is to be handed to the caller as it is.
    bool FollowRedirect(const HttpResponseHead& head) {
        const auto location = head.headers.Get("Location");
        if (!location) {
            return false;
        }
        // A relative Location is resolved against the current URL. One that cannot be resolved, or
        // leads to a scheme other than http and https, is not followed.
        const auto next = ResolveReference(request.url, *location);
        if (!next || (next->scheme != "http" && next->scheme != "https")) {
            return false;
        }
        // With maxRedirects at 5 the fifth redirect is followed and the sixth fails. The return is
        // true even so, because the answer has been dealt with.
        if (++redirects > options.maxRedirects) {
            Fail({ErrorDomain::kHTTP, kHttpRedirectionLoop});
            return true;
        }
        // 303, and 301 or 302 after a POST, go on as GET without a body; 307 and 308 keep both
        // method and body. The caller's Content-Length has to go with the body, or ExtraFields
        // would leave it standing for a body that is gone.
        if (head.status == 303 ||
            ((head.status == 301 || head.status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.clear();
            fileBody.reset();
            request.headers.Remove("Content-Length");
            request.headers.Remove("Content-Type");
        }
        request.url = *next;
        RestartBody();
        // The old socket must be released before the next connect. StartConnection then sets the
        // phase to kConnecting, which ends the loop in DriveHead that led here.
        TearDown();
        StartConnection();
        return true;
    }

    // A kept body is sent again from its start, so its count starts over. An old send error must
    // go as well, or it would be given as the reason when the next connection is lost.
    void RestartBody() {
        inlineBodyWritten = 0;
        bodySendError = {};
        if (fileBody) {
            fileBody->Restart();
        }
    }

    std::uint64_t BodyBytesWritten() const {
        // At most one part is in use, as SetBodyFile refuses a request that has an inline body.
        return inlineBodyWritten + (fileBody ? fileBody->Sent() : 0);
    }

    // ---- body

    // Handles framing bytes (chunk lines, trailers) and tells the client what is there.
    void DeliverBodyReadiness() {
        if (!bodyComplete && framing == Framing::kChunked && !AdvanceChunks()) {
            return;
        }
        if (bodyComplete) {
            Finish();
            return;
        }
        // Peeking one byte tells data, end and failure apart without taking anything from the
        // client.
        char probe;
        const IoResult r = connection.Io().Read(&probe, 1, true);
        switch (r.status) {
            case IoResult::Status::kOk:
                // The client may read, close or finish the body inside this event, so phase and
                // connection are tested again before the buffer is looked at.
                if (!Emit(StreamEvent::kHasBytesAvailable)) {
                    return;
                }
                // Level-triggered: bytes held inside TLS never wake the socket watch.
                if (In(Phase::kBody) && connection.IsOpen() && connection.Io().HasBuffered()) {
                    Kick();
                }
                return;
            case IoResult::Status::kWouldBlock:
                WaitFor(r.waitForWrite);
                return;
            case IoResult::Status::kEnd:
                OnPeerClosed();
                return;
            case IoResult::Status::kFailed:
                Fail(r.error);
                return;
        }
    }

    void OnPeerClosed() {
        // Without length or chunks the close is the regular end. In the other framings bytes are
        // still due here, so the body was cut short.
        if (framing == Framing::kUntilClose) {
            bodyComplete = true;
            Finish();
        } else {
            Fail({ErrorDomain::kHTTP, kHttpConnectionLost});
        }
    }

    // Consumes chunk-size lines, the CRLF after data and the trailers; false when the caller
    // must wait (more bytes, or a failure already reported). True in the data state or done.
    bool AdvanceChunks() {
        std::array<char, 256> scratch;
        while (!chunked.InData() && !chunked.Done()) {
            const IoResult peeked = connection.Io().Read(scratch.data(), scratch.size(), true);
            if (peeked.status == IoResult::Status::kWouldBlock) {
                WaitFor(peeked.waitForWrite);
                return false;
            }
            // An end between two chunks is a loss too, since the closing chunk has not been seen.
            if (peeked.status != IoResult::Status::kOk) {
                Fail(peeked.status == IoResult::Status::kFailed
                         ? peeked.error
                         : StreamError{ErrorDomain::kHTTP, kHttpConnectionLost});
                return false;
            }
            std::size_t used = 0;
            bool bad = false;
            // Stops at the first data byte, and just the used bytes are discarded. For
            // "5\r\nhello" that is three bytes, and "hello" stays on the connection for Read.
            while (used < peeked.count && !bad && !chunked.InData() && !chunked.Done()) {
                bad = !chunked.TakeFramingByte(scratch[used++]);
            }
            if (bad) {
                Fail({ErrorDomain::kHTTP, kHttpParseFailure});
                return false;
            }
            if (!Discard(scratch.data(), used)) {
                return false;
            }
        }
        // Marks the end without reporting it: DeliverBodyReadiness goes on to Finish, and Read
        // asks for a kick.
        if (chunked.Done()) {
            bodyComplete = true;
        }
        return true;
    }

    // Straight from the socket (or TLS) into the caller's buffer. TLS hands out one record
    // (16 KiB at most) per read: what it already holds is taken in the same call.
    IoResult ReadWhatIsThere(char* buffer, std::size_t want) {
        const IoResult first = connection.Io().Read(buffer, want, false);
        if (first.status != IoResult::Status::kOk) {
            return first;
        }
        std::size_t total = first.count;
        while (total < want && connection.Io().HasBuffered()) {
            const IoResult more = connection.Io().Read(buffer + total, want - total, false);
            if (more.status != IoResult::Status::kOk) {
                break;  // an end or failure stays and is read next time
            }
            total += more.count;
        }
        return IoResult::Ok(total);
    }

    // Returns -1 after a failure. 0 can mean that nothing is there yet or that the body has ended;
    // the client learns which from the events, not from this value.
    ssize_t Read(char* buffer, std::size_t size) {
        if (CurrentState() == State::kFailed) {
            return -1;
        }
        if (!In(Phase::kBody) || bodyComplete || size == 0) {
            return 0;
        }
        if (framing == Framing::kChunked && !chunked.InData()) {
            if (!AdvanceChunks()) {
                return CurrentState() == State::kFailed ? -1 : 0;
            }
            // The closing chunk was met during a read, so a kick brings the end to
            // DeliverBodyReadiness, which reports it.
            if (bodyComplete) {
                Kick();
                return 0;
            }
        }
        std::size_t want = size;
        // Keeps the read inside the body or the current chunk, so that the next size line does not
        // land in the caller's buffer: a buffer of 4096 with 100 bytes left asks for 100. The
        // minimum is taken in 64 bits and is no larger than want, so the cast loses nothing.
        if (framing != Framing::kUntilClose) {
            const std::uint64_t left =
                framing == Framing::kChunked ? chunked.DataRemaining() : remaining;
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
        }
        const IoResult r = ReadWhatIsThere(buffer, want);
        switch (r.status) {
            case IoResult::Status::kOk:
                if (framing == Framing::kChunked) {
                    chunked.TakeData(r.count);
                } else if (framing == Framing::kLength) {
                    remaining -= r.count;
                    // The peer may keep the connection open after the last byte, so the end is
                    // signalled by a kick and not left to a socket event.
                    if (remaining == 0) {
                        bodyComplete = true;
                        Kick();
                    }
                }
                return static_cast<ssize_t>(r.count);
            case IoResult::Status::kWouldBlock:
                return 0;
            case IoResult::Status::kEnd:
                if (framing == Framing::kUntilClose) {
                    bodyComplete = true;
                    Kick();
                    return 0;
                }
                Fail({ErrorDomain::kHTTP, kHttpConnectionLost});
                return -1;
            case IoResult::Status::kFailed:
                Fail(r.error);
                return -1;
        }
        return -1;
    }
};

HttpStream::HttpStream(HttpRequest request, HttpStreamOptions options)
    : impl_(std::make_shared<Impl>()) {
    // Must be copied before the request is moved away on the next line.
    impl_->originalUrl = request.url;
    impl_->request = std::move(request);
    impl_->options = std::move(options);
}

HttpStream::~HttpStream() {
    impl_->Close();
}

void HttpStream::SetClient(Client client) {
    // Wrapped in the lambda below, an empty client would look like a set one and be called. That
    // lambda also holds this, so the stream must stay at its address while a client is set.
    if (!client) {
        impl_->SetClient(nullptr);
        return;
    }
    impl_->SetClient(
        [this, client = std::move(client)](StreamEvent event) { client(*this, event); });
}

bool HttpStream::Open(RunLoop& loop) {
    Impl& impl = *impl_;
    if (impl.Started()) {
        return false;
    }
    const ConnectionUrl& url = impl.request.url;
    const bool canSend = (url.scheme == "http" || url.scheme == "https") &&
                         SerializeRequest(impl.request, RequestTargetForm::kOrigin) &&
                         !(impl.options.proxy && impl.options.proxy->host.empty());
    return impl.Open(loop, canSend, {ErrorDomain::kHTTP, kHttpBadURL});
}

void HttpStream::Close() {
    impl_->Close();
}

// Works before Open and for a request without inline body. The file must be a regular one, because
// its length is taken from fstat. It is passed by value, so a refused file does not go back to the
// caller.
bool HttpStream::SetBodyFile(UniqueFd file, std::uint64_t offset) {
    Impl& impl = *impl_;
    struct stat status {};
    if (impl.Started() || !impl.request.body.empty() || !file ||
        ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (offset > fileSize) {
        return false;
    }
    // A file of 1000 bytes with offset 400 gives 600; an offset equal to the size gives an empty
    // body. A Content-Length set by the caller replaces this, so that the bytes sent follow the
    // length announced.
    std::uint64_t length = fileSize - offset;
    if (const auto announced = impl.request.headers.GetAll("Content-Length"); !announced.empty()) {
        const auto parsed = ParseContentLength(announced);
        if (!parsed) {
            return false;
        }
        length = *parsed;
    }
    impl.fileBody = std::make_unique<FileRequestBody>(std::move(file), offset, length);
    return true;
}

std::uint64_t HttpStream::BodyBytesWritten() const {
    return impl_->BodyBytesWritten();
}

ssize_t HttpStream::Read(char* buffer, std::size_t size) {
    return impl_->Read(buffer, size);
}

// Null until a final head has been accepted; interim answers and followed redirects do not show
// here. The pointer leads into the stream's own state and must not outlive it.
const HttpResponseHead* HttpStream::ResponseHead() const {
    return impl_->response ? &*impl_->response : nullptr;
}

const ConnectionUrl& HttpStream::FinalUrl() const {
    return impl_->request.url;
}

StreamError HttpStream::Error() const {
    return impl_->Error();
}

int HttpStream::NativeSocket() const {
    return impl_->connection.Fd();
}

// Applies to the current socket alone: it fails before there is one, and the connection opened for
// a redirect does not inherit it.
bool HttpStream::SetSendBufferSize(int bytes) {
    const int fd = impl_->connection.Fd();
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool HttpStream::IsSecure() const {
    return impl_->request.url.IsSecure();
}

// The option is read when TLS starts, so a change affects the next handshake and not one under
// way.
void HttpStream::SetAcceptUntrustedChain(bool accept) {
    impl_->options.acceptUntrustedChain = accept;
}

std::vector<std::vector<std::uint8_t>> HttpStream::PeerCertificateChain() const {
    return impl_->peerChain;
}

// Built from the present state, so after a redirect it shows the latest request. A tunnel's
// CONNECT request is not part of it.
std::string HttpStream::RequestForLog() const {
    return SerializeRequestForLog(impl_->RequestWithoutOwnConnectionFields(), impl_->TargetForm(),
                                  impl_->ExtraFields());
}

}  // namespace zl::net
