// TLS against nginx with a certificate the test makes for 127.0.0.1 only.
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>

#include "platform/net/http_stream.h"
#include "platform/runtime/result_codes.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/pull_reader.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace zl::net::test {
namespace {

namespace fs = std::filesystem;

// Starts nginx with a new self-signed certificate whose one name is the address 127.0.0.1. No root
// store knows this certificate, so the tests decide how far it is accepted.
class HttpStreamTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept as a member because the tests compare it with the chain and pin it. The key is
        // needed only to start nginx.
        certificate_ = zl::test::SandboxRoot() / "cert.pem";
        const fs::path key = zl::test::SandboxRoot() / "key.pem";
        ASSERT_TRUE(zl::test::MakeSelfSignedCertificate(certificate_, key, "IP:127.0.0.1"));
        zl::test::Nginx::Options options;
        options.certificate = certificate_;
        options.key = key;
        ASSERT_TRUE(nginx_.Start(options));
        std::ofstream(nginx_.WebRoot() / "hello.txt") << "hello over tls\n";
    }

    fs::path certificate_;
    zl::test::Nginx nginx_;
};

TEST_F(HttpStreamTlsTest, ASelfSignedChainFailsAsUntrustedRoot) {
    HttpReader reader(Get(nginx_.Url("/hello.txt")));
    ASSERT_TRUE(reader.Run());
    EXPECT_EQ(reader.events.back(), StreamEvent::kErrorOccurred);
    EXPECT_EQ(reader.Error(), (StreamError{ErrorDomain::kSSL, errSSLUnknownRootCert}));
    EXPECT_TRUE(IsUntrustedRootError(reader.Error()));
    // The refused chain stays readable, so the user can be asked about exactly it.
    const auto chain = reader.stream->PeerCertificateChain();
    ASSERT_FALSE(chain.empty());
    // The server's own certificate comes first in the chain, as DER bytes.
    EXPECT_EQ(chain.front(), zl::test::CertificateDer(certificate_));
}

// A pinned certificate stands in for the trusted root; another one ends the connection after
// the handshake, before the request (with its credentials) is written.
TEST_F(HttpStreamTlsTest, APinnedCertificateIsComparedBeforeTheRequest) {
    // The untrusted-chain switch stays off here, so the pin alone is what admits the self-signed
    // certificate.
    HttpReader pinned(Get(nginx_.Url("/hello.txt")), MakeOptions([&](auto& o) {
                          o.pinnedCertificate = zl::test::CertificateDer(certificate_);
                      }));
    ASSERT_TRUE(pinned.Run());
    EXPECT_TRUE(pinned.Ended()) << DescribeStreamError(pinned.Error());
    EXPECT_EQ(pinned.data, "hello over tls\n");

    // The other certificate carries the same address, so the host name cannot be the cause of the
    // failure: only the certificate's bytes differ.
    const fs::path other = zl::test::SandboxRoot() / "other.pem";
    ASSERT_TRUE(zl::test::MakeSelfSignedCertificate(other, zl::test::SandboxRoot() / "other.key",
                                                    "IP:127.0.0.1"));
    // The file does not exist and need not. Its name is a mark that would show up in the access
    // log if the request were sent.
    HttpReader changed(Get(nginx_.Url("/secret.txt")), MakeOptions([&](auto& o) {
                           o.pinnedCertificate = zl::test::CertificateDer(other);
                           o.credentials = Credentials{"u", "p"};
                       }));
    ASSERT_TRUE(changed.Run());
    EXPECT_EQ(changed.Error(), (StreamError{ErrorDomain::kSSL, errSSLCertificateChanged}));
    // nginx logs each request it read: one more request shows that /secret.txt never came.
    HttpReader after(Get(nginx_.Url("/hello.txt")),
                     MakeOptions([&](auto& o) { o.acceptUntrustedChain = true; }));
    ASSERT_TRUE(after.Run());
    std::string log;
    // nginx may write its log line after the client has the response, so the log is polled. Two
    // lines are expected, one from the pinned reader and one from the last.
    ASSERT_TRUE(zl::test::WaitUntil([&] {
        log = zl::test::ReadWholeFile(nginx_.Folder() / "access.log");
        return std::count(log.begin(), log.end(), '\n') >= 2;
    }));
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// The switch, set when the connection opens, admits the chain; the chain is the server's.
TEST_F(HttpStreamTlsTest, TheSwitchAcceptsTheChainAndShowsIt) {
    HttpReader reader(Get(nginx_.Url("/hello.txt")));
    std::vector<std::vector<std::uint8_t>> chain;
    reader.onEvent = [&](HttpStream& stream, StreamEvent event) {
        if (event == StreamEvent::kOpenCompleted) {
            EXPECT_TRUE(stream.IsSecure());
            // When the connection has opened the chain has not been judged yet, so setting the
            // switch here is still in time. The options leave it off.
            stream.SetAcceptUntrustedChain(true);
        } else if (event == StreamEvent::kHasBytesAvailable && chain.empty()) {
            // Copied at the first bytes only, since later events find the vector filled.
            chain = stream.PeerCertificateChain();
        }
    };
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
    EXPECT_EQ(reader.data, "hello over tls\n");
    // A self-signed certificate is its own issuer, so the chain has a single entry.
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0], zl::test::CertificateDer(certificate_));
}

