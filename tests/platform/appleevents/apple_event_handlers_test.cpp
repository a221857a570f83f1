/*
 * Takes the shared handler table through install, replace, lookup and remove, checking the result
 * code along the way; each step builds on the state the one before it left.
 */
#include "platform/appleevents/apple_event_handlers.h"

#include <gtest/gtest.h>

#include <vector>

namespace zl {
namespace {

TEST(AppleEventHandlerTable, InstallRemoveAndList) {
    auto& table = AppleEventHandlerTable::Application();
    const AppleEventKey quit{FourCC("aevt"), FourCC("quit")};
    const AppleEventKey addUrl{FourCC("ZeES"), FourCC("AUrl")};
    const AppleEventKey info{FourCC("ZeES"), FourCC("Info")};
    auto handler = [](const AppleEvent&, AppleEvent&, std::intptr_t) { return noErr; };
    for (const auto& key : {quit, addUrl, info}) {
        ASSERT_EQ(table.Install(key, handler, 0), noErr);
    }
    ASSERT_EQ(table.Install(info, handler, 5), noErr);  // replaces
    ASSERT_TRUE(table.Find(info));
    EXPECT_EQ(table.Find(info)->refcon, 5);
    EXPECT_EQ(table.Remove(addUrl), noErr);
    EXPECT_EQ(table.Remove(addUrl), errAEHandlerNotFound);
    EXPECT_FALSE(table.Find(addUrl));
    // The comparison is exact, so the table must hold nothing else, and replacing info must
    // neither list it twice nor move it before quit.
    EXPECT_EQ(table.InstalledKeys(), (std::vector<AppleEventKey>{quit, info}));
    EXPECT_EQ(table.Install(addUrl, nullptr, 0), paramErr);
}

}  // namespace
}  // namespace zl
