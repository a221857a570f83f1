#include "queue/mirror_list.h"

#include <gtest/gtest.h>

namespace zl {
namespace {

Mirror MakeMirror(const std::string& url, const char* referer = nullptr) {
    Mirror mirror{*Url::Parse(url), {}};
    if (referer) {
        mirror.attributes.emplace("referer", Value::String(referer));
    }
    return mirror;
}

TEST(LongRange, IntersectionDescriptionAndEquality) {
    struct Case {
        LongRange a, b, expected;
    } cases[] = {
        {{0, 100}, {50, 100}, {50, 50}},
        {{0, 100}, {100, 10}, {100, 0}},  // touching ranges meet in a zero-length range
        {{0, 100}, {200, 10}, {0, 0}},
        {{10, 5}, {0, 100}, {10, 5}},
    };
    for (const Case& c : cases) {
        LongRange out{-7, -7};
        LongRangeIntersection(out, c.a, c.b);
        EXPECT_EQ(out, c.expected) << c.a.location << "+" << c.a.length;
    }
    LongRange open;
    LongRangeMake(open, 5, -1);
    EXPECT_EQ(LongRangeCopyDescription(open), "LongRange location=5 length=-1");
    EXPECT_EQ(LongRangeArray({{0, 10}}), LongRangeArray({{0, 10}}));
    EXPECT_NE(LongRangeArray({{0, 10}}), LongRangeArray({{0, 11}}));
    EXPECT_FALSE(LongRangeEqual({0, 10}, {0, 11}));
}

TEST(MirrorListText, LinesBecomeMirrorsInOrder) {
    // The middle line is an ftp URL of only 7 characters.
    auto list = CreateMirrorListFromText("http://a.example/x.zip\rftp://a\rftp://b.example/x.zip",
                                         std::string("http://ref.example/"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].url.Text(), "http://a.example/x.zip");
    EXPECT_EQ((*list)[1].url.Text(), "ftp://b.example/x.zip");
    EXPECT_EQ(*(*list)[1].Referer(), "http://ref.example/");
}

TEST(MirrorListText, ControlCharactersGoSpacesAreTrimmedOrEscaped) {
    auto list = CreateMirrorListFromText("  http://a.exa\nmple/my\tfile name.zip  ", std::nullopt);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().url.Text(), "http://a.example/myfile%20name.zip");
    EXPECT_TRUE(list->front().attributes.empty());

    EXPECT_FALSE(CreateMirrorListFromText("\r  \rshort\r", std::nullopt));
    EXPECT_FALSE(CreateMirrorListFromCString("http://a.example/\xff\xfe", std::nullopt));
    EXPECT_TRUE(CreateMirrorListFromCString("http://a.example/caf\xc3\xa9", std::nullopt));
}

TEST(MirrorListText, SchemeCheck) {
    auto list = [](const char* text) { return *CreateMirrorListFromText(text, std::nullopt); };
    EXPECT_TRUE(AllMirrorsHaveValidScheme(list("HTTP://a.example/x\rftp://b.example/x")));
    EXPECT_TRUE(AllMirrorsHaveValidScheme(list("https://a.example/x")));
    EXPECT_FALSE(AllMirrorsHaveValidScheme(list("http://a.example/x\rgopher://b.example/x")));
    EXPECT_FALSE(AllMirrorsHaveValidScheme(list("file:///tmp/x.zip")));
    EXPECT_TRUE(AllMirrorsHaveValidScheme({}));
}

TEST(MirrorListsEqual, KeepsItsPairwiseRule) {
    const MirrorList withReferer = {MakeMirror("http://a.example/x", "r")};
    const MirrorList noReferer = {MakeMirror("http://a.example/x")};
    const MirrorList pairAB = {MakeMirror("http://a.example/x", "r"),
                               MakeMirror("http://b.example/x", "r")};
    struct Case {
        const MirrorList& a;
        const MirrorList& b;
        bool equal;
    } cases[] = {
        {withReferer, withReferer, true},
        {noReferer, noReferer, false},  // no referers never compare equal
        {pairAB, pairAB, false},        // every entry against every entry
        {withReferer, pairAB, false},   // counts differ
        {withReferer, {MakeMirror("http://a.example/x", "other")}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MirrorListsEqual(c.a, c.b), c.equal);
    }
}

TEST(MirrorList, MergeFindHostsAndFolderDownloads) {
    MirrorList list = {MakeMirror("http://a.example/x"), MakeMirror("http://b.example/x", "mine")};
    MirrorList learned = {MakeMirror("http://b.example/x", "theirs"),
                          MakeMirror("http://a.example/x")};
    learned[0].attributes.emplace("ETag", Value::String("\"e1\""));
    learned[1].attributes.emplace("NoDate", Value::Boolean(true));
    MergeMirrorAttributes(list, learned);
    EXPECT_EQ(*FindBoolean(list[0].attributes, "NoDate"), true);
    EXPECT_EQ(*FindString(list[1].attributes, "ETag"), "\"e1\"");
    EXPECT_EQ(*list[1].Referer(), "mine");  // a key both have keeps the first list's value

    RemoveKeyFromMirrors(list, "NoDate");
    EXPECT_FALSE(FindBoolean(list[0].attributes, "NoDate"));
    EXPECT_EQ(FindMirrorWithURL(list, *Url::Parse("http://b.example/x")), &list[1]);
    EXPECT_EQ(FindMirrorWithURL(list, *Url::Parse("http://c.example/x")), nullptr);

    std::vector<std::string> hosts;
    CollectMirrorHostNames({MakeMirror("http://a.example/1"), MakeMirror("ftp://a.example/2")},
                           hosts);
    EXPECT_EQ(hosts, (std::vector<std::string>{"a.example", "a.example"}));

    EXPECT_TRUE(IsFTPDirectoryDownload({MakeMirror("FTP://a.example/pub/")}));
    EXPECT_FALSE(IsFTPDirectoryDownload({MakeMirror("ftp://a.example/pub")}));
    EXPECT_FALSE(IsFTPDirectoryDownload({MakeMirror("http://a.example/pub/")}));
}

TEST(MirrorList, CopiesAreIndependentAndCarryCredentials) {
    const MirrorList original = {MakeMirror("http://a.example/x", "r")};
    MirrorList copy = CopyMirrorList(original, false, std::nullopt, "");
    copy[0].attributes.emplace("fatalError", Value::Boolean(true));
    EXPECT_EQ(original[0].attributes.size(), 1u);

    const MirrorList withUser = CopyMirrorList(original, true, std::string("al ice"), "p@ss");
    EXPECT_EQ(withUser[0].url.Text(), "http://al%20ice:p%40ss@a.example/x");
}

TEST(MirrorList, SavedFormRoundTripsAndDropsBadEntries) {
    MirrorList list = {MakeMirror("http://a.example/x", "r")};
    list[0].attributes.emplace("validated", Value::Boolean(true));
    Array saved = CopyMirrorListForSaving(list);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(*FindString(*saved[0].AsDictionary(), "url"), "http://a.example/x");
    saved.push_back(Value::String("not a dictionary"));
    saved.push_back(Value::MakeDictionary({{"url", Value::String("no url at all")}}));
    saved.push_back(Value::MakeDictionary({{"referer", Value::String("r")}}));
    EXPECT_EQ(CopyMirrorListFromSaved(saved), list);
}

}  // namespace
}  // namespace zl
