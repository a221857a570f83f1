#include <gtest/gtest.h>

#include "queue/link_extraction.h"

namespace zl {
namespace {

using namespace std::string_literals;

struct RawCase {
    const char* name;
    std::string page;
    bool withImages;
    std::vector<std::pair<std::string, LinkTag>> expected;
};

TEST(FindRawLinksTest, TakesTheLinksOfBodyOrFrameset) {
    const std::vector<RawCase> cases = {
        {"double quoted",
         R"(<html><body><a href="a.zip">A</a></body></html>)",
         false,
         {{"a.zip", LinkTag::kAnchor}}},
        {"single quotes stay",
         R"(<body><a href='b.zip'>b</a>)",
         false,
         {{"'b.zip'", LinkTag::kAnchor}}},
        {"unquoted", R"(<body><a href=c.zip>c</a>)", false, {{"c.zip", LinkTag::kAnchor}}},
        {"commented out",
         R"(<body><!-- <a href="hidden.zip"> --><a href="shown.zip"></body>)",
         false,
         {{"shown.zip", LinkTag::kAnchor}}},
        {"unterminated comment",
         R"(<body><a href="a"><!-- <a href="b">)",
         false,
         {{"a", LinkTag::kAnchor}}},
        {"after the body",
         R"(<body><a href="in"></body><a href="out">)",
         false,
         {{"in", LinkTag::kAnchor}}},
        {"no body", R"(<html><a href="x.zip"></html>)", false, {}},
        {"any case",
         R"(<BODY bgcolor=white><A HREF="up.zip">)",
         false,
         {{"up.zip", LinkTag::kAnchor}}},
        {"line break after the tag name",
         "<body>\n<a\nhref=\"nl.zip\">",
         false,
         {{"nl.zip", LinkTag::kAnchor}}},
        {"other attributes first",
         R"(<body><a name=top class="x" href="y.zip">)",
         false,
         {{"y.zip", LinkTag::kAnchor}}},
        {"a longer tag name is no anchor", R"(<body><abbr href="x.zip">)", false, {}},
        {"no closing quote ends the tag", R"(<body><a href="open.zip>)", false, {}},
        {"no equals sign ends the tag", R"(<body><a href "z.zip">)", false, {}},
        {"images only when asked",
         R"(<body><img src="p.jpg"><a href="q.zip">)",
         false,
         {{"q.zip", LinkTag::kAnchor}}},
        {"images",
         R"(<body><img src="p.jpg"><a href="q.zip">)",
         true,
         {{"p.jpg", LinkTag::kImage}, {"q.zip", LinkTag::kAnchor}}},
        {"frame in the body",
         R"(<body><frame src="f.html">)",
         false,
         {{"f.html", LinkTag::kBodyFrame}}},
        {"frameset before body",
         R"(<frameset cols="50%,50%"><frame src="l.html"><FRAME SRC="r.html"><!-- <frame src="c.html"> --></frameset><body><a href="x">)",
         false,
         {{"l.html", LinkTag::kFramesetFrame}, {"r.html", LinkTag::kFramesetFrame}}},
        {"page ends at its first NUL",
         "<body><a href=\"x.zip\">\0<a href=\"y.zip\">"s,
         false,
         {{"x.zip", LinkTag::kAnchor}}},
        {"tag without its end",
         R"(<body><a href=last.zip)",
         false,
         {{"last.zip", LinkTag::kAnchor}}},
        {"empty", "", true, {}},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, LinkTag>> found;
        for (const RawLink& link : FindRawLinks(c.page, c.withImages)) {
            found.emplace_back(std::string(link.text), link.tag);
        }
        EXPECT_EQ(found, c.expected);
    }
}

class NormalizeLinkTest : public ::testing::Test {
  protected:
    NormalizeLinkTest() {
        context.base = *net::ParseUrl("http://h.test/dir/");
        context.startDirectory = context.base;
        context.referer = "http://h.test/dir/index.html";
        rules.extensions = std::vector<std::string>{"zip", "jpg"};
    }
    std::optional<std::string> Normalize(std::string_view link,
                                         FollowLevel level = FollowLevel::kNext) {
        return NormalizeLink(link, level, rules, context, tables);
    }

