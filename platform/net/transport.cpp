/*
 * Moves bytes over a connected socket, plain or through TLS, and folds the results of recv, send
 * and OpenSSL into one IoResult form. A TLS session is made by Create, driven by ContinueHandshake
 * until that reports done, and then read and written. Sessions share one process-wide context with
 * the common settings, while the choice to accept an untrusted root is stored on each session and
 * read by the verify callback. Certificate errors are translated into the SSL statuses that the
 * error helpers know.
 */
#include "platform/net/transport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <cerrno>

#include "platform/runtime/result_codes.h"

namespace zl::net {

namespace {

// Borrows the descriptor and does not close it. Sizes should be above zero, because a count of 0
// is taken as the end of the stream.
class PlainTransport final : public Transport {
  public:
    explicit PlainTransport(int fd) : fd_(fd) {}

    IoResult Read(char* buffer, std::size_t size, bool peek) override {
        const ssize_t n = ::recv(fd_, buffer, size, peek ? MSG_PEEK : 0);
        return Outcome(n);
    }

    IoResult Write(const char* bytes, std::size_t size) override {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process; with it the call fails with EPIPE. A short count is a
        // normal result and leaves the rest to the caller.
        return Outcome(::send(fd_, bytes, size, MSG_NOSIGNAL));
    }

  private:
    static IoResult Outcome(ssize_t n) {
        if (n > 0) {
            return IoResult::Ok(static_cast<std::size_t>(n));
        }
        if (n == 0) {
            return IoResult::End();
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return IoResult::WouldBlock();
        }
        return IoResult::Failed(PosixError(errno));
    }

    int fd_;
};

// These codes are the ones StatusForVerifyError turns into the two statuses that
// IsUntrustedRootError recognises. Keep the lists in step, so that what a session may accept
// matches what is reported as an untrusted root.
bool IsUntrustedRootVerifyError(long err) {
    switch (err) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return true;
        default:
            return false;
    }
}

OSStatus StatusForVerifyError(long err) {
    switch (err) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return errSSLUnknownRootCert;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return errSSLNoRootCert;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return errSSLCertExpired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return errSSLCertNotYetValid;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return errSSLHostNameMismatch;
        default:
            return errSSLXCertChainInvalid;
    }
}

// The flag a session's verify callback reads.
int AcceptUntrustedIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Returning 0 ends the handshake. With the session's flag set an untrusted root passes, but an
// expired certificate arrives with its own code and still fails.
int VerifyCallback(int preverified, X509_STORE_CTX* store) {
    if (preverified) {
        return 1;
    }
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const bool acceptUntrusted = ssl && SSL_get_ex_data(ssl, AcceptUntrustedIndex()) != nullptr;
    return acceptUntrusted && IsUntrustedRootVerifyError(X509_STORE_CTX_get_error(store)) ? 1 : 0;
}

constexpr std::size_t kTlsReadAhead = 256 * 1024;

// One client context for the process: loading the CA store is the costly part.
SSL_CTX* ClientContext() {
    // The static makes this run once, even with several threads, and the context is kept for the
    // life of the process. A null from a failed SSL_CTX_new is kept too, and Create then fails for
    // each session.
    static SSL_CTX* const context = [] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (ctx) {
            SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
            SSL_CTX_set_default_verify_paths(ctx);
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCallback);
            // A write that would block must be repeated with the same bytes; this mode lets them
            // sit at another address by then.
            SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
            // Many records per receive instead of two receives per 16 KiB record.
            SSL_CTX_set_read_ahead(ctx, 1);
            SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadAhead);
            // A close without close_notify reads as an end; the HTTP framing then tells a
            // complete body from a cut one.
            SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        }
        return ctx;
    }();
    return context;
}

