/*
 * Checks that SaveConnectedHosts writes the favourite names in the connected host table to the
 * "Hosts2" preference.
 */
#include "sharing/saved_hosts.h"

#include <gtest/gtest.h>

#include "core/host_tables.h"
#include "platform/prefs/preferences.h"

namespace zl {
namespace {

std::shared_ptr<ConnectedHost> Host(std::uint32_t id, std::optional<std::string> favourite) {
    auto host = std::make_shared<ConnectedHost>();
    host->hostID = id;
    host->favouriteName = std::move(favourite);
    return host;
}

TEST(SaveConnectedHosts, WritesTheFavouriteNamesOfTheConnectedHostsInTableOrder) {
    gConnectedHosts.With([](ConnectedHostTable& hosts) {
        // Inserted out of order on purpose: the result follows the ids, 64 before 66, and host 65
        // is left out for lack of a name.
        hosts.insert_or_assign(66, Host(66, "studio"));
        hosts.insert_or_assign(64, Host(64, "office"));
        hosts.insert_or_assign(65, Host(65, std::nullopt));
    });
    SaveConnectedHosts();
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    EXPECT_EQ(Preferences().Copy("Hosts2"),
              Value::MakeArray({Value::String("office"), Value::String("studio")}));

    gConnectedHosts.Lock()->clear();
    // An empty table must overwrite the earlier list with an empty array.
    SaveConnectedHosts();
    EXPECT_EQ(Preferences().Copy("Hosts2"), Value::MakeArray());
}

}  // namespace
}  // namespace zl