// The switch relaxes only the root: a certificate for another host still fails.
TEST_F(HttpStreamTlsTest, TheSwitchStillChecksTheHostName) {
    // localhost reaches the same nginx, but the certificate names only 127.0.0.1.
    HttpReader reader(Get("https://localhost:" + std::to_string(nginx_.Port()) + "/hello.txt"),
                      MakeOptions([](auto& o) { o.acceptUntrustedChain = true; }));
    ASSERT_TRUE(reader.Run());
    EXPECT_EQ(reader.Error(), (StreamError{ErrorDomain::kSSL, errSSLHostNameMismatch}));
    // A wrong host name must not count as an untrusted root, or callers could not tell the two
    // cases apart.
    EXPECT_FALSE(IsUntrustedRootError(reader.Error()));
}

// HTTPS through a proxy: a CONNECT tunnel, its 407 answered on the CONNECT itself, and the
// origin's credentials never shown to the proxy.
TEST_F(HttpStreamTlsTest, TunnelsThroughAProxyThatAsksForCredentials) {
    // The first connection is refused with a 407. The second gets a 200 and from then on just
    // passes bytes to nginx, because the TLS handshake runs between the client and the origin.
    ScriptedServer proxy([&](ScriptedConnection& connection, int index) {
        connection.ReadHead();
        if (index == 0) {
            connection.Send(
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        connection.Send("HTTP/1.1 200 Connection established\r\n\r\n");
        connection.RelayTo(nginx_.Port());
    });
    auto options = MakeOptions([&](auto& o) {
        o.proxy = HttpProxy{"127.0.0.1", proxy.Port()};
        o.acceptUntrustedChain = true;
        // The origin's credentials are present from the first request on, so the last check below
        // has something that could leak.
        o.credentials = Credentials{"origin-user", "origin-pw"};
    });
    HttpReader first(Get(nginx_.Url("/hello.txt")), options);
    ASSERT_TRUE(first.Run());
    // For an https URL the proxy's refusal still appears as an ordinary response head, which then
    // serves as the proxy challenge.
    ASSERT_EQ(first.Status(), 407);
    options.proxyCredentials = Credentials{"pu", "ppw"};
    options.proxyChallenge = *first.stream->ResponseHead();
    HttpReader second(Get(nginx_.Url("/hello.txt")), options);
    ASSERT_TRUE(second.Run());
    EXPECT_TRUE(second.Ended()) << DescribeStreamError(second.Error());
    EXPECT_EQ(second.data, "hello over tls\n");
    const auto heads = proxy.Heads();
    // One head for each connection: what follows the second CONNECT is encrypted and relayed, not
    // read as a head.
    ASSERT_EQ(heads.size(), 2u);
    const std::string authority = "127.0.0.1:" + std::to_string(nginx_.Port());
    EXPECT_TRUE(heads[1].starts_with("CONNECT " + authority + " HTTP/1.1\r\n"));
    EXPECT_NE(heads[1].find("Proxy-Authorization: " + BasicAuthorization({"pu", "ppw"})),
              std::string::npos);
    // The line end in front is needed, because "Authorization:" alone would also be found inside
    // "Proxy-Authorization:".
    EXPECT_EQ(heads[1].find("\r\nAuthorization:"), std::string::npos);
}

}  // namespace
}  // namespace zl::net::test