    LinkRules rules;
    PageContext context;
    CrawlTables tables;
};

TEST_F(NormalizeLinkTest, ResultsByExtension) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"file.zip", "http://h.test/dir/file.zip"},
        {"photo.JPG", "http://h.test/dir/photo.JPG"},
        {"../up.zip", "http://h.test/up.zip"},
        {"/abs/x.zip?v=1", "http://h.test/abs/x.zip?v=1"},
        {"HTTP://h.test/dir/sub/x.zip", "http://h.test/dir/sub/x.zip"},
        {"x.zip#part", "http://h.test/dir/x.zip"},
        {"#top", std::nullopt},
        {"page.html", std::nullopt},
        {"sub/", std::nullopt},
        {"mailto:someone@h.test", std::nullopt},
        {"javascript:go('a.zip')", std::nullopt},
        {"http://other.test/a.zip", std::nullopt},
        {"//other.test/a.zip", std::nullopt},
        {"'q.zip'", std::nullopt},  // the quote is part of the extension
        {"a b.zip", "http://h.test/dir/a%20b.zip"},
        {"ftp://h.test/pub/f.zip", "ftp://h.test/pub/f.zip"},
    };
    for (const auto& [link, expected] : cases) {
        SCOPED_TRACE(link);
        EXPECT_EQ(Normalize(link), expected);
    }
}

TEST_F(NormalizeLinkTest, EveryLinkIsAResultWithoutExtensionsButOnlyFilesWithStar) {
    rules.extensions.reset();
    EXPECT_EQ(Normalize("sub/"), "http://h.test/dir/sub/");
    EXPECT_EQ(Normalize("'q.zip'"), "http://h.test/dir/'q.zip'");
    EXPECT_EQ(Normalize("mailto:a@h.test"), std::nullopt);
    rules.extensions = std::vector<std::string>{"*"};
    EXPECT_EQ(Normalize("other/"), std::nullopt);
    EXPECT_EQ(Normalize("any.thing"), "http://h.test/dir/any.thing");
}

TEST_F(NormalizeLinkTest, AResultIsReportedOnce) {
    EXPECT_TRUE(Normalize("file.zip"));
    EXPECT_FALSE(Normalize("./file.zip"));
    EXPECT_FALSE(Normalize("http://h.test/dir/file.zip"));
}

TEST_F(NormalizeLinkTest, LinkTextIsReadInThePageCharset) {
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"caf\xE9.zip", "ISO-8859-1"},   {"caf\xC3\xA9.zip", "utf-8"},
        {"caf\xE9.zip", "windows-1252"}, {"caf\xE9.zip", "x-no-such-charset"},  // read as Latin 1
        {"caf\xE9.zip", "utf-8"},  // not UTF-8 after all: Latin 1
    };
    for (const auto& [link, charset] : cases) {
        SCOPED_TRACE(charset);
        tables.found.clear();
        context.charset = charset;
        EXPECT_EQ(Normalize(link), "http://h.test/dir/caf%C3%A9.zip");
    }
}

TEST_F(NormalizeLinkTest, FollowsPagesInsideTheStartDirectoryOnly) {
    Normalize("sub/page.html");
    Normalize("other.php");
    Normalize("plain");
    Normalize("Mixed.HTML");
    Normalize("/elsewhere/page.html");
    Normalize("../page.html");
    Normalize("pic.gif");
    Normalize("ftp://h.test/dir/listing/");
    Normalize("https://h.test/dir/secure.html");
    Normalize("http://H.TEST/DIR/upper.html");
    Normalize("frame.html", FollowLevel::kCurrent);
    Normalize("image.html", FollowLevel::kNone);
    const std::map<std::string, std::string> expectedNext = {
        {"http://h.test/dir/sub/page.html", context.referer},
        {"http://h.test/dir/other.php", context.referer},
        {"http://h.test/dir/plain", context.referer},
        {"http://h.test/dir/Mixed.HTML", context.referer},
        {"https://h.test/dir/secure.html", context.referer},
        {"http://H.TEST/DIR/upper.html", context.referer},
    };
    EXPECT_EQ(tables.next, expectedNext);
    EXPECT_EQ(
        tables.current,
        (std::map<std::string, std::string>{{"http://h.test/dir/frame.html", context.referer}}));
}

