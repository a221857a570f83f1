// The HTTP stream against a scripted loopback server, for what a real server will not do on
// demand: odd splits, oversized heads, cut bodies, Digest and proxy challenges, tunnels.
#include <gtest/gtest.h>
#include <atomic>
#include <fstream>

#include "platform/net/http_stream.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/pull_reader.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_server.h"

namespace zl::net::test {
namespace {

// Expects one complete head. Feed's result is not looked at, so a head that did not parse shows up
// only in the fields the caller compares.
HttpRequestHead ParseRequest(const std::string& head) {
    HttpHeadParser parser(HttpHeadParser::Kind::kRequest);
    std::size_t consumed = 0;
    parser.Feed(head, consumed);
    return parser.Request();
}

// Checks a Digest answer the way a server does, from the request head alone.
bool DigestAnswerIsRight(const std::string& rawHead, const char* field,
                         const std::string& password) {
    const HttpRequestHead head = ParseRequest(rawHead);
    // The field name is a parameter so that one check serves both Authorization and
    // Proxy-Authorization.
    const auto value = head.headers.Get(field);
    if (!value) {
        return false;
    }
    // An answer is written like a challenge, a scheme followed by parameters, so the challenge
    // parser can read it. Exactly one Digest entry is accepted.
    const auto answers = ParseAuthChallenges(*value);
    if (answers.size() != 1 || !answers[0].IsDigest()) {
        return false;
    }
    const auto& p = answers[0].params;
    // A missing parameter reads as an empty string, so it leads to a hash that does not match and
    // not to an exception from at().
    auto get = [&](const char* name) { return p.count(name) ? p.at(name) : std::string(); };
    const std::string ha1 = Md5Hex(get("username") + ":" + get("realm") + ":" + password);
    // For a GET of /f?x=1 this is the MD5 of "GET:/f?x=1", with the query included.
    const std::string ha2 = Md5Hex(head.method + ":" + get("uri"));
    // With qop the hash also covers the request count and the client's nonce. Without it the older
    // form of three parts applies.
    const std::string expected = p.count("qop")
                                     ? Md5Hex(ha1 + ":" + get("nonce") + ":" + get("nc") + ":" +
                                              get("cnonce") + ":" + get("qop") + ":" + ha2)
                                     : Md5Hex(ha1 + ":" + get("nonce") + ":" + ha2);
    // The uri parameter is compared with the target really sent. The hash is made from the
    // answer's own uri, so it alone would accept an answer meant for another path.
    return get("uri") == head.target && get("response") == expected;
}

TEST(HttpStreamScriptedTest, ResponsesSplitAtEveryByte) {
    // All four carry the same 11 bytes, framed in different ways: chunks of 5 and 6 with an
    // extension and a trailer, a Content-Length, the close of the connection, and a Content-Length
    // after an interim 100 response.
    const std::string responses[] = {
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
        "HTTP/1.0 200 OK\r\n\r\nhello world",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
    };
    for (const auto& response : responses) {
        ScriptedServer server([&](ScriptedConnection& connection, int) {
            connection.ReadHead();
            // Sending single bytes puts a possible break inside each status line, chunk size and
            // line end.
            connection.SendByteByByte(response);
        });
        HttpReader reader(Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/"));
        reader.grant = 3;
        ASSERT_TRUE(reader.Run());
        EXPECT_TRUE(reader.Ended()) << response;
        // In the last case this also shows that the interim 100 is skipped and not reported as the
        // response.
        EXPECT_EQ(reader.Status(), 200);
        EXPECT_EQ(reader.data, "hello world") << response;
    }
}

TEST(HttpStreamScriptedTest, RequestCarriesNoAcceptEncodingAndAsksToClose) {
    ScriptedServer server([](ScriptedConnection& connection, int) {
        connection.ReadHead();
        // A 204 has no body by definition, so the stream has to end after the head although no
        // length is given.
        connection.Send("HTTP/1.1 204 No Content\r\n\r\n");
    });
    HttpRequest request = Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/a?b");
    // Set by the caller on purpose: the stream has to remove the field, not merely refrain from
    // adding one.
    request.headers.Set("Accept-Encoding", "gzip");
    HttpReader reader(request);
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended());
    const auto head = ParseRequest(server.Heads().at(0));
    EXPECT_EQ(head.target, "/a?b");
    EXPECT_EQ(head.headers.Get("Connection"), "close");
    EXPECT_FALSE(head.headers.Has("Accept-Encoding"));
}

TEST(HttpStreamScriptedTest, AHeadOverTheCapIsRefused) {
    ScriptedServer server([](ScriptedConnection& connection, int) {
        connection.ReadHead();
        // The field never ends and is far longer than the 8192 bytes allowed below, so the refusal
        // must come from the cap and not from a finished head.
        connection.Send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(200000, 'a'));
    });
    HttpReader reader(Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/"),
                      MakeOptions([](auto& o) { o.headLimits.maxHeadBytes = 8192; }));
    ASSERT_TRUE(reader.Run());
    EXPECT_EQ(reader.Error(), (StreamError{ErrorDomain::kHTTP, kHttpParseFailure}));
    // No part of the refused head is shown to the caller.
    EXPECT_EQ(reader.stream->ResponseHead(), nullptr);
}

TEST(HttpStreamScriptedTest, ACloseBeforeTheBodyEndsIsAnError) {
    // Both responses promise 100 bytes and send 50: the chunk size 64 is hexadecimal, 6 * 16 + 4 =
    // 100.
    for (const std::string& response :
         {std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n") + std::string(50, 'x'),
          std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n") +
              std::string(50, 'x')}) {
        ScriptedServer server([&](ScriptedConnection& connection, int) {
            connection.ReadHead();
            connection.Send(response);
        });
        HttpReader reader(Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/"));
        ASSERT_TRUE(reader.Run());
        EXPECT_EQ(reader.events.back(), StreamEvent::kErrorOccurred);
        EXPECT_EQ(reader.Error(), (StreamError{ErrorDomain::kHTTP, kHttpConnectionLost}));
        // The bytes that did arrive are delivered before the error is reported.
        EXPECT_EQ(reader.data, std::string(50, 'x'));
    }
}

// A first request gets the challenge; the second answers it, with or without qop.
TEST(HttpStreamScriptedTest, AnswersAKeptDigestChallenge) {
    // The first challenge has qop and opaque, the second has neither, so both forms of the hash
    // are used. The loop variable is a std::string because the literals are joined and searched
    // below.
    for (const std::string challenge :
         {"Digest realm=\"zl\", nonce=\"abc123\", qop=\"auth\", opaque=\"xyz\"",
          "Digest realm=\"fnln_skozs\", nonce=\"bm9uY2U=\""}) {
        // Atomic because the server's handler writes it while the test waits in its run loop.
        std::atomic<bool> answerRight = false;
        ScriptedServer server([&](ScriptedConnection& connection, int index) {
            const std::string head = connection.ReadHead();
            // The index counts connections. The handler returns after the challenge, so the answer
            // arrives on a new connection with index 1.
            if (index == 0) {
                connection.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge +
                                "\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            answerRight = DigestAnswerIsRight(head, "Authorization", "pw");
            connection.Send(answerRight ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                        : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        });
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/f?x=1";
        HttpReader first(Get(url));
        ASSERT_TRUE(first.Run());
        ASSERT_EQ(first.Status(), 401);
        HttpReader second(Get(url), MakeOptions([&](auto& o) {
                              o.credentials = Credentials{"bob", "pw"};
                              // The stream does not fetch a challenge itself: the caller hands
                              // over the head of the 401, and the very first request of the second
                              // stream already carries the answer.
                              o.challenge = *first.stream->ResponseHead();
                          }));
        ASSERT_TRUE(second.Run());
        EXPECT_TRUE(answerRight) << challenge;
        EXPECT_EQ(second.data, "ok");
        const std::string sent = server.Heads().at(1);
        // The password must not go out in the weaker scheme when Digest was asked for.
        EXPECT_EQ(sent.find("Basic"), std::string::npos);
        // The opaque value has to be returned when the challenge had one, and must not be made up
        // when it did not.
        EXPECT_EQ(sent.find("opaque") != std::string::npos,
                  challenge.find("opaque") != std::string::npos);
    }
}

// curl's Digest answer passes the same check our server-side test uses.
TEST(HttpStreamScriptedTest, CurlDigestInteroperates) {
    std::atomic<bool> answerRight = false;
    ScriptedServer server([&](ScriptedConnection& connection, int index) {
        const std::string head = connection.ReadHead();
        // With --digest, curl sends its first request without an answer and waits for the
        // challenge.
        if (index == 0) {
            connection.Send(
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"zl\", "
                "nonce=\"n0nce\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        answerRight = DigestAnswerIsRight(head, "Authorization", "secret");
        // The reply is 200 whatever the check said, so answerRight alone tells whether the hash
        // was right.
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    zl::test::ChildProcess curl;
    const auto out = zl::test::SandboxRoot() / "curl.out";
    ASSERT_TRUE(curl.Start({"curl", "-s", "--digest", "-u", "bob:secret", "-o", out.string(),
                            "http://127.0.0.1:" + std::to_string(server.Port()) + "/d/f?q=1"},
                           zl::test::SandboxRoot() / "curl.log"));
    // Starts at -1 so that a status that was never filled in cannot pass for a successful exit.
    int status = -1;
    ASSERT_TRUE(curl.WaitForExit(std::chrono::seconds(20), &status));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(answerRight);
    EXPECT_EQ(zl::test::ReadWholeFile(out), "ok");
}

// Plain HTTP through a proxy: absolute target, and the 407 answered with the strongest scheme.
TEST(HttpStreamScriptedTest, AnswersAProxyChallenge) {
    std::atomic<bool> answerRight = false;
    ScriptedServer proxy([&](ScriptedConnection& connection, int index) {
        const std::string head = connection.ReadHead();
        if (index == 0) {
            // Basic is listed first, so a client that simply took the first scheme would fail the
            // Digest check below.
            connection.Send(
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                "Proxy-Authenticate: Digest realm=\"p\", nonce=\"pn\", qop=\"auth\"\r\n"
                "Content-Length: 4\r\n\r\ndeny");
            return;
        }
        // The target of a proxied request is the absolute URL, so the uri in the answer has to be
        // that whole URL as well.
        answerRight = DigestAnswerIsRight(head, "Proxy-Authorization", "ppw");
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\norigin");
    });
    auto options = MakeOptions([&](auto& o) { o.proxy = HttpProxy{"127.0.0.1", proxy.Port()}; });
    // The origin's name is never looked up: the proxy does that.
    HttpReader first(Get("http://origin.invalid:8080/file"), options);
    ASSERT_TRUE(first.Run());
    ASSERT_EQ(first.Status(), 407);
    // The body of the 407 can be read like that of any other response.
    EXPECT_EQ(first.data, "deny");
    options.proxyCredentials = Credentials{"pu", "ppw"};
    options.proxyChallenge = *first.stream->ResponseHead();
    HttpReader second(Get("http://origin.invalid:8080/file"), options);
    ASSERT_TRUE(second.Run());
    EXPECT_EQ(second.data, "origin");
    EXPECT_TRUE(answerRight);
    // Checks both requests, the one without an answer and the one with it.
    for (const auto& head : proxy.Heads()) {
        EXPECT_TRUE(head.starts_with("GET http://origin.invalid:8080/file HTTP/1.1\r\n"));
    }
}

}  // namespace
}  // namespace zl::net::test