bool IsIpLiteral(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::unique_ptr<Transport> MakePlainTransport(int fd) {
    return std::make_unique<PlainTransport>(fd);
}

struct TlsSession::Impl {
    SSL* ssl = nullptr;
    ~Impl() { SSL_free(ssl); }

    // Classifies a failed SSL call; kWouldBlock for the want-read/want-write cases.
    IoResult Failure(int rc) {
        // SSL_get_error also looks at the thread's error queue, so callers clear the queue and
        // errno before the SSL call; old entries could otherwise be taken for this failure.
        const int reason = SSL_get_error(ssl, rc);
        switch (reason) {
            case SSL_ERROR_WANT_READ:
                return IoResult::WouldBlock();
            case SSL_ERROR_WANT_WRITE:
                return IoResult::WouldBlock(true);
            case SSL_ERROR_ZERO_RETURN:
                return IoResult::End();
            case SSL_ERROR_SYSCALL:
                ERR_clear_error();
                if (errno != 0) {
                    return IoResult::Failed(PosixError(errno));
                }
                // The peer closed without close_notify.
                return IoResult::Failed({ErrorDomain::kSSL, errSSLClosedAbort});
            default: {
                ERR_clear_error();
                const long verify = SSL_get_verify_result(ssl);
                const OSStatus status =
                    verify != X509_V_OK ? StatusForVerifyError(verify) : errSSLProtocol;
                return IoResult::Failed({ErrorDomain::kSSL, status});
            }
        }
    }
};

TlsSession::TlsSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsSession::~TlsSession() = default;

std::unique_ptr<TlsSession> TlsSession::Create(int fd, const std::string& host,
                                               bool acceptUntrustedChain, StreamError& error) {
    auto impl = std::make_unique<Impl>();
    SSL_CTX* ctx = ClientContext();
    impl->ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!impl->ssl || SSL_set_fd(impl->ssl, fd) != 1) {
        error = {ErrorDomain::kSSL, errSSLProtocol};
        return nullptr;
    }
    // Its address serves as a non-null mark for VerifyCallback; its content is not read.
    static char flag;
    SSL_set_ex_data(impl->ssl, AcceptUntrustedIndex(), acceptUntrustedChain ? &flag : nullptr);
    X509_VERIFY_PARAM* param = SSL_get0_param(impl->ssl);
    const bool checked = IsIpLiteral(host)
                             ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                             : SSL_set_tlsext_host_name(impl->ssl, host.c_str()) == 1 &&
                                   SSL_set1_host(impl->ssl, host.c_str()) == 1;
    if (!checked) {
        error = {ErrorDomain::kSSL, errSSLProtocol};
        return nullptr;
    }
    SSL_set_connect_state(impl->ssl);
    return std::unique_ptr<TlsSession>(new TlsSession(std::move(impl)));
}

// Call again after waiting for the direction the result names, until it gives kDone or kFailed.
TlsSession::Handshake TlsSession::ContinueHandshake(StreamError& error) {
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_do_handshake(impl_->ssl);
    if (rc == 1) {
        return Handshake::kDone;
    }
    const IoResult failure = impl_->Failure(rc);
    switch (failure.status) {
        case IoResult::Status::kWouldBlock:
            return failure.waitForWrite ? Handshake::kWantWrite : Handshake::kWantRead;
        // A close before the handshake is done cannot be a normal end, so it becomes an error.
        case IoResult::Status::kEnd:
            error = {ErrorDomain::kSSL, errSSLClosedAbort};
            return Handshake::kFailed;
        default:
            error = failure.error;
            return Handshake::kFailed;
    }
}

IoResult TlsSession::Read(char* buffer, std::size_t size, bool peek) {
    ERR_clear_error();
    errno = 0;
    std::size_t count = 0;
    const int rc = peek ? SSL_peek_ex(impl_->ssl, buffer, size, &count)
                        : SSL_read_ex(impl_->ssl, buffer, size, &count);
    if (rc == 1) {
        return IoResult::Ok(count);
    }
    return impl_->Failure(rc);
}

IoResult TlsSession::Write(const char* bytes, std::size_t size) {
    ERR_clear_error();
    errno = 0;
    std::size_t count = 0;
    if (SSL_write_ex(impl_->ssl, bytes, size, &count) == 1) {
        return IoResult::Ok(count);
    }
    return impl_->Failure(0);
}

// SSL_has_pending also counts records read ahead but not yet processed, which SSL_pending would
// miss. True is therefore no promise of data: a partial record can still make Read answer
// kWouldBlock.
bool TlsSession::HasBuffered() const {
    return SSL_has_pending(impl_->ssl) == 1;
}

std::vector<std::vector<std::uint8_t>> TlsSession::PeerChainDer() const {
    std::vector<std::vector<std::uint8_t>> chain;
    // The stack belongs to the session and is not freed here. Given a null output pointer,
    // i2d_X509 allocates the buffer, so it is freed on each pass; a certificate that fails to
    // encode is skipped.
    STACK_OF(X509)* certificates = SSL_get_peer_cert_chain(impl_->ssl);
    for (int i = 0; certificates && i < sk_X509_num(certificates); ++i) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(sk_X509_value(certificates, i), &der);
        if (length > 0) {
            chain.emplace_back(der, der + length);
        }
        OPENSSL_free(der);
    }
    return chain;
}

}  // namespace zl::net
