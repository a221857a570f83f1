#include "queue/http_response.h"

#include <gtest/gtest.h>

namespace zl {
namespace {

using Action = ResponseDecision::Action;

net::HttpResponseHead Response(
    int status, std::initializer_list<std::pair<const char*, const char*>> fields = {}) {
    net::HttpResponseHead head;
    head.status = status;
    head.reason = "Reason";
    for (const auto& [name, value] : fields)
        head.headers.Add(name, value);
    return head;
}

Mirror MakeMirror(const char* url = "http://127.0.0.1:8080/dir/a.zip") {
    return Mirror{*Url::Parse(url), {}};
}

bool Flag(const Mirror& m, std::string_view key) {
    return FindBoolean(m.attributes, key).value_or(false);
}

TEST(HttpResponse, HeaderReaders) {
    EXPECT_EQ(ParseContentRange("bytes 500-999/1000").start, 500);
    EXPECT_EQ(ParseContentRange("bytes 500-999/1000").total, 1000);
    EXPECT_EQ(ParseContentRange("bytes:  7-8/*").start, 7);
    EXPECT_EQ(ParseContentRange("bytes:  7-8/*").total, std::nullopt);
    EXPECT_EQ(ParseContentRange("items 5-6").start, 0);
    EXPECT_EQ(ParseContentRange("bytes 500-999/-7").total, std::nullopt);

    EXPECT_EQ(ParseAnnouncedLength(std::nullopt), -1);
    EXPECT_EQ(ParseAnnouncedLength("2147483647"), -1);
    EXPECT_EQ(ParseAnnouncedLength("2147483648"), 2147483648);
    EXPECT_EQ(ParseAnnouncedLength("-5"), -1);
    EXPECT_EQ(ParseAnnouncedLength("x"), -1);
    EXPECT_EQ(ParseAnnouncedLength("60000"), 60000);
}

TEST(HttpResponse, DispositionNames) {
    EXPECT_EQ(FileNameFromContentDisposition("attachment; filename=\"a b.zip\""), "a b.zip");
    EXPECT_EQ(FileNameFromContentDisposition("attachment; FileName=report.pdf; size=10"),
              "report.pdf");
    EXPECT_EQ(FileNameFromContentDisposition("attachment; filename=\"open"), std::nullopt);
    EXPECT_EQ(FileNameFromContentDisposition("inline"), std::nullopt);

    EXPECT_EQ(CleanDispositionName("%2E%2E%2Fx%3Ay?z"), "xy");
    EXPECT_EQ(CleanDispositionName("report.pdf"), "report.pdf");
    EXPECT_EQ(CleanDispositionName("/:\x01/"), std::nullopt);
    EXPECT_EQ(CleanDispositionName(".."), std::nullopt);
    EXPECT_EQ(CleanDispositionName("%2E%2E"), std::nullopt);
    EXPECT_EQ(CleanDispositionName("?all"), std::nullopt);
}

// The name a validating answer gives a download served as "star.php".
TEST(HttpResponse, NamesGivenOnlyInTheExtendedFormAreDecoded) {
    struct Case {
        const char* disposition;  // none when null
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {nullptr, "star.php"},
        {"inline", "star.php"},
        {"attachment; filename*=UTF-8''Caf%C3%A9%20menu.zip", "Caf\u00e9 menu.zip"},
        {"attachment; FILENAME*= utf-8'fr'na%C3%AFve.txt ; size=3", "na\u00efve.txt"},
        {"attachment; filename*=ISO-8859-1''%E4rger%20%A3.txt", "\u00e4rger \u00a3.txt"},
        {"attachment; filename*=UTF-8''100%2541.txt", "100%41.txt"},
        {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", "etcpasswd"},
        {"attachment; filename*=UTF-8''%2E%2E", std::nullopt},
        // The plain name keeps its precedence; an unclosed one gives none.
        {"attachment; filename=\"plain.zip\"; filename*=UTF-8''fancy.zip", "plain.zip"},
        {"attachment; filename*=UTF-8''fancy.zip; filename=plain.zip", "plain.zip"},
        {"attachment; filename=\"open; filename*=UTF-8''fancy.zip", "fancy.zip"},
        // Not well formed, or not decodable: the address's name stays.
        {"attachment; filename*=UTF-8''%C3%28.zip", "star.php"},
        {"attachment; filename*=KOI8-R''%E1.txt", "star.php"},
        {"attachment; filename*=UTF-8''100%.zip", "star.php"},
        {"attachment; filename*=UTF-8''a b.zip", "star.php"},
        {"attachment; filename*=\"UTF-8''a.zip\"", "star.php"},
        {"attachment; filename*=a.zip", "star.php"},
        {"attachment; filename*=", "star.php"},
    };
    for (const Case& c : cases) {
        const auto disposition =
            c.disposition ? std::optional<std::string>(c.disposition) : std::nullopt;
        EXPECT_EQ(ValidatedFileName("star.php", disposition), c.name)
            << (c.disposition ? c.disposition : "none");
    }
    EXPECT_EQ(ValidatedFileName(std::nullopt, std::nullopt), std::nullopt);
}

TEST(HttpResponse, Redirects) {
    const Url withUser = *Url::Parse("http://u:p@host.test:8080/dir/a.zip");
    EXPECT_EQ(ResolveRedirect(withUser, "/files/b.zip")->Text(),
              "http://u:p@host.test:8080/files/b.zip");
    EXPECT_EQ(ResolveRedirect(withUser, "b.zip")->Text(), "http://u:p@host.test:8080/dir/b.zip");
    // Another origin, or https to http: the user information stays behind.
    EXPECT_EQ(ResolveRedirect(withUser, "http://other.test/x")->Text(), "http://other.test/x");
    EXPECT_EQ(ResolveRedirect(*Url::Parse("https://u:p@h.test/a"), "http://h.test/a")->Text(),
              "http://h.test/a");
    EXPECT_EQ(ResolveRedirect(withUser, "ftp://h.test/pub/f")->Scheme(), "ftp");
    EXPECT_EQ(ResolveRedirect(withUser, "file:///etc/passwd"), std::nullopt);
    EXPECT_EQ(ResolveRedirect(withUser, "javascript:alert(1)"), std::nullopt);
    EXPECT_EQ(ResolveRedirect(withUser, "/a b")->Text(), "http://u:p@host.test:8080/a%20b");
}

struct Case {
    const char* name;
    net::HttpResponseHead response;
    ResponseContext context;
    std::initializer_list<std::string_view> mirrorFlags;
    Action action;
    CloseReasons reasons;
    std::initializer_list<std::string_view> flagsAfter;
};

TEST(HttpResponse, DecisionTable) {
    const CloseReasons goOn;
    const CloseReasons deadMirror = CloseReason::kError | CloseReason::kFatal;
    const CloseReasons busy = CloseReason::kError | CloseReason::kLongRetry;
    const CloseReasons retryWithoutDate = CloseReason::kError | CloseReason::kQuickRetry;
    const CloseReasons rangeRefused = CloseReason::kError | CloseReason::kRangeNotHonoured;
    const CloseReasons rangeRefusedFromZero = rangeRefused | CloseReason::kKeepFromZero;
    const ResponseContext plain{};
    const ResponseContext validating{.validate = true};
    const ResponseContext ranged{.rangeLocation = 1000000};
    const ResponseContext rangedIfRange{.rangeLocation = 1000000, .ifRangeSent = true};
    const Case cases[] = {
        {"401 Digest is answered",
         Response(401, {{"WWW-Authenticate", "digest realm=x"}}),
         plain,
         {},
         Action::kAnswerAuth,
         goOn,
         {}},
        {"401 Basic kills the mirror",
         Response(401, {{"WWW-Authenticate", "Basic realm=x"}}),
         plain,
         {},
         Action::kClose,
         deadMirror,
         {}},
        {"second 401 after Digest",
         Response(401, {{"WWW-Authenticate", "Digest realm=x"}}),
         {.digestAnswered = true},
         {},
         Action::kClose,
         deadMirror,
         {}},
        {"407 first", Response(407), plain, {}, Action::kAnswerProxy, goOn, {}},
        {"407 second",
         Response(407),
         {.hasProxyChallenge = true},
         {},
         Action::kClose,
         deadMirror,
         {}},
        {"503 busy", Response(503), plain, {}, Action::kClose, busy, {}},
        {"421 busy", Response(421), plain, {}, Action::kClose, busy, {}},
        {"200 ranged without Content-Range",
         Response(200),
         ranged,
         {},
         Action::kClose,
         retryWithoutDate,
         {kMirrorNoDateKey}},
        {"200 ranged again",
         Response(200),
         ranged,
         {kMirrorNoDateKey},
         Action::kClose,
         rangeRefusedFromZero,
         {kMirrorNoRestartsKey}},
        {"200 ranged, wrong start",
         Response(200, {{"Content-Range", "bytes 5-9/10"}}),
         ranged,
         {},
         Action::kClose,
         retryWithoutDate,
         {kMirrorNoDateKey}},
        {"200 ranged, wrong start again",
         Response(200, {{"Content-Range", "bytes 5-9/10"}}),
         ranged,
         {kMirrorNoDateKey},
         Action::kClose,
         rangeRefused,
         {}},
        {"200 ranged, right start",
         Response(200, {{"Content-Range", "bytes 1000000-9/10"}}),
         ranged,
         {},
         Action::kAccept,
         goOn,
         {}},
        {"206 wrong start",
         Response(206, {{"Content-Range", "bytes 500-999/1000"}}),
         {.rangeLocation = 400},
         {},
         Action::kClose,
         rangeRefused,
         {}},
        {"206 without Content-Range",
         Response(206),
         {.rangeLocation = 400},
         {},
         Action::kClose,
         rangeRefusedFromZero,
         {kMirrorNoRestartsKey}},
        {"206 right start",
         Response(206, {{"Content-Range", "bytes 400-999/1000"}}),
         {.rangeLocation = 400},
         {},
         Action::kAccept,
         goOn,
         {}},
        {"400", Response(400), plain, {}, Action::kClose, deadMirror, {}},
        {"402", Response(402), plain, {}, Action::kClose, deadMirror, {}},
        {"199", Response(199), plain, {}, Action::kClose, deadMirror, {}},
        {"350 counts as success", Response(350), plain, {}, Action::kAccept, goOn, {}},
        {"302 without Location", Response(302), plain, {}, Action::kClose, deadMirror, {}},
        {"302 to file:",
         Response(302, {{"Location", "file:///etc/passwd"}}),
         plain,
         {},
         Action::kClose,
         deadMirror,
         {}},
        {"the 21st redirect",
         Response(302, {{"Location", "/b"}}),
         {.redirects = kMaxRedirects},
         {},
         Action::kClose,
         deadMirror,
         {}},
        {"200 Accept-Ranges none",
         Response(200, {{"Accept-Ranges", "None"}}),
         plain,
         {},
         Action::kAccept,
         goOn,
         {kMirrorNoRestartsKey}},
        {"changed file behind If-Range",
         Response(200, {{"Last-Modified", "Tue, 2 Jan 2024"}}),
         rangedIfRange,
         {},
         Action::kEntityChanged,
         goOn,
         {}},
        {"same validators: the NoDate retry",
         Response(200, {{"Last-Modified", "Mon, 1 Jan 2024"}}),
         rangedIfRange,
         {},
         Action::kClose,
         retryWithoutDate,
         {kMirrorNoDateKey}},
        {"validating 200",
         Response(200, {{"Content-Length", "60000"}}),
         validating,
         {},
         Action::kAccept,
         goOn,
         {}},
    };
    for (const Case& c : cases) {
        Mirror mirror = MakeMirror();
        mirror.attributes.insert_or_assign("dateString", Value::String("Mon, 1 Jan 2024"));
        for (auto key : c.mirrorFlags)
            mirror.attributes.insert_or_assign(std::string(key), Value::Boolean(true));
        const ResponseDecision d = DecideHTTPResponse(c.response, c.context, mirror);
        EXPECT_EQ(d.action, c.action) << c.name;
        EXPECT_EQ(d.reasons, c.reasons) << c.name;
        EXPECT_TRUE(Flag(mirror, kMirrorValidatedKey)) << c.name;
        for (auto key : c.flagsAfter)
            EXPECT_TRUE(Flag(mirror, key)) << c.name << " " << key;
        if (c.flagsAfter.size() == 0 && c.mirrorFlags.size() == 0) {
            EXPECT_FALSE(Flag(mirror, kMirrorNoRestartsKey)) << c.name;
        }
    }
}

TEST(HttpResponse, LearnedValuesTravelWithTheDecisionAndTheMirror) {
    Mirror mirror = MakeMirror("http://u:p@127.0.0.1:8080/x/a.zip");
    auto d = DecideHTTPResponse(Response(301, {{"Location", "/files/b.zip"}}), {}, mirror);
    EXPECT_EQ(d.action, Action::kRedirect);
    EXPECT_EQ(mirror.url.Text(), "http://u:p@127.0.0.1:8080/files/b.zip");
    EXPECT_EQ(*mirror.Referer(), "http://127.0.0.1:8080/x/a.zip");

    d = DecideHTTPResponse(Response(503, {{"X-Squid-Error", "ERR_DNS_FAIL 0"}}), {}, mirror);
    EXPECT_EQ(d.reasons, CloseReason::kError | CloseReason::kFatal);
    EXPECT_TRUE(d.oneConnection);
    EXPECT_EQ(d.error, (net::StreamError{net::ErrorDomain::kNetDB, 7}));

    d = DecideHTTPResponse(Response(404), {}, mirror);
    EXPECT_TRUE(d.keepStatusLine);
    EXPECT_EQ(d.error, (net::StreamError{net::ErrorDomain::kHTTP, 404}));

    d = DecideHTTPResponse(Response(200, {{"ETag", "\"v2\""}, {"Last-Modified", "Wed"}}),
                           {.validate = true}, mirror);
    EXPECT_EQ(d.expectedSize, -1);
    EXPECT_EQ(*FindString(mirror.attributes, kMirrorETagKey), "\"v2\"");
    EXPECT_EQ(*FindString(mirror.attributes, kMirrorDateStringKey), "Wed");

    d = DecideHTTPResponse(Response(206, {{"Content-Range", "bytes 10-19/2147483648"}}),
                           {.rangeLocation = 10, .validate = true}, mirror);
    EXPECT_EQ(d.expectedSize, 2147483648);
    // A part from byte 0 to a request for the whole file: the total is the size, not the part.
    d = DecideHTTPResponse(
        Response(206, {{"Content-Range", "bytes 0-0/400000000000"}, {"Content-Length", "1"}}),
        {.validate = true}, mirror);
    EXPECT_EQ(d.action, Action::kAccept);
    EXPECT_EQ(d.expectedSize, 400000000000);

    // A changed ETag behind If-Range restarts the file and reports the new size.
    mirror.attributes.insert_or_assign("dateString", Value::String("Wed"));
    d = DecideHTTPResponse(
        Response(200, {{"ETag", "\"v3\""}, {"Last-Modified", "Wed"}, {"Content-Length", "99"}}),
        {.rangeLocation = 50, .ifRangeSent = true}, mirror);
    EXPECT_EQ(d.action, Action::kEntityChanged);
    EXPECT_EQ(d.expectedSize, 99);
    EXPECT_EQ(*FindString(mirror.attributes, kMirrorETagKey), "\"v3\"");
}

TEST(HttpResponse, WholeAnswerUnderTheLimitSizesTheSendBuffer) {
    EXPECT_EQ(SendBufferSizeForLimit(131072, 4), 32768);
    EXPECT_EQ(SendBufferSizeForLimit(100001, 3), 33333);
    EXPECT_EQ(SendBufferSizeForLimit(65536, 10), 8192);  // never under 8,192
    EXPECT_EQ(SendBufferSizeForLimit(65536, 0), 65536);

    Mirror mirror = MakeMirror();
    const ResponseContext limited{.downloadLimit = 131072, .maxStreams = 2};
    EXPECT_EQ(DecideHTTPResponse(Response(200), limited, mirror).sendBufferSize, 65536);
    EXPECT_EQ(DecideHTTPResponse(Response(200), {.maxStreams = 2}, mirror).sendBufferSize,
              std::nullopt);
    EXPECT_EQ(DecideHTTPResponse(Response(206), limited, mirror).sendBufferSize, std::nullopt);
}

}  // namespace
}  // namespace zl
