/*
 * Checks the URL and string helpers against literal pairs of input and expected output. The tests
 * hold no shared state and can run in any order. URL cases go through a parsing helper that
 * reports bad input and carries on, while the pattern cases compare whole lists, so the order of
 * the results is checked too. Loops print the failing input, which tells the table rows apart.
 */
#include "core/string_url_helpers.h"

#include <gtest/gtest.h>

#include "platform/files/file_names.h"

namespace zl {
namespace {

using Strings = std::vector<std::string>;

// A text that does not parse is recorded as a failure, yet a Url still comes back so that the
// remaining checks run. The fallback is dereferenced without a test, so "x" has to parse.
Url MustParse(std::string_view text) {
    auto url = Url::Parse(text);
    EXPECT_TRUE(url) << text;
    return url ? *url : *Url::Parse("x");
}

TEST(CopyFileNameForURL, TableOfTheNamesDownloadsGet) {
    // Escapes are decoded before the name is cleaned: %2F becomes a slash and is then removed, so
    // an encoded climb to a parent folder ends as "etcpasswd". When nothing usable is left the
    // name is "index". Only the ftp rows with a trailing slash gain " (Folder)".
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/a%20b.zip", "a b.zip"},
        {"http://h/", "index"},
        {"http://h", "index"},
        {"ftp://h/pub/dir/", "dir (Folder)"},
        {"FTP://h/", "index (Folder)"},
        {"http://h/dir/", "dir"},
        {"http://h/.hidden", "hidden"},
        {"http://h/..twice", "twice"},
        {"http://h/a%3Ab%0D%0Ac.txt", "abc.txt"},
        {"http://h/%2E%2E", "index"},
        {"http://h/..%2F..%2Fetc%2Fpasswd", "etcpasswd"},
        {"http://h/..%2F..%2F..%2Fx", "x"},
        {"http://h/caf%C3%A9.txt", "caf\u00E9.txt"},
        {"http://h/caf%E9.txt", "caf\u00E9.txt"},  // not UTF-8: read as Latin-1
        {"http://h/file.zip?x=1", "file.zip"},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(CopyFileNameForURL(MustParse(url)), name) << url;
    }
    // An overlong name is cut to the limit, not refused.
    const std::string longName(400, 'n');
    EXPECT_EQ(CopyFileNameForURL(MustParse("http://h/" + longName)).size(), kMaxSanitizedNameBytes);
}

TEST(CopyURLWithoutUserInfo, DropsUserAndPassword) {
    EXPECT_EQ(CopyURLWithoutUserInfo(MustParse("http://u:p@h/x")), "http://h/x");
    EXPECT_EQ(CopyURLWithoutUserInfo(MustParse("ftp://u@h:21/")), "ftp://h:21/");
    // An @ after the host's slash belongs to the path, so nothing is removed.
    EXPECT_EQ(CopyURLWithoutUserInfo(MustParse("http://h/x@y")), "http://h/x@y");
}

TEST(CopyURLWithCredentials, InsertsOrReplacesEscapedCredentials) {
    EXPECT_EQ(CopyURLWithCredentials("http://h/x", "user", "pw"), "http://user:pw@h/x");
    EXPECT_EQ(CopyURLWithCredentials("http://old:o@h/x", "new", "n"), "http://new:n@h/x");
    // Left raw, @, : or / inside the credentials would move the point where the host begins.
    EXPECT_EQ(CopyURLWithCredentials("ftp://h/", "a@b", "c:d/e"), "ftp://a%40b:c%3Ad%2Fe@h/");
    // An empty password still writes its colon, whereas a missing user on the next line drops the
    // password as well.
    EXPECT_EQ(CopyURLWithCredentials("http://h/", "u", ""), "http://u:@h/");
    EXPECT_EQ(CopyURLWithCredentials("http://h/", std::nullopt, "ignored"), "http://h/");
    // A password that looks like an escape is kept as it is.
    EXPECT_EQ(CopyURLWithCredentials("http://h/", "u", "%41"), "http://u:%2541@h/");
    EXPECT_EQ(CopyURLWithCredentials("not a url", "u", "p"), std::nullopt);
}

TEST(CopyPercentEscaped, EscapesOnceAndKeepsEarlierEscapes) {
    EXPECT_EQ(CopyPercentEscaped("a b%41"), "a%20b%41");
    EXPECT_EQ(CopyPercentEscaped("a%20b"), "a%20b");
    EXPECT_EQ(CopyPercentEscaped("100%"), "100%25");
    // The first % has no two hex digits after it and becomes %25; the second starts a valid escape
    // and stays.
    EXPECT_EQ(CopyPercentEscaped("%%41"), "%25%41");
    EXPECT_EQ(CopyPercentEscaped("%%41", "%"), "%41");
    EXPECT_EQ(CopyPercentEscaped("http://h/p?q=1&r=#f"), "http://h/p?q=1&r=%23f");
    EXPECT_EQ(CopyPercentEscaped("x{1-2}[a]\u00E9"), "x%7B1-2%7D%5Ba%5D%C3%A9");
    // The second argument exempts the braces here; the third, on the next line, adds @ to what
    // gets escaped.
    EXPECT_EQ(CopyPercentEscaped("x{1,2}", "{}"), "x{1,2}");
    EXPECT_EQ(CopyPercentEscaped("a@b", {}, "@"), "a%40b");
    // The steps are %252541, %2541, %41.
    EXPECT_EQ(CopyPercentEscaped("%252541"), "%41");  // repeated until none is left
}

TEST(StringHelpers, SmallParsers) {
    EXPECT_EQ(SplitCString("a,,b", ','), (std::vector<std::string_view>{"a", "", "b"}));
    // Empty input gives one empty field, not an empty list.
    EXPECT_EQ(SplitCString("", ',').size(), 1u);
    EXPECT_EQ(SplitCString("1,2,3,4,5,6,7,8,9,10,11", ',').size(), 11u);

    // The parts weigh a million, a thousand and one: 2000000 + 1000 + 5. A fourth part or a suffix
    // such as b2 adds nothing.
    EXPECT_EQ(GetBundleVersion("2.1.5"), 2001005u);
    EXPECT_EQ(GetBundleVersion("3"), 3000000u);
    EXPECT_EQ(GetBundleVersion("3.0.1b2"), 3000001u);
    EXPECT_EQ(GetBundleVersion("1.2.3.4"), 1002003u);
    EXPECT_EQ(GetBundleVersion(""), 0u);

    EXPECT_EQ(ParseSInt64("  -42abc"), -42);
    EXPECT_EQ(ParseSInt64("+9000000000"), 9000000000);
    EXPECT_EQ(ParseSInt64("x1"), 0);
    // After 31 leading spaces the digit no longer counts.
    EXPECT_EQ(ParseSInt64(std::string(31, ' ') + "1"), 0);

    EXPECT_TRUE(MatchesPrefix("abc", ""));
    EXPECT_TRUE(MatchesPrefix("abc", "ab"));
    EXPECT_FALSE(MatchesPrefix("abc", "AB"));
    EXPECT_FALSE(MatchesPrefix("a", "ab"));

    EXPECT_EQ(EscapeURLBrackets("a{b}[c]"), "a%7Bb%7D%5Bc%5D");
    EXPECT_EQ(CopyTruncatedUniChars(std::string(300, 'x')).size(), 255u);
    // The accented letter takes two bytes, so a cut at byte 2 would split it; the whole letter
    // goes instead.
    EXPECT_EQ(CopyTruncatedString("h\u00E9", 2), "h");
}

TEST(ExpandURLPatterns, TableOfPatterns) {
    auto numbered = [](const char* prefix, int from, int to, int width, const char* suffix) {
        Strings out;
        for (int n = from; n <= to; ++n) {
            char text[16];
            // The star takes width first, then n is printed: width 2 turns 1 into "01" and leaves
            // 12 alone.
            std::snprintf(text, sizeof text, "%0*d", width, n);
            out.push_back(prefix + std::string(text) + suffix);
        }
        return out;
    };
    Strings letters;
    // Steps through character codes, so the six signs between Z and a are included: 65 to 99 gives
    // 35 strings.
    for (char c = 'A'; c <= 'c'; ++c) {
        letters.push_back(std::string("x") + c);
    }
    // A range must rise, so 5-5 and 9-1 stay literal text. The first number sets the padding, and
    // letters beside a range inside the brackets vanish. Brackets vary faster than braces, while
    // among braces the last one varies fastest.
    const std::pair<std::string, Strings> cases[] = {
        {"img[01-12].jpg", numbered("img", 1, 12, 2, ".jpg")},
        {"img[1-12].jpg", numbered("img", 1, 12, 1, ".jpg")},
        {"img[5-5].jpg", {"img[5-5].jpg"}},
        {"img[9-1].jpg", {"img[9-1].jpg"}},
        {"img[-5].jpg", {"img[-5].jpg"}},
        {"x[a-e]", {"xa", "xb", "xc", "xd", "xe"}},
        {"x[e-a]", {"x[e-a]"}},
        {"x[A-c]", letters},
        {"p{a,b}q{1,2}", {"paq1", "paq2", "pbq1", "pbq2"}},
        {"p{a,}q", {"paq", "pq"}},
        {"p{a,b", {"p{a,b"}},
        {"p{a,b[1-2]", {"p{a,b[1-2]"}},
        {"x[ab1-3cd]y", {"x1y", "x2y", "x3y"}},
        {"p{x}q", {"pxq"}},
        {"img[abc].jpg", {"img[abc].jpg"}},
        {"f[1-2]/{a,b}", {"f1/a", "f2/a", "f1/b", "f2/b"}},
        {"plain", {"plain"}},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(ExpandURLPatterns({pattern}), expected) << pattern;
    }
    EXPECT_EQ(ExpandURLPatterns({"a{1,2}", "b"}), (Strings{"a1", "a2", "b"}));
}

TEST(ExpandURLPatterns, RefusesExpansionsPastTheCap) {
    EXPECT_EQ(ExpandURLPatterns({"x[1-9223372036854775807]"}), std::nullopt);
    EXPECT_EQ(ExpandURLPatterns({"x[0-99999999999999999999999]"}), std::nullopt);
    EXPECT_EQ(ExpandURLPatterns({"[1-100][1-100][1-100]"}), std::nullopt);
    // The cap is inclusive: 10 results pass and 11 do not. It covers the whole list of patterns,
    // so 5 + 6 fails two lines below.
    EXPECT_EQ(ExpandURLPatterns({"x[1-10]"}, 10)->size(), 10u);
    EXPECT_EQ(ExpandURLPatterns({"x[1-11]"}, 10), std::nullopt);
    EXPECT_EQ(ExpandURLPatterns({"x[1-5]", "y[1-6]"}, 10), std::nullopt);
    // The top of the number range still ends the loop.
    EXPECT_EQ(ExpandURLPatterns({"x[9223372036854775806-9223372036854775807]"}),
              (Strings{"x9223372036854775806", "x9223372036854775807"}));
}

}  // namespace
}  // namespace zl
