/*
 * Checks how the text of a version file becomes an update decision, and where the address of that
 * file comes from. The decision needs only the text and a flag for automatic checks, so no network
 * is involved. The address test works on the process environment and the preferences and clears
 * both again.
 */
#include "core/update_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/prefs/preferences.h"

namespace zl {
namespace {

TEST(UpdateCheck, TheVersionFileDecidesAsTheTableSays) {
    struct Case {
        const char* what;
        std::string file;
        bool automatic;
        UpdateOutcome outcome;
        std::string text;
    };
    // Seven characters over the 63 that are kept.
    const std::string longText(70, 'v');
    // The installed build is 3011. An equal number gives kLatest when the user asked and kNothing
    // when the check was automatic. Leading digits count, so "4000b2" is newer, while "new" has
    // none and is not. A number too large to hold must still come out newer instead of wrapping
    // round. Tags have to match in case.
    const Case cases[] = {
        {"same build, asked", "<TextVersion>3.0.11</TextVersion><NumVersion>3011</NumVersion>",
         false, UpdateOutcome::kLatest, "3.0.11"},
        {"same build, automatic", "<TextVersion>3.0.11</TextVersion><NumVersion>3011</NumVersion>",
         true, UpdateOutcome::kNothing, "3.0.11"},
        {"newer build", "x<NumVersion>3012</NumVersion>\n<TextVersion>3.0.12</TextVersion>", true,
         UpdateOutcome::kNewer, "3.0.12"},
        {"older build, asked", "<TextVersion>3.0</TextVersion><NumVersion>2999</NumVersion>", false,
         UpdateOutcome::kLatest, "3.0"},
        {"number end tag missing", "<TextVersion>3.0.12</TextVersion><NumVersion>3012", true,
         UpdateOutcome::kCorrupt, ""},
        {"text tags missing", "<NumVersion>3012</NumVersion>", false, UpdateOutcome::kCorrupt, ""},
        {"tags in another case", "<textversion>3</textversion><numversion>4000</numversion>", false,
         UpdateOutcome::kCorrupt, ""},
        {"not a number", "<TextVersion>soon</TextVersion><NumVersion>new</NumVersion>", false,
         UpdateOutcome::kLatest, "soon"},
        {"digits then more", "<TextVersion>4</TextVersion><NumVersion>4000b2</NumVersion>", false,
         UpdateOutcome::kNewer, "4"},
        {"long version text",
         "<TextVersion>" + longText + "</TextVersion><NumVersion>9999</NumVersion>", false,
         UpdateOutcome::kNewer, std::string(63, 'v')},
        {"huge number",
         "<TextVersion>9</TextVersion><NumVersion>99999999999999999999999</NumVersion>", true,
         UpdateOutcome::kNewer, "9"},
    };
    for (const Case& c : cases) {
        const UpdateDecision decision = DecideUpdate(c.file, c.automatic);
        EXPECT_EQ(decision.outcome, c.outcome) << c.what;
        // A corrupt file promises no version text, so the column is not compared for those rows.
        if (c.outcome != UpdateOutcome::kCorrupt) {
            EXPECT_EQ(decision.versionText, c.text) << c.what;
        }
    }
}

TEST(UpdateCheck, TheHostIsASetting) {
    ::setenv(kUpdateHostVariable, "127.0.0.1:9", 1);
    EXPECT_EQ(VersionFileURL(), "http://127.0.0.1:9/files/zl2latest.txt?junk");
    // Set while the variable still exists, which shows that the stored preference wins over it.
    Preferences().Set("update host", Value::String("updates.test:8080"));
    EXPECT_EQ(VersionFileURL(), "http://updates.test:8080/files/zl2latest.txt?junk");
    // Both sources have to be gone before the built-in host can appear, and later tests must not
    // inherit either.
    Preferences().Set("update host", Value());
    ::unsetenv(kUpdateHostVariable);
    EXPECT_EQ(VersionFileURL(), "http://zephlow.example.org/files/zl2latest.txt?junk");
}

}  // namespace
}  // namespace zl
