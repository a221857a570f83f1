/*
 * Checks how HTTP/1.x heads are written and read as plain bytes, with no socket involved. The
 * request tests build a request from a URL, change its fields, and then compare the serialized
 * text or expect serialization to fail. The parser tests feed text to a new HttpHeadParser and
 * look at its result, the count of bytes consumed and the parsed head, which they read after the
 * parser has answered kComplete. The log tests check that secrets put into a head do not come out
 * in its log form.
 */
#include "platform/net/http_message.h"

#include <gtest/gtest.h>

namespace zl::net {
namespace {

// The URL must be one that ParseUrl accepts, because its result is dereferenced without a check.
HttpRequest MakeRequest(const char* url) {
    HttpRequest request;
    request.url = *ParseUrl(url);
    return request;
}

TEST(HttpRequestTest, WritesOriginAndAbsoluteForms) {
    HttpRequest request = MakeRequest("http://me:pw@h.example:8080/a?b=1");
    request.method = "POST";
    request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    // The length is set by hand to match the 3 bytes of "x=1". Host is not set here, yet it is
    // expected as the first field, with the port because the URL names one.
    request.headers.Set("Content-Length", "3");
    request.body = "x=1";
    EXPECT_EQ(*SerializeRequest(request, RequestTargetForm::kOrigin),
              "POST /a?b=1 HTTP/1.1\r\nHost: h.example:8080\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nx=1");
    // Through a proxy the target is absolute, never with the user name and password.
    EXPECT_TRUE(SerializeRequest(request, RequestTargetForm::kAbsolute)
                    ->starts_with("POST http://h.example:8080/a?b=1 HTTP/1.1\r\n"));
}

TEST(HttpRequestTest, RefusesFieldsThatCouldSplitTheMessage) {
    // The NUL case passes its length, 3, because a std::string made from the bare literal would
    // stop at the NUL and hold just "a", a valid value.
    for (const std::string& value : {std::string("a\r\nEvil: 1"), std::string("a\nb"),
                                     std::string("a\rb"), std::string("a\0b", 3)}) {
        HttpRequest request = MakeRequest("http://h/");
        request.headers.Set("Referer", value);
        EXPECT_FALSE(SerializeRequest(request, RequestTargetForm::kOrigin));
    }
    HttpRequest badName = MakeRequest("http://h/");
    badName.headers.Set("Bad Name", "v");
    EXPECT_FALSE(SerializeRequest(badName, RequestTargetForm::kOrigin));
    HttpRequest badMethod = MakeRequest("http://h/");
    badMethod.method = "GET /x HTTP/1.0\r\n";
    EXPECT_FALSE(SerializeRequest(badMethod, RequestTargetForm::kOrigin));
    HttpRequest badTarget = MakeRequest("http://h/");
    // The target is changed after parsing, so this reaches the serializer's own check and not
    // ParseUrl's.
    badTarget.url.pathAndQuery = "/a\r\nX: 1";
    EXPECT_FALSE(SerializeRequest(badTarget, RequestTargetForm::kOrigin));
}

TEST(HttpRequestTest, LogFormMasksCredentialsAndCookies) {
    HttpRequest request = MakeRequest("http://h/");
    request.headers.Set("Authorization", "Basic dXNlcjpwYXNz");
    request.headers.Set("Cookie", "session=secret");
    // Fields passed separately from the request appear in the log text too, so they need the same
    // masking.
    HttpHeaderFields extra;
    extra.Set("Proxy-Authorization", "Digest username=\"u\", response=\"abc\"");
    const std::string log = SerializeRequestForLog(request, RequestTargetForm::kOrigin, extra);
    // The scheme name stays readable for the two authorization fields, while a cookie is hidden
    // whole.
    EXPECT_NE(log.find("Authorization: Basic <hidden>"), std::string::npos);
    EXPECT_NE(log.find("Proxy-Authorization: Digest <hidden>"), std::string::npos);
    EXPECT_NE(log.find("Cookie: <hidden>"), std::string::npos);
    for (const char* secret : {"dXNlcjpwYXNz", "session=secret", "abc", "username"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST(HttpHeadParserTest, ParsesSplitAtEveryByte) {
    const std::string head =
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\n"
        "content-length: 100\r\nX-Empty:\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\nBODY";
    // Both ends are included: at 0 the first Feed gets nothing, and at head.size() it gets
    // everything.
    for (std::size_t split = 0; split <= head.size(); ++split) {
        HttpHeadParser parser(HttpHeadParser::Kind::kResponse);
        std::size_t consumed1 = 0;
        std::size_t consumed2 = 0;
        auto result = parser.Feed(std::string_view(head).substr(0, split), consumed1);
        // Once the head is complete the second Feed is skipped and consumed2 stays 0, which
        // happens as soon as the split lies at or past the blank line.
        if (result != HttpHeadParser::Result::kComplete) {
            result = parser.Feed(std::string_view(head).substr(split), consumed2);
        }
        ASSERT_EQ(result, HttpHeadParser::Result::kComplete) << split;
        // The 4 bytes of "BODY" must stay unconsumed, since they belong to the caller and not to
        // the head.
        EXPECT_EQ(consumed1 + consumed2, head.size() - 4) << split;
        const auto& r = parser.Response();
        EXPECT_EQ(r.status, 206);
        EXPECT_EQ(r.reason, "Partial Content");
        EXPECT_EQ(r.headers.Get("CONTENT-LENGTH"), "100");
        // A field with no value is present and empty, which differs from a missing one.
        EXPECT_EQ(r.headers.Get("x-empty"), "");
        EXPECT_EQ(r.headers.GetAll("set-cookie").size(), 2u);
    }
}

TEST(HttpHeadParserTest, AnswersIncompleteUntilTheBlankLine) {
    HttpHeadParser parser(HttpHeadParser::Kind::kResponse);
    std::size_t consumed = 0;
    EXPECT_EQ(parser.Feed("HTTP/1.0 200 OK\r\nA: b\r\n", consumed),
              HttpHeadParser::Result::kIncomplete);
    // The line end before this one came in the earlier Feed, so the parser has to remember across
    // calls that it stands at the start of a line.
    EXPECT_EQ(parser.Feed("\r\n", consumed), HttpHeadParser::Result::kComplete);
    EXPECT_EQ(parser.Response().versionMinor, 0);
    // Bare LF line ends are read too.
    HttpHeadParser lf(HttpHeadParser::Kind::kResponse);
    EXPECT_EQ(lf.Feed("HTTP/1.1 404 Not Found\nA: b\n\n", consumed),
              HttpHeadParser::Result::kComplete);
    EXPECT_EQ(lf.Response().StatusLine(), "HTTP/1.1 404 Not Found");
}

TEST(HttpHeadParserTest, RefusesBadHeads) {
    // Each text breaks one rule, from the version and the status digits to folding, a lone CR and
    // a NUL. The last gives its length because of the NUL: 17 bytes of status line, 6 of field and
    // 4 of line ends make 27.
    for (const std::string& head :
         {std::string("SSH-2.0-OpenSSH\r\n\r\n"), std::string("HTTP/1.1 20 OK\r\n\r\n"),
          std::string("HTTP/1.1 2000 OK\r\n\r\n"), std::string("HTTP/11 200 OK\r\n\r\n"),
          std::string("HTTP/1.1 200 OK\r\nNo colon\r\n\r\n"),
          std::string("HTTP/1.1 200 OK\r\nA: b\r\n folded\r\n\r\n"),
          std::string("HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n"),
          std::string("HTTP/1.1 200 OK\r\nA: b\0c\r\n\r\n", 27)}) {
        HttpHeadParser parser(HttpHeadParser::Kind::kResponse);
        std::size_t consumed = 0;
        EXPECT_EQ(parser.Feed(head, consumed), HttpHeadParser::Result::kBad) << head;
    }
}

TEST(HttpHeadParserTest, CapsTheHeadSizeAndFieldCount) {
    // The input is 17 + 100 = 117 bytes with no end to its second line, so the parser has to give
    // up at byte 64 without waiting for a line end.
    HttpHeadParser parser(HttpHeadParser::Kind::kResponse, {.maxHeadBytes = 64, .maxFields = 4});
    std::size_t consumed = 0;
    EXPECT_EQ(parser.Feed("HTTP/1.1 200 OK\r\n" + std::string(100, 'x'), consumed),
              HttpHeadParser::Result::kBad);
    EXPECT_EQ(consumed, 64u);
    // This head is only 37 bytes long, far below 1024, so it is the third field that gets it
    // refused.
    HttpHeadParser many(HttpHeadParser::Kind::kResponse, {.maxHeadBytes = 1024, .maxFields = 2});
    EXPECT_EQ(many.Feed("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", consumed),
              HttpHeadParser::Result::kBad);
}

TEST(HttpHeadParserTest, ReadsRequestHeads) {
    HttpHeadParser parser(HttpHeadParser::Kind::kRequest);
    std::size_t consumed = 0;
    ASSERT_EQ(parser.Feed("get /uploadStatus?abc HTTP/1.1\r\nHost: h\r\n\r\n", consumed),
              HttpHeadParser::Result::kComplete);
    // The method keeps the case it was sent in.
    EXPECT_EQ(parser.Request().method, "get");
    EXPECT_EQ(parser.Request().target, "/uploadStatus?abc");
    HttpHeadParser bad(HttpHeadParser::Kind::kRequest);
    // The extra space leaves a space inside the target, which is refused and not guessed at.
    EXPECT_EQ(bad.Feed("GET / x HTTP/1.1\r\n\r\n", consumed), HttpHeadParser::Result::kBad);
}

TEST(HttpResponseHeadTest, SerializesForTheLogWithCookiesMasked) {
    // The version is left unset, so the HTTP/1.1 in both texts comes from the defaults.
    HttpResponseHead head;
    head.status = 200;
    head.reason = "OK";
    head.headers.Add("Set-Cookie", "id=secret");
    head.headers.Add("Content-Length", "5");
    EXPECT_EQ(head.SerializeForLog(),
              "HTTP/1.1 200 OK\r\nSet-Cookie: <hidden>\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(head.Serialize(),
              "HTTP/1.1 200 OK\r\nSet-Cookie: id=secret\r\nContent-Length: 5\r\n\r\n");
}

}  // namespace
}  // namespace zl::net
