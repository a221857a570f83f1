#include "platform/net/url.h"

#include <gtest/gtest.h>

namespace zl {
namespace {

Url MustParse(std::string_view text) {
    auto url = Url::Parse(text);
    EXPECT_TRUE(url) << text;
    return url ? *url : *Url::Parse("x");
}

TEST(Url, SplitsIntoTheirParts) {
    const Url url = MustParse("http://us%40er:p%3Aw@Example.org:8080/a/b%20c.zip?x=1&y#frag");
    EXPECT_EQ(url.Scheme(), "http");
    EXPECT_EQ(url.User(), "us%40er");
    EXPECT_EQ(url.Password(), "p%3Aw");
    EXPECT_EQ(url.Host(), "Example.org");
    EXPECT_EQ(url.Port(), 8080);
    EXPECT_EQ(url.Path(), "/a/b%20c.zip");
    EXPECT_EQ(url.Query(), "x=1&y");
    EXPECT_EQ(url.Fragment(), "frag");
    EXPECT_EQ(url.LastPathComponent(), "b%20c.zip");

    const Url v6 = MustParse("ftp://[::1]:21/dir/");
    EXPECT_EQ(v6.Host(), "[::1]");
    EXPECT_EQ(v6.Port(), 21);
    EXPECT_EQ(v6.LastPathComponent(), "dir");
    EXPECT_FALSE(v6.HasUserInfo());
    EXPECT_EQ(MustParse("http://h").Path(), "");
    EXPECT_EQ(MustParse("relative/path").Scheme(), "");
}

TEST(Url, RefusesTextThatIsNoUrl) {
    for (const char* text :
         {"", "http://h/a b", "http://h/{x}", "http://h/[1-2]", "http://h/%4", "http://h/%zz",
          "http://h:80x/", "http://h:99999/", "http://h/\xC3\xA9", "http://[::1/", "http://h/#a#b",
          "http://[5[1]/"}) {
        EXPECT_FALSE(Url::Parse(text)) << text;
    }
}

}  // namespace
}  // namespace zl

namespace zl::net {
namespace {

TEST(UrlTest, ParsesEveryPart) {
    const auto url = ParseUrl("HTTPS://me:se%40cret@Example.org:8443/a/b.zip?x=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->user, "me");
    EXPECT_EQ(url->password, "se%40cret");
    EXPECT_EQ(url->host, "Example.org");
    EXPECT_EQ(url->EffectivePort(), 8443);
    EXPECT_EQ(url->pathAndQuery, "/a/b.zip?x=1");
    EXPECT_EQ(url->WithoutUserInfo(), "https://Example.org:8443/a/b.zip?x=1");
}

TEST(UrlTest, DefaultsAndIpv6) {
    const auto url = ParseUrl("http://[::1]");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "::1");
    EXPECT_EQ(url->pathAndQuery, "/");
    EXPECT_EQ(url->Authority(true), "[::1]:80");
    EXPECT_EQ(ParseUrl("https://h/")->EffectivePort(), 443);
}

TEST(UrlTest, RefusesUnsafeOrIncompleteText) {
    for (const char* text : {"", "/relative", "http://", "http://h:0/", "http://h:70000/",
                             "http://h/a b", "http://h/a\r\nX: y", "1http://h/", "http://h:8x/"}) {
        EXPECT_FALSE(ParseUrl(text)) << text;
    }
}

TEST(UrlTest, ResolvesLocations) {
    const ConnectionUrl base = *ParseUrl("http://u:p@host:8080/dir/sub/file.html?q");
    struct Case {
        const char* reference;
        const char* expected;
    } cases[] = {
        {"/files/b.zip", "http://host:8080/files/b.zip"},
        {"b.zip", "http://host:8080/dir/sub/b.zip"},
        {"../up.zip", "http://host:8080/dir/up.zip"},
        {"../../../../top", "http://host:8080/top"},
        {"?other", "http://host:8080/dir/sub/file.html?other"},
        {"//elsewhere/x", "http://elsewhere/x"},
        {"ftp://ftp.example/pub/f", "ftp://ftp.example/pub/f"},
        // Dot segments go from references with their own host or scheme too, not from queries.
        {"//elsewhere/a/../b/./c", "http://elsewhere/b/c"},
        {"https://h/a/../b?x/../y", "https://h/b?x/../y"},
    };
    for (const auto& c : cases) {
        const auto resolved = ResolveReference(base, c.reference);
        ASSERT_TRUE(resolved) << c.reference;
        EXPECT_EQ(resolved->WithoutUserInfo(), c.expected) << c.reference;
    }
    // A relative location keeps the user and password of the base.
    EXPECT_EQ(ResolveReference(base, "/x")->user, "u");
}

}  // namespace
}  // namespace zl::net
