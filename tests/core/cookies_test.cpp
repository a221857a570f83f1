/*
 * Checks how cookies are read from text, written as a header and chosen for an address. Cookies
 * come from two sources: the shared jar, a file that a test fills through StoreJar, and a
 * dictionary given along with a download for one host. The tests on CopyCookiesForURL cover how
 * the two are merged and when the given ones are held back. The last test compares given values
 * with the jar's.
 */
#include "core/cookies.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace zl {
namespace {

CookieDictionary Cookies(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    CookieDictionary out;
    for (const auto& [name, value] : pairs) {
        out.emplace(name, Value::String(value));
    }
    return out;
}

// Dereferences the result unchecked, so the text must be a valid address.
Url U(const char* text) {
    return *Url::Parse(text);
}

// Replaces the whole jar. Each line has seven fields separated by tabs: domain, whether subdomains
// match, path, secure only, expiry, name and value. An expiry of 0 marks a session cookie.
void StoreJar(const std::string& lines) {
    test::WriteWholeFile(SharedCookieStorageFile(), lines);
}

TEST(ParseCookieString, TakesNameValuePairsAndDropsWhatIsNoPair) {
    // A value starts after the first "=" and may contain more of them, so "a=1=2" gives "1=2". A
    // pair with an empty value is dropped and reading goes on, while an empty name ends it. For a
    // repeated name the last value wins, and text without a single pair gives nullopt, not an
    // empty dictionary.
    struct Case {
        const char* text;
        std::optional<CookieDictionary> expected;
    } cases[] = {
        {"a=1; b=2", Cookies({{"a", "1"}, {"b", "2"}})},
        {"a=1=2", Cookies({{"a", "1=2"}})},
        {"a=; b=2", Cookies({{"b", "2"}})},
        {"=1; b=2", std::nullopt},  // stops at once
        {"", std::nullopt},
        {"   \n ", std::nullopt},
        {"a=1; a=3", Cookies({{"a", "3"}})},
        {"junk; c=3", Cookies({{"junk; c", "3"}})},  // a name runs up to the next "="
        {"a", std::nullopt},
        {"x=1;\n y=2;", Cookies({{"x", "1"}, {"y", "2"}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseCookieString(c.text), c.expected) << c.text;
    }
}

TEST(FormatCookieHeader, EachPairEndsWithASemicolonAndNothingGivesNone) {
    EXPECT_EQ(FormatCookieHeader(Cookies({{"a", "1"}})), "a=1;");
    EXPECT_EQ(FormatCookieHeader(Cookies({{"a", "1"}, {"b", "2"}})), "a=1; b=2;");
    // No cookies give no value at all, so a caller can leave the header out instead of sending an
    // empty one.
    EXPECT_EQ(FormatCookieHeader({}), std::nullopt);
}

TEST(CopyCookiesForURL, PriorityDecidesWhoseValueWinsOnEqualNames) {
    StoreJar("dl.example\tFALSE\t/\tFALSE\t0\ts\t1\n");
    const CookieDictionary mirror = Cookies({{"s", "2"}, {"t", "3"}});
    // The jar has s=1 and the mirror s=2. With false the jar's value wins, with true the mirror's;
    // t exists only in the mirror and is added both times. The second call also shows that the
    // host is compared without regard to case.
    EXPECT_EQ(CopyCookiesForURL(U("http://dl.example/f"), &mirror, false, "dl.example"),
              Cookies({{"s", "1"}, {"t", "3"}}));
    EXPECT_EQ(CopyCookiesForURL(U("http://dl.example/f"), &mirror, true, "DL.example"),
              Cookies({{"s", "2"}, {"t", "3"}}));
    EXPECT_EQ(CopyCookiesForURL(U("http://dl.example/f"), nullptr, true, ""),
              Cookies({{"s", "1"}}));
    EXPECT_EQ(CopyCookiesForURL(U("file:///tmp/f"), &mirror, true, ""), CookieDictionary{});
}

TEST(CopyCookiesForURL, AMirrorsCookiesNeverFollowARedirectToAnotherHost) {
    StoreJar(
        ".example.com\tTRUE\t/\tFALSE\t0\tshared\tyes\n"
        "www.example.com\tFALSE\t/\tFALSE\t0\tonly\twww\n");
    const CookieDictionary mirror = Cookies({{"session", "secret-7"}});
    // Given for www.example.com; the download was redirected.
    EXPECT_EQ(CopyCookiesForURL(U("http://cdn.example.com/f"), &mirror, true, "www.example.com"),
              Cookies({{"shared", "yes"}}));
    EXPECT_EQ(CopyCookiesForURL(U("http://evil.example.net/f"), &mirror, false, "www.example.com"),
              CookieDictionary{});
    EXPECT_EQ(CopyCookiesForURL(U("http://www.example.com/f"), &mirror, false, "www.example.com"),
              Cookies({{"only", "www"}, {"session", "secret-7"}, {"shared", "yes"}}));
    EXPECT_EQ(CopyCookiesForURL(U("http://www.example.com/f"), &mirror, false, ""),
              Cookies({{"only", "www"}, {"shared", "yes"}}));
}

TEST(StoredCookiesDiffer, ValuesCompareIgnoringCaseOnSharedNamesOnly) {
    StoreJar(
        "a.example\tFALSE\t/\tFALSE\t0\tk\tABC\n"
        "a.example\tFALSE\t/\tFALSE\t0\tn\t1\n");
    // "ABC" and "abc" count as equal, whereas 1 and 2 differ. A name the jar lacks, or a host with
    // no stored cookies, leaves nothing to compare and so no difference.
    EXPECT_FALSE(StoredCookiesDiffer(U("http://a.example/"), Cookies({{"k", "abc"}})));
    EXPECT_TRUE(StoredCookiesDiffer(U("http://a.example/"), Cookies({{"n", "2"}})));
    EXPECT_FALSE(StoredCookiesDiffer(U("http://a.example/"), Cookies({{"other", "2"}})));
    EXPECT_FALSE(StoredCookiesDiffer(U("http://b.example/"), Cookies({{"n", "2"}})));
}

}  // namespace
}  // namespace zl
