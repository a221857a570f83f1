/*
 * Checks the small text rules behind the sending and connecting windows: which address a typed
 * host leads to, what counts as blank, and how recent hosts are kept.
 */
#include "cocoa/sending_rules.h"

#include <gtest/gtest.h>

#include "platform/prefs/user_defaults.h"

namespace zl {
namespace {

TEST(SendingRulesTest, ATypedHostSendsToTheSharingPortPlusOne) {
    struct Case {
        const char* typed;
        const char* target;
    };
    // Only the number after the first colon changes; a further part such as ":x" stays. The
    // oversized number is held at 2147483647 and then raised by one in a wider type.
    const Case cases[] = {
        {"server:2550", "server:2551"},
        {"server", "server:2551"},
        {"a:2550:x", "a:2551:x"},
        // The port counts by its leading digits, 0 when there are none.
        {"server:", "server:1"},
        {"server:30x", "server:31"},
        {"server:x", "server:1"},
        // The largest number a field holds does not wrap.
        {"server:99999999999", "server:2147483648"},
        {"10.0.0.2:2550", "10.0.0.2:2551"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UploadTargetOfTypedHost(c.typed), c.target) << c.typed;
    }
}

TEST(SendingRulesTest, ASessionGetsTheDefaultPortOnlyWhenNoneIsTyped) {
    EXPECT_EQ(SharingAddressOfTypedHost("myhost"), "myhost:2550");
    EXPECT_EQ(SharingAddressOfTypedHost("myhost:3000"), "myhost:3000");
    // A colon alone counts as a typed port, so nothing is added.
    EXPECT_EQ(SharingAddressOfTypedHost("myhost:"), "myhost:");
}

TEST(SendingRulesTest, BlankTextHoldsNothing) {
    EXPECT_FALSE(HoldsNonBlank(""));
    // The last character is a no-break space, which counts as blank too.
    EXPECT_FALSE(HoldsNonBlank(" \t\r\n\u00a0"));
    EXPECT_TRUE(HoldsNonBlank(" a "));
}

TEST(SendingRulesTest, RecentHostsKeepEachOnceNewestFirstWithoutALimit) {
    for (int i = 0; i < 40; ++i) {
        RememberConnectEntry(kLastConnectHostsKey, "host" + std::to_string(i));
    }
    // Already in the list, so it moves to the front and the count stays 40.
    RememberConnectEntry(kLastConnectHostsKey, "host3");
    const Value stored = UserDefaults::Standard().Object(kLastConnectHostsKey);
    const Array* hosts = stored.AsArray();
    ASSERT_NE(hosts, nullptr);
    ASSERT_EQ(hosts->size(), 40u);
    EXPECT_EQ(*(*hosts)[0].AsString(), "host3");
    EXPECT_EQ(*(*hosts)[1].AsString(), "host39");
    EXPECT_EQ(*(*hosts)[39].AsString(), "host0");
}

}  // namespace
}  // namespace zl
