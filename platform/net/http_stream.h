#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/http_auth.h"
#include "platform/net/http_message.h"
#include "platform/net/read_stream.h"
#include "platform/net/socket.h"
#include "platform/net/stream_error.h"
#include "platform/runtime/run_loop.h"

namespace zl::net {

using HttpProxy = ProxyServer;

struct HttpStreamOptions {
    // Plain HTTP goes to the proxy in absolute form; HTTPS through a CONNECT tunnel.
    std::optional<HttpProxy> proxy;
    // Off for downloads: the caller sees every 3xx. On, the stream follows at most
    // `maxRedirects` and FinalUrl() tells where it ended.
    bool followRedirects = false;
    int maxRedirects = 10;
    // Server credentials: sent as Basic at once, or, with a kept 401 in `challenge`, as the
    // answer to its strongest scheme. Never sent to another host after a redirect.
    std::optional<Credentials> credentials;
    std::optional<HttpResponseHead> challenge;
    // Proxy credentials answer a kept 407 (also on the CONNECT of a tunnel).
    std::optional<Credentials> proxyCredentials;
    std::optional<HttpResponseHead> proxyChallenge;
    // Accept a chain whose root is not trusted (the host name and dates are still checked).
    bool acceptUntrustedChain = false;
    // Instead of a trusted root, the server's leaf certificate (DER) must be exactly this one.
    // It is compared right after the handshake, before any request byte leaves; another one
    // fails the stream with errSSLCertificateChanged. The host name is still checked.
    std::optional<std::vector<std::uint8_t>> pinnedCertificate;
    HttpHeadLimits headLimits;
};

// A client HTTP/1.1 exchange on a run loop, read by pulling: the response head comes before
// any body byte; the body is framed by Content-Length, chunks or the end of the connection;
// nothing is decoded. One request per connection ("Connection: close").
//
// Open completed means connected, TLS not yet negotiated, so the untrusted-chain switch may
// still be set; bytes available is about body bytes.
class HttpStream final : public ReadStream {
  public:
    using Client = std::function<void(HttpStream&, StreamEvent)>;

    explicit HttpStream(HttpRequest request, HttpStreamOptions options = {});
    ~HttpStream() override;
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    void SetClient(Client client);
    bool Open(RunLoop& loop) override;
    void Close() override;

    // Before Open: the body is read from `file` (a regular file) from `offset`, while the
    // connection takes it; the request's "Content-Length" when it sets one, else the rest of
    // the file. The response is read meanwhile, so an early answer (a refusal, a peer's abort
    // marker) shows at once. False when the request has a body of its own, the file is not
    // regular, `offset` lies past its end or "Content-Length" does not parse.
    bool SetBodyFile(UniqueFd file, std::uint64_t offset);
    // Body bytes the connection has taken so far (of the current request, after a redirect).
    std::uint64_t BodyBytesWritten() const;

    // Body bytes only.
    ssize_t Read(char* buffer, std::size_t size) override;

    // The response head once it is complete, else nullptr.
    const HttpResponseHead* ResponseHead() const;
    // The URL of the last request made (after redirects when they are followed).
    const ConnectionUrl& FinalUrl() const;
    StreamError Error() const override;
    int NativeSocket() const override;
    // Sets the connected socket's send buffer (SO_SNDBUF); false without a socket or when the
    // system refuses.
    bool SetSendBufferSize(int bytes);
    bool IsSecure() const;
    void SetAcceptUntrustedChain(bool accept);
    // The server's certificate chain, DER, leaf first; empty before the TLS handshake. Kept
    // after a failed handshake, so that a refused chain can be shown and accepted.
    std::vector<std::vector<std::uint8_t>> PeerCertificateChain() const;
    // The request head as the transfer log shows it (credentials and cookies masked).
    std::string RequestForLog() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zl::net
