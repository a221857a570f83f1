#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/stream_error.h"

namespace zl::net {

// The outcome of one read or write on a non-blocking connection.
struct IoResult {
    enum class Status { kOk, kWouldBlock, kEnd, kFailed };
    Status status = Status::kOk;
    std::size_t count = 0;
    StreamError error;
    // What to wait for before trying again (TLS may need to write to read, and the reverse).
    bool waitForWrite = false;

    static IoResult Ok(std::size_t n) { return {Status::kOk, n, {}, false}; }
    static IoResult WouldBlock(bool forWrite = false) {
        return {Status::kWouldBlock, 0, {}, forWrite};
    }
    static IoResult End() { return {Status::kEnd, 0, {}, false}; }
    static IoResult Failed(StreamError error) { return {Status::kFailed, 0, error, false}; }
};

// A byte pipe over a connected socket: plain TCP, or TLS on top of it.
class Transport {
  public:
    virtual ~Transport() = default;
    // `peek` leaves the bytes in place for the next read.
    virtual IoResult Read(char* buffer, std::size_t size, bool peek) = 0;
    virtual IoResult Write(const char* bytes, std::size_t size) = 0;
    // Whether bytes already taken off the socket wait to be read (TLS reads records ahead), so
    // that a reader does not wait for the socket to wake it.
    virtual bool HasBuffered() const { return false; }
};

std::unique_ptr<Transport> MakePlainTransport(int fd);

// One client TLS session on a connected socket (OpenSSL, the system CA store).
class TlsSession : public Transport {
  public:
    // `host` is checked against the certificate (a name, or an IP address literal) and sent
    // as SNI when it is a name. `acceptUntrustedChain` relaxes only the trusted-root check:
    // the host name and the validity dates are still checked.
    static std::unique_ptr<TlsSession> Create(int fd, const std::string& host,
                                              bool acceptUntrustedChain, StreamError& error);
    ~TlsSession() override;

    enum class Handshake { kDone, kWantRead, kWantWrite, kFailed };
    // Drives the handshake; on kFailed `error` says why (SSL domain, or POSIX for the socket).
    Handshake ContinueHandshake(StreamError& error);

    IoResult Read(char* buffer, std::size_t size, bool peek) override;
    IoResult Write(const char* bytes, std::size_t size) override;
    bool HasBuffered() const override;

    // The peer's chain as DER, leaf first; empty before the handshake.
    std::vector<std::vector<std::uint8_t>> PeerChainDer() const;

  private:
    struct Impl;
    explicit TlsSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zl::net
