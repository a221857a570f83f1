/*
 * Checks the built-in default settings: that the tables do not overlap, that their values can be
 * read on a fresh start, and which of them the preferences window gets as initial values.
 */
#include "core/factory_defaults.h"

#include <gtest/gtest.h>
#include <set>

#include "core/cocoa_bridge.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/user_defaults.h"

namespace zl {
namespace {

TEST(FactoryDefaults, NoKeyIsInTwoTables) {
    std::set<std::string> seen;
    std::size_t total = 0;
    for (PaneDefaults table : PaneDefaultsInRegistrationOrder()) {
        for (const auto& [key, value] : table()) {
            // `insert` reports false for a key already seen, and the message then names that key.
            EXPECT_TRUE(seen.insert(key).second) << key;
            ++total;
        }
    }
    // A new table has to be counted here too.
    EXPECT_EQ(PaneDefaultsInRegistrationOrder().size(), 15u);
    EXPECT_EQ(seen.size(), total);
}

TEST(FactoryDefaults, AFreshUserSeesThemThroughTheUserDefaultsOnly) {
    CocoaStartup();
    EXPECT_EQ(GetDefaultsInteger("Share port"), 2550);
    EXPECT_EQ(UserDefaults::Standard().String("playlist name"), "ZL3 downloads");
    EXPECT_EQ(UserDefaults::Standard().String("lastExtension"),
              ".jpg;.gif;.png;.pdf;.mov;.mpg;.mpeg;.avi");
    EXPECT_TRUE(GetDefaultsBool("addFilesUseExtensions"));
    EXPECT_EQ(GetDefaultsInteger("post download action"), 2);
    EXPECT_EQ(GetDefaultsInteger("user agent type"), 1);
    // Writes out pending preferences first, so that the copy below shows what is really stored.
    // The defaults are readable above but absent there, so they are only fallbacks and never look
    // like the user's own choices.
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    const Dictionary stored = Preferences().CopyAll();
    EXPECT_FALSE(stored.contains("Share port"));
    EXPECT_FALSE(stored.contains("playlist name"));
}

TEST(FactoryDefaults, TheWindowsInitialValuesLeaveOutTheBrowserPane) {
    const Dictionary initial = PreferencesWindowInitialValues();
    EXPECT_FALSE(initial.contains("special cased domains"));
    EXPECT_FALSE(initial.contains("plugin deactivated"));
    EXPECT_TRUE(initial.contains("Share port"));
    EXPECT_TRUE(initial.contains("systemplug"));
    EXPECT_EQ(initial.at("last enabled extensions").AsArray()->size(), 11u);
}

}  // namespace
}  // namespace zl