TEST_F(NormalizeLinkTest, PageExtensionsKeepTheirCaseWithoutAnExtensionList) {
    rules.extensions.reset();
    Normalize("Mixed.HTML");
    Normalize("lower.html");
    EXPECT_EQ(tables.next.count("http://h.test/dir/Mixed.HTML"), 0u);
    EXPECT_EQ(tables.next.count("http://h.test/dir/lower.html"), 1u);
}

TEST_F(NormalizeLinkTest, NeverFollowsAPageTwice) {
    tables.visited["http://h.test/dir/seen.html"] = 0;
    tables.current["http://h.test/dir/queued.html"] = "r";
    Normalize("seen.html");
    Normalize("queued.html");
    Normalize("twice.html");
    Normalize("twice.html");
    EXPECT_EQ(tables.next.size(), 1u);
    EXPECT_EQ(tables.current.at("http://h.test/dir/queued.html"), "r");
}

TEST_F(NormalizeLinkTest, TheJobsLogInGoesOnlyToItsOwnOrigin) {
    rules.user = "us@r";
    rules.password = "p:w";
    rules.credentialOrigin = net::ParseUrl("http://h.test/dir/");
    rules.followOtherHosts = true;
    std::vector<std::string> asked;
    rules.savedPassword = [&asked](std::string_view hostAndPort,
                                   std::string_view scheme) -> std::optional<net::Credentials> {
        asked.push_back(std::string(hostAndPort) + " " + std::string(scheme));
        if (hostAndPort == "saved.test:443") {
            return net::Credentials{"su", "sp"};
        }
        return std::nullopt;
    };
    EXPECT_EQ(Normalize("file.zip"), "http://us%40r:p%3Aw@h.test/dir/file.zip");
    EXPECT_EQ(Normalize("http://H.test/other.zip"), "http://us%40r:p%3Aw@H.test/other.zip");
    EXPECT_EQ(Normalize("https://saved.test/s.zip"), "https://su:sp@saved.test/s.zip");
    EXPECT_EQ(Normalize("http://plain.test:8080/p.zip"), "http://plain.test:8080/p.zip");
    EXPECT_EQ(Normalize("ftp://own:pw@ftp.test/o.zip"), "ftp://own:pw@ftp.test/o.zip");
    // The same host on another scheme or port is another origin.
    EXPECT_EQ(Normalize("https://h.test/dir/s.zip"), "https://h.test/dir/s.zip");
    EXPECT_EQ(Normalize("http://h.test:8080/dir/p.zip"), "http://h.test:8080/dir/p.zip");
    EXPECT_EQ(Normalize("ftp://own:pw@h.test/dir/o.zip"), "ftp://own:pw@h.test/dir/o.zip");
    EXPECT_EQ(Normalize("http://h.test:80/dir/port.zip"),
              "http://us%40r:p%3Aw@h.test:80/dir/port.zip");
    EXPECT_EQ(asked, (std::vector<std::string>{"saved.test:443 https", "plain.test:8080 http",
                                               "ftp.test:21 ftp", "h.test:443 https",
                                               "h.test:8080 http", "h.test:21 ftp"}));
    EXPECT_TRUE(tables.next.empty());
}

TEST_F(NormalizeLinkTest, AStartPageRedirectedToAnotherHostGetsNoLogIn) {
    rules.user = "user";
    rules.password = "secret";
    rules.credentialOrigin = net::ParseUrl("http://h.test/dir/");
    context.base = *net::ParseUrl("http://moved.test/dir/");
    context.startDirectory = context.base;
    EXPECT_EQ(Normalize("file.zip"), "http://moved.test/dir/file.zip");
}

