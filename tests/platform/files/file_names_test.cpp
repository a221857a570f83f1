/*
 * Pins down how names from outside become file names, display text and paths. One sanitizer yields
 * a name fit for a single path component, the other keeps readable text and drops control
 * characters. The remaining tests cover byte limits that must not split a character, and the
 * joining of a folder with one checked component.
 */
#include "platform/files/file_names.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zl {
namespace {

TEST(SanitizeFileName, TableOfOutsideNames) {
    // Separators and control characters are removed and leading dots stripped, so
    // "../../etc/passwd" ends as "etcpasswd"; a name with nothing left becomes "index". Some
    // literals are split because a hex escape would swallow a following letter such as "c" or "b".
    // The explicit length of 8 keeps the NUL inside the string.
    const struct {
        std::string raw;
        std::string expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {".hidden", "hidden"},
        {"..x", "x"},
        {"../../../x", "x"},
        {".a.b", "a.b"},
        {"", "index"},
        {".", "index"},
        {"..", "index"},
        {"...", "index"},
        {"a/b:c", "abc"},
        {"../../etc/passwd", "etcpasswd"},
        {"line\r\nbreak\tand\x01"
         "ctl",
         "linebreakandctl"},
        {std::string("nul\0byte", 8), "nulbyte"},
        {"rtl\u202Egpj.exe", "rtlgpj.exe"},  // a format character that hides the extension
        {"bad\xFF"
         "byte",
         "bad\uFFFD"
         "byte"},
        {"caf\u00E9 \u65E5\u672C.txt", "caf\u00E9 \u65E5\u672C.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SanitizeFileName(c.raw), c.expected) << "raw: " << c.raw;
    }
}

TEST(SanitizeDisplayText, KeepsWhatIsShownAndDropsWhatDrivesTheScreen) {
    // Here slashes, colons and dots stay. An escape sequence loses just its control bytes, so
    // "[2J" remains as plain text. Direction marks are dropped, but the zero-width joiner U+200D
    // stays because the family emoji needs it.
    const struct {
        std::string raw;
        std::string expected;
    } cases[] = {
        {"Studio: Films/2024", "Studio: Films/2024"},
        {"\x1B[2J\x1B]0;title\x07Studio", "[2J]0;titleStudio"},
        {"line\r\nbreak\tand\x7F del", "linebreakand del"},
        {"c1\u0085\u009B31m", "c131m"},
        {"Caf\u00E9 \u202Efdp.exe\u202C \u2066x\u2069 \u200Fy \u061Cz", "Caf\u00E9 fdp.exe x y z"},
        {"family \U0001F468\u200D\U0001F469", "family \U0001F468\u200D\U0001F469"},
        {"bad\xFF", "bad\uFFFD"},
        {"..", ".."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SanitizeDisplayText(c.raw), c.expected) << "raw: " << c.raw;
    }
}

TEST(SanitizeFileName, LongNamesLeaveRoomForSuffixesAndKeepCharactersWhole) {
    const std::string ascii(400, 'a');
    EXPECT_EQ(SanitizeFileName(ascii), std::string(kMaxSanitizedNameBytes, 'a'));

    // "e" with a combining acute accent: three bytes per character, never split.
    std::string accented;
    // A hundred characters of three bytes make 300 bytes: one for "e" and two for U+0301.
    for (int i = 0; i < 100; ++i) {
        accented += "e\u0301";
    }
    const std::string cut = SanitizeFileName(accented);
    EXPECT_LE(cut.size(), kMaxSanitizedNameBytes);
    // The cut may fall short of the limit, but a remainder would mean that a letter was parted
    // from its accent.
    EXPECT_EQ(cut.size() % 3, 0u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "e\u0301");

    // Leading dots go before the cut, so they never crowd out the name.
    EXPECT_EQ(SanitizeFileName(std::string(300, '.') + "x"), "x");
}

TEST(TruncateAtCharacterBoundary, CutsBeforeAWholeCluster) {
    const std::string flag = "\U0001F1EB\U0001F1F7";  // one character of 8 bytes
    // The flag needs bytes 3 to 10, so a limit of 9 drops it whole and a limit of 10 keeps it.
    EXPECT_EQ(TruncateAtCharacterBoundary("ab" + flag, 9), "ab");
    EXPECT_EQ(TruncateAtCharacterBoundary("ab" + flag, 10), "ab" + flag);
    // A limit inside a character's bytes keeps everything before that character.
    EXPECT_EQ(TruncateAtCharacterBoundary("ab\xC3\xA9", 3), "ab");
    // A single cluster longer than the limit falls back to code points.
    EXPECT_EQ(TruncateAtCharacterBoundary(flag, 5), "\U0001F1EB");
}

TEST(ChildPath, AcceptsOnlyOneSafeComponent) {
    EXPECT_EQ(ChildPath("/f", "a.zip"), std::filesystem::path("/f/a.zip"));
    // The string with a NUL inside must be refused because C file calls would stop reading at the
    // NUL and act on "a". The 256-byte name is one byte over the longest accepted, as the 255-byte
    // case below shows.
    for (const std::string& bad : std::vector<std::string>{
             "", ".", "..", "a/b", "/abs", std::string("a\0b", 3), std::string(256, 'x')}) {
        EXPECT_FALSE(ChildPath("/f", bad).has_value()) << bad;
    }
    EXPECT_TRUE(ChildPath("/f", std::string(255, 'x')).has_value());
}

}  // namespace
}  // namespace zl
