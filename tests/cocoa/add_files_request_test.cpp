/*
 * Checks how the add-files input is turned into data: a typed start address becomes either a
 * StartAddress or an alert text, a recent list takes a new entry at its front, and extension text
 * is cleaned and then split. The functions share no state, so the rows of each table are
 * independent. Cleaning has to come before splitting, because the splitter is only fed cleaned
 * text here.
 */
#include "cocoa/add_files_request.h"

#include <gtest/gtest.h>

namespace zl {
namespace {

TEST(AddFilesRequestTest, TheStartAddressIsCleanedAndChecked) {
    struct Case {
        const char* typed;
        const char* url;  // empty: refused with `alert`
        const char* remembered;
        const char* alert;
    };
    const Case cases[] = {
        {" http://h.test/a b/\r\n page.html\t", "http://h.test/ab/page.html",
         "http://h.test/ab/page.html", ""},
        {"http://h.test/\u00e9t\u00e9.html", "http://h.test/%C3%A9t%C3%A9.html",
         "http://h.test/%C3%A9t%C3%A9.html", ""},
        {"ftp://h.test/pub", "ftp://h.test/pub/", "ftp://h.test/pub", ""},
        {"ftp://h.test/pub/", "ftp://h.test/pub/", "ftp://h.test/pub/", ""},
        {"https://h.test", "https://h.test", "https://h.test", ""},
        {"", "", "", "Invalid URL. Please check the syntax"},
        {"gopher://h.test/", "", "", "URLs must start with http://, https:// or ftp://"},
        {"HTTP://h.test/", "", "", "URLs must start with http://, https:// or ftp://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto parsed = ParseStartAddress(c.typed);
        if (*c.url) {
            // The ASSERT has to precede std::get, which throws when the variant holds the other
            // alternative.
            ASSERT_TRUE(std::holds_alternative<StartAddress>(parsed));
            EXPECT_EQ(std::get<StartAddress>(parsed).url.Text(), c.url);
            EXPECT_EQ(std::get<StartAddress>(parsed).typed, c.remembered);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), c.alert);
        }
    }
}

// Both ends are included: Texts(1, 1) has one item and Texts(0, 29) has thirty.
Value Texts(int from, int to) {
    Array items;
    for (int i = from; i <= to; ++i) {
        items.push_back(Value::String("u" + std::to_string(i)));
    }
    return Value::MakeArray(std::move(items));
}

TEST(AddFilesRequestTest, RecentEntriesGoToTheFrontOnceAndThirtyAreKept) {
    // A null Value counts as an empty list.
    EXPECT_EQ(RememberRecent(Value(), "u1"), Texts(1, 1));
    // A 31st entry drops the oldest.
    Value full = RememberRecent(Texts(1, 30), "u0");
    EXPECT_EQ(full, Texts(0, 29));
    // One already there moves to the front.
    Value moved = RememberRecent(Texts(1, 5), "u3");
    EXPECT_EQ(moved,
              Value::MakeArray({Value::String("u3"), Value::String("u1"), Value::String("u2"),
                                Value::String("u4"), Value::String("u5")}));
}

TEST(AddFilesRequestTest, TheExtensionTextBecomesALowerCaseListWithoutDots) {
    struct Case {
        const char* typed;
        const char* cleaned;
        std::optional<std::vector<std::string>> list;
    };
    // Cleaning keeps the final semicolon in "zip;pdf;", yet the split yields no empty piece after
    // it. A text left empty or with one letter gives nullopt, not a list.
    const Case cases[] = {
        {".ZIP; .Pdf;", "zip;pdf;", std::vector<std::string>{"zip", "pdf"}},
        {".jpg;.gif;.png", "jpg;gif;png", std::vector<std::string>{"jpg", "gif", "png"}},
        {"\u00c9XE", "\u00e9xe", std::vector<std::string>{"\u00e9xe"}},
        {".", "", std::nullopt},
        {"a", "a", std::nullopt},
        {" . z ", "z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(CleanExtensionText(c.typed), c.cleaned);
        EXPECT_EQ(SplitExtensionList(CleanExtensionText(c.typed)), c.list);
    }
}

}  // namespace
}  // namespace zl
