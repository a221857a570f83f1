#include "platform/net/url.h"

#include <gtest/gtest.h>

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
    const Url base = *ParseUrl("http://u:p@host:8080/dir/sub/file.html?q");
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
