// Two copies on loopback while a hostile peer on the same address (127.0.0.1) holds both of B's
// ports with silent connections and reopens every one that closes: copy A still logs in to B
// and still sends it a file.
#include <gtest/gtest.h>

#include "sharing/sharing_server.h"
#include "sharing/transfer_server.h"
#include "tests/app/upload_pair.h"
#include "tests/sharing/sharing_test_client.h"
#include "tests/support/crowding_peer.h"
#include "tests/support/files.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kFileSize = 4 * 1000 * 1000;
constexpr const char* kPassword = "pw-crowd-alice";

// Alice may log in to B and upload into its incoming folder.
class CrowdedAddressAppTest : public UploadPairTest {
  protected:
    void SetUp() override { StartReceiver("alice", kPassword); }
};

TEST_F(CrowdedAddressAppTest, SilentConnectionsOnTheSameAddressKeepNeitherPortFromTheUser) {
    const fs::path source = test::SandboxRoot() / "outgoing" / "notes.bin";
    fs::create_directories(source.parent_path());
    test::WriteRandomFile(source, kFileSize, 41);
    QueueWaitingUpload(a_, source, "127.0.0.1:" + std::to_string(port_ + 1), "alice", kPassword);

    // As many as each port lets one address hold, and then as many again, all at once.
    test::CrowdingPeer sharingCrowd(port_, 2 * SharingListenerOptions{}.maxSessionsPerAddress);
    test::CrowdingPeer transferCrowd(port_ + 1,
                                     2 * TransferServerOptions{}.maxConnectionsPerAddress);

    ASSERT_TRUE(a_.Start());
    EXPECT_EQ(a_.LogIn("127.0.0.1:" + std::to_string(port_), "alice", kPassword).exitCode, 0);
    EXPECT_TRUE(a_.ConnectedHostID()) << "A logged in to B";
    for (int login = 0; login < 4; ++login) {
        test::TestClient user(port_);
        user.Send(FormatLoginLine("alice", user.Challenge(), kPassword));
        EXPECT_EQ(user.ReadUntil("\r\n"), "+OK 1 Authentication accepted.\r\n") << login;
    }

    const fs::path arrived = incoming_ / "alice" / "notes.bin";
    EXPECT_TRUE(Arrives(arrived, kFileSize, 120s))
        << test::ReadWholeFile(test::SandboxRoot() / "a" / "zephlow3.out");
    EXPECT_TRUE(test::SameFileContents(arrived, source));
    a_.Quit();
}

}  // namespace
}  // namespace zl
