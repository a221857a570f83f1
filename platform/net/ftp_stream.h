#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/ftp_reply.h"
#include "platform/net/http_auth.h"
#include "platform/net/read_stream.h"
#include "platform/net/socket.h"
#include "platform/net/stream_error.h"
#include "platform/net/url.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/run_loop.h"

namespace zl::net {

struct FtpStreamOptions {
    // Plain text log-in; when unset the URL's user and password (decoded) are used, then
    // "anonymous" with an empty password.
    std::optional<Credentials> credentials;
    // Sent as REST before the transfer; TransferOffset() tells whether the server took it.
    std::optional<std::uint64_t> transferOffset;
    // Asks the file's size (SIZE) before the transfer.
    bool fetchResourceInfo = false;
    // A proxy that relays FTP: the stream logs in to it first when `proxyCredentials` are
    // set, then asks for the server as "USER user@host[:port]".
    std::optional<ProxyServer> proxy;
    std::optional<Credentials> proxyCredentials;
    FtpReplyLimits replyLimits;
    std::uint64_t maxListingBytes = std::uint64_t{64} << 20;
    // After a clean transfer the logged-in control connection is kept, and the stream first
    // looks for a kept one of the same session (server, proxy, log-ins) instead of logging in.
    bool persistentConnection = false;
    // How long a kept connection waits for its next stream. Long enough to bridge the gap
    // between a listing's directories or a download's ranges, well short of the idle
    // time-outs servers commonly use (60 s and more), so a kept connection is rarely dead.
    Duration keptConnectionLifetime = std::chrono::seconds(30);
};

// A client FTP retrieval on a run loop, read by pulling like HttpStream: a URL whose path ends
// in "/" lists that directory (the raw LIST bytes), any other fetches the file (RETR) in
// binary mode over a passive data connection (EPSV, then PASV; always to the control
// connection's peer address).
//
// With `persistentConnection` a kept control connection skips the greeting and the log-in
// and starts at "TYPE I"; when that connection turns out to be gone, the stream connects and
// logs in afresh, once, without telling its client.
//
// Open completed means the control connection is made; an error of the FTP domain carries the
// failing reply code; the end comes once all data is read and the server confirmed the
// transfer. Open fails when the URL or a log-in cannot be sent.
class FtpStream final : public ReadStream {
  public:
    using Client = std::function<void(FtpStream&, StreamEvent)>;

    explicit FtpStream(ConnectionUrl url, FtpStreamOptions options = {});
    ~FtpStream() override;
    FtpStream(const FtpStream&) = delete;
    FtpStream& operator=(const FtpStream&) = delete;

    void SetClient(Client client);
    bool Open(RunLoop& loop) override;
    void Close() override;
    // Data bytes only.
    ssize_t Read(char* buffer, std::size_t size) override;

    bool IsListing() const;
    // Once asked for and the transfer begun: the size the server gave, -1 when it gave none.
    std::optional<std::int64_t> ResourceSize() const;
    // The offset the server accepted for REST; none when none was asked or it was refused.
    std::optional<std::uint64_t> TransferOffset() const;
    StreamError Error() const override;
    // The server's last reply, "550 No such file." (its first line), "" before any.
    std::string LastReply() const;
    // The data connection, else the control connection, else -1.
    int NativeSocket() const override;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zl::net