TEST_F(NormalizeLinkTest, TablesStayWithinTheirLimit) {
    tables.limit = 3;
    for (const char* page : {"p1.html", "p2.html", "p3.html", "p4.html"}) {
        Normalize(page);
    }
    EXPECT_EQ(tables.next.size(), 3u);
    EXPECT_EQ(tables.pagesNotFollowed, 1u);

    for (const char* file : {"a.zip", "b.zip", "c.zip", "d.zip"}) {
        EXPECT_TRUE(Normalize(file));
    }
    EXPECT_EQ(tables.found.size(), 3u);
    EXPECT_EQ(tables.resultsForgotten, 1u);
    EXPECT_FALSE(Normalize("d.zip"));  // the newest are remembered
    EXPECT_TRUE(Normalize("a.zip"));   // the oldest was forgotten and counts as new
}

TEST(ExtractLinksTest, ReportsWantedLinksInPageOrderAndQueuesPages) {
    const std::string page = R"(<html><body>
        <a href="b.zip">b</a> <a href='c.zip'>c</a> <a href=a.zip>a</a>
        <!-- <a href="hidden.zip"> -->
        <img src="pic.jpg"> <a href="next.html">n</a> <frame src="inner.html">
        <a href="b.zip">again</a>
        </body></html>)";
    LinkRules rules;
    rules.extensions = std::vector<std::string>{"zip", "jpg"};
    rules.followImages = true;
    PageContext context;
    context.base = *net::ParseUrl("http://h.test/d/");
    context.startDirectory = context.base;
    context.referer = "http://h.test/d/";
    CrawlTables tables;
    EXPECT_EQ(ExtractLinks(page, rules, context, tables),
              (std::vector<std::string>{"http://h.test/d/b.zip", "http://h.test/d/a.zip",
                                        "http://h.test/d/pic.jpg"}));
    EXPECT_EQ(tables.next.size(), 1u);
    EXPECT_TRUE(tables.next.contains("http://h.test/d/next.html"));
    EXPECT_TRUE(tables.current.contains("http://h.test/d/inner.html"));
}

TEST(PageHelpersTest, DirectoryOf) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h.test/dir/page.html?x=1/2", "http://h.test/dir/"},
        {"http://h.test/dir/", "http://h.test/dir/"},
        {"http://h.test", "http://h.test/"},
        {"http://u:p@h.test:81/a/b", "http://h.test:81/a/"},
    };
    for (const auto& [url, directory] : cases) {
        SCOPED_TRACE(url);
        const net::ConnectionUrl result = DirectoryOf(*net::ParseUrl(url));
        EXPECT_EQ(result.WithoutUserInfo(), directory);
        EXPECT_FALSE(result.hasUserInfo);
    }
}

TEST(PageHelpersTest, CharsetAndExtension) {
    EXPECT_EQ(CharsetOfContentType("text/html; charset=UTF-8"), "UTF-8");
    EXPECT_EQ(CharsetOfContentType("text/html; Charset=\"koi8-r\"; x=y"), "koi8-r");
    EXPECT_EQ(CharsetOfContentType("text/html;charset=latin1 ;"), "latin1");
    EXPECT_EQ(CharsetOfContentType("text/html; charset="), std::nullopt);
    EXPECT_EQ(CharsetOfContentType("text/html"), std::nullopt);

    EXPECT_EQ(PathExtension("/a/b.tar.gz"), "gz");
    EXPECT_EQ(PathExtension("/a.b/c"), "");
    EXPECT_EQ(PathExtension("/a/b.zip?x=y.html"), "zip");
    EXPECT_EQ(PathExtension("/dir/"), "");

    EXPECT_EQ(ConvertToUTF8("\xA4", "ISO-8859-15"), "\xE2\x82\xAC");
    EXPECT_EQ(ConvertToUTF8("\xA4", "no such charset at all"), "\xC2\xA4");
    EXPECT_EQ(ConvertToUTF8(std::string(50, 'a'), std::string(100, 'x')), std::string(50, 'a'));
}

}  // namespace
}  // namespace zl
