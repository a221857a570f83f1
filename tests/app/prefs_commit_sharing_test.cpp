// A commit of a new share port moves the running sharing listener and transfer server: peers
// reach them on the new ports and no longer on the old ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "app/sharing_network_service.h"
#include "cocoa/prefs_commit.h"
#include "core/cocoa_bridge.h"
#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/prefs/user_defaults.h"
#include "tests/sharing/sharing_test_client.h"
#include "tests/support/ports.h"

namespace zl {
namespace {

TEST(PrefsCommitSharing, APortChangeMovesTheListenerAndTheTransferServer) {
    auto network = std::make_shared<SharingNetworkService>();
    ServiceSet services = NullServices();
    services.Install(network);
    InstallServices(services);
    UserDefaults::Standard().Set("advertise rendezvous", Value::Boolean(false));
    const std::uint16_t before = test::FreeLoopbackPort();
    gSettings.shareFolders = true;
    gSettings.sharePort = static_cast<std::int16_t>(before);
    network->StartSharingListener();
    network->StartTransferServices();
    ASSERT_TRUE(test::ListensOn(::getpid(), before));
    ASSERT_TRUE(test::ListensOn(::getpid(), before + 1));

    std::uint16_t after = test::FreeLoopbackPort();
    while (after == before || after == before + 1 || after + 1 == before) {
        after = test::FreeLoopbackPort();
    }
    gSettings.sharePort = static_cast<std::int16_t>(after);
    ApplySharingChanges(static_cast<std::int16_t>(before));
    EXPECT_TRUE(test::ListensOn(::getpid(), after));
    EXPECT_TRUE(test::ListensOn(::getpid(), after + 1));
    EXPECT_FALSE(test::ListensOn(::getpid(), before));
    EXPECT_FALSE(test::ListensOn(::getpid(), before + 1));
    test::TestClient peer(after);
    ASSERT_TRUE(peer.connected());
    EXPECT_FALSE(peer.ReadUntil("\r\n").empty());  // the greeting with its challenge
    EXPECT_FALSE(test::TestClient(before).connected());

    // Sharing off stops both.
    gSettings.shareFolders = false;
    ApplySharingChanges(static_cast<std::int16_t>(after));
    EXPECT_FALSE(test::ListensOn(::getpid(), after));
    EXPECT_FALSE(test::ListensOn(::getpid(), after + 1));
    InstallServices(NullServices());
}

}  // namespace
}  // namespace zl
