/*
 * Checks how texts are formatted and how they are translated. FormatString is tried on tables of
 * formats and arguments, including ones that do not fit together. The string table is loaded from
 * files written into the sandbox, directly or by the user's language, and LocalizedString is read
 * before and after. That table outlives a test, so each test that loads one clears it.
 */
#include "platform/gui/localized_strings.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>

#include "platform/gui/resources.h"
#include "tests/support/sandbox.h"

namespace zl::gui {
namespace {

TEST(FormatString, DirectivesTakeTheirArgumentsInOrder) {
    struct Case {
        const char* format;
        std::vector<FormatArg> args;
        const char* expected;
    };
    // 2.25 and 12.25 lie exactly between two results and go to the even digit, 2.2 and 12.2. A
    // directive without an argument or of an unknown kind prints nothing. Numbered arguments count
    // from 1, so with one argument both %3$@ and %0$@ are empty.
    const Case cases[] = {
        {"No directives at all", {}, "No directives at all"},
        {"%ld items", {std::int64_t{7}}, "7 items"},
        {"%.1f MB", {2.25}, "2.2 MB"},
        {"%lld:%.2lld", {std::int64_t{3}, std::int64_t{5}}, "3:05"},
        {"The download of \r%@\rfailed", {std::string("a.zip")}, "The download of \ra.zip\rfailed"},
        {"%d%%", {std::int64_t{50}}, "50%"},
        {"%u", {std::uint64_t{4000000000u}}, "4000000000"},
        {"%s and %@", {std::string("x")}, "x and "},
        {"trailing %", {}, "trailing %"},
        {"%k unknown", {std::int64_t{1}}, " unknown"},
        {"%2$@ from %1$@", {std::string("a"), std::string("b")}, "b from a"},
        {"%2$.1f%% of %1$d", {std::int64_t{9}, 12.25}, "12.2% of 9"},
        {"%3$@ %0$@", {std::string("a")}, " "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatString(c.format, c.args), c.expected) << c.format;
    }
}

TEST(FormatString, OutsideTextIsNeverAFormat) {
    // Directives inside an argument are printed as they are.
    EXPECT_EQ(FormatString("%@", {std::string("%s%n%d")}), "%s%n%d");
    // A wrong kind of argument prints a number, never reads anything else.
    EXPECT_EQ(FormatString("%d", {std::string("text")}), "0");
    // Only the last character is checked: however far the huge width is honoured, the text after
    // the directive must survive.
    EXPECT_EQ(FormatString("%999999d|", {std::int64_t{1}}).back(), '|');
}

TEST(LocalizedString, TheEnglishTextIsKeyAndDefault) {
    EXPECT_EQ(LocalizedString("Name"), "Name");
    auto file = test::SandboxRoot() / "Localizable.strings";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is loaded.
    std::ofstream(file)
        << "/* comment */\n\"Name\" = \"Nom\";\n\"%ld items\" = \"%ld \\\"obj\\\"\";\n";
    ASSERT_TRUE(LoadStringTable(file));
    EXPECT_EQ(LocalizedString("Name"), "Nom");
    EXPECT_EQ(LocalizedString("%ld items"), "%ld \"obj\"");
    EXPECT_EQ(LocalizedString("Status"), "Status");
    EXPECT_FALSE(LoadStringTable(test::SandboxRoot() / "missing.strings"));
    // A load that fails leaves the table loaded before in place.
    EXPECT_EQ(LocalizedString("Name"), "Nom");
    ClearStringTable();
}

TEST(LocalizedString, TheUsersLanguagePicksItsTable) {
    const auto folder = test::SandboxRoot() / "resources";
    std::filesystem::create_directories(folder / "strings");
    std::ofstream(folder / "strings/fr.strings") << "\"Name\" = \"Nom\";\n";
    SetResourcesFolder(folder);
    ::setenv("LANG", "fr_CA.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    // LC_ALL and LC_MESSAGES take precedence over LANG and are therefore unset. fr_CA.UTF-8 comes
    // down to fr, which finds fr.strings.
    EXPECT_TRUE(LoadStringTableForUserLanguage());
    EXPECT_EQ(LocalizedString("Name"), "Nom");
    ClearStringTable();
    // No table exists for de, and the other values name no language; each must report failure and
    // leave the English texts.
    for (const char* language : {"de_DE.UTF-8", "C", "../../etc/x", ""}) {
        ::setenv("LANG", language, 1);
        EXPECT_FALSE(LoadStringTableForUserLanguage()) << language;
    }
    EXPECT_EQ(LocalizedString("Name"), "Name");
}

}  // namespace
}  // namespace zl::gui
