/*
 * Tests cookies in three steps: parsing the text of a cookies.txt, deciding whether one cookie
 * applies to a URL at a given time, and the CookieJar that joins both for a file on disk. The time
 * is passed in by the tests, so no result depends on the clock.
 */
#include "platform/net/cookie_jar.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

// The expiry cases sit right around this value: a cookie that expires at exactly 1800000000 is
// already gone, one at 1800000001 still applies.
constexpr std::int64_t kNow = 1'800'000'000;

// Parses a line that must hold exactly one cookie. If it holds none, the test fails and gets an
// empty cookie, so nothing is read past the end of the list.
StoredCookie Cookie(const char* line) {
    const auto cookies = ParseCookiesTxt(line);
    EXPECT_EQ(cookies.size(), 1u) << line;
    return cookies.empty() ? StoredCookie{} : cookies[0];
}

TEST(CookiesTxt, ParsesTheSevenFieldsAndSkipsWhatIsNoCookie) {
    // The fields are domain, subdomain flag, path, secure flag, expiry, name and value. A leading
    // dot is dropped and the domain put in lower case, "#HttpOnly_" marks a cookie and not a
    // comment, and one carriage return at the end is tolerated. The lines from "MAYBE" on each
    // break one rule and are skipped without spoiling the others.
    const auto cookies = ParseCookiesTxt(
        "# Netscape HTTP Cookie File\n"
        "\n"
        ".Example.com\tTRUE\t/\tFALSE\t0\tsid\tabc=1\r\n"
        "#HttpOnly_host.example\tFALSE\t/app\tTRUE\t1900000000\ttok\tx\n"
        "empty.example\tFALSE\t/\tFALSE\t0\tnovalue\n"
        "bad.example\tMAYBE\t/\tFALSE\t0\tn\tv\n"
        "bad.example\tFALSE\tnoslash\tFALSE\t0\tn\tv\n"
        "bad.example\tFALSE\t/\tFALSE\tsoon\tn\tv\n"
        "..bad.example\tTRUE\t/\tFALSE\t0\tn\tv\n"
        "bad.example\tFALSE\t/\tFALSE\t0\tn\tv\r\r\n"
        "bad.example\tFALSE\t/\tFALSE\t0\tn\x01\tv\n"
        "too\tfew\n");
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0].domain, "example.com");
    // The flag is stored the other way round: TRUE in the file admits subdomains, so hostOnly is
    // false.
    EXPECT_FALSE(cookies[0].hostOnly);
    EXPECT_EQ(cookies[0].value, "abc=1");
    EXPECT_EQ(cookies[1].domain, "host.example");
    EXPECT_TRUE(cookies[1].hostOnly);
    EXPECT_TRUE(cookies[1].secure);
    EXPECT_EQ(cookies[1].expires, 1900000000);
    EXPECT_EQ(cookies[2].name, "novalue");
    EXPECT_EQ(cookies[2].value, "");
}

TEST(CookiesTxt, DomainPathSecureAndExpiryFollowRfc6265) {
    struct Case {
        const char* line;
        const char* url;
        bool applies;
    } cases[] = {
        {"example.com\tTRUE\t/\tFALSE\t0\tn\tv", "http://www.example.com/f", true},
        {"example.com\tTRUE\t/\tFALSE\t0\tn\tv", "http://EXAMPLE.com/f", true},
        {"example.com\tTRUE\t/\tFALSE\t0\tn\tv", "http://badexample.com/f", false},
        {"example.com\tTRUE\t/\tFALSE\t0\tn\tv", "http://example.org/f", false},
        {"example.com\tFALSE\t/\tFALSE\t0\tn\tv", "http://www.example.com/f", false},
        {"example.com\tFALSE\t/\tFALSE\t0\tn\tv", "http://example.com/f", true},
        {"0.0.1\tTRUE\t/\tFALSE\t0\tn\tv", "http://10.0.0.1/f", false},
        {"a.com\tFALSE\t/docs\tFALSE\t0\tn\tv", "http://a.com/docs", true},
        {"a.com\tFALSE\t/docs\tFALSE\t0\tn\tv", "http://a.com/docs/x", true},
        {"a.com\tFALSE\t/docs\tFALSE\t0\tn\tv", "http://a.com/docsx", false},
        {"a.com\tFALSE\t/docs/\tFALSE\t0\tn\tv", "http://a.com/docs/x", true},
        {"a.com\tFALSE\t/docs\tFALSE\t0\tn\tv", "http://a.com", false},
        {"a.com\tFALSE\t/\tFALSE\t0\tn\tv", "http://a.com", true},
        {"a.com\tFALSE\t/\tTRUE\t0\tn\tv", "http://a.com/", false},
        {"a.com\tFALSE\t/\tTRUE\t0\tn\tv", "https://a.com/", true},
        {"a.com\tFALSE\t/\tFALSE\t1800000000\tn\tv", "http://a.com/", false},
        {"a.com\tFALSE\t/\tFALSE\t1800000001\tn\tv", "http://a.com/", true},
    };
    for (const Case& c : cases) {
        const auto url = Url::Parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(CookieAppliesTo(Cookie(c.line), *url, kNow), c.applies)
            << c.line << " -> " << c.url;
    }
}

TEST(CookieJarFile, ReadsAgainWhenTheFileChangesAndPutsTheMoreSpecificLast) {
    const auto file = test::SandboxRoot() / "cookies.txt";
    CookieJar jar(file);
    const auto url = *Url::Parse("http://a.com/docs/x");
    EXPECT_TRUE(jar.CookiesFor(url, kNow).empty());  // no file yet
    // The longer path is written first and comes back last, so the order follows the path and not
    // the file.
    test::WriteWholeFile(file,
                         "a.com\tFALSE\t/docs\tFALSE\t0\tn\tdocs\n"
                         "a.com\tFALSE\t/\tFALSE\t0\tn\troot\n");
    auto found = jar.CookiesFor(url, kNow);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].value, "root");
    EXPECT_EQ(found[1].value, "docs");
    // The same jar must notice this without being told. The file shrinks from 62 to 43 bytes, so
    // the change shows even if both writes get the same time stamp.
    test::WriteWholeFile(file, "a.com\tFALSE\t/\tFALSE\t0\tm\tchanged-and-longer\n");
    found = jar.CookiesFor(url, kNow);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "m");
}

}  // namespace
}  // namespace zl
