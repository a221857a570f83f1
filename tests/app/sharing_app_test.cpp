// The running application shares over its port: another process logs in while scripts keep
// being answered.
#include <gtest/gtest.h>

#include <optional>

#include "platform/appleevents/transport.h"
#include "platform/prefs/preferences.h"
#include "tests/app/application_driver.h"
#include "tests/sharing/sharing_test_client.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using zl::test::Zlsend;

// Runs the built binary as a child process and reaches it by two paths: scripts through Zlsend and
// the line protocol on the sharing port. Settings are written to the preference domain before each
// launch. Start has to come before any client connects, and Quit closes a run and checks how it
// ended. The port is picked once per fixture, so a test can go through several runs on the same
// one.
class SharingTheApplication : public ::testing::Test {
  protected:
    explicit SharingTheApplication(bool withKeychain = true) {
        if (withKeychain) {
            keychain_.emplace();
        }
    }
    void Start(bool shareFolders) {
        // An empty keychain_ stands for a machine without a keyring and passes; one that was asked
        // for must be up.
        ASSERT_TRUE(!keychain_ || keychain_->Ok());
        zl::PreferenceDomain& preferences = zl::Preferences();
        preferences.Set("Start On Launch", zl::Value::Boolean(false));
        preferences.Set("Share Folders", zl::Value::Boolean(shareFolders));
        preferences.Set("Share port", zl::Value::Int64(port_));
        // Has to succeed before the launch: the application is another process and can only read
        // settings that have been written out.
        ASSERT_EQ(preferences.Synchronize(), zl::noErr);
        ASSERT_TRUE(app_.Start({ZEPHLOW3_BINARY}, zl::test::SandboxRoot() / "zephlow3.out"));
        ASSERT_TRUE(zl::test::WaitUntil([] { return zl::IsApplicationRunning(); }, 60s));
        // Sharing starts before the first script is answered.
        ASSERT_EQ(Zlsend({"ZeES", "QCnt"}).output, "0\n");
    }
    void Quit() {
        EXPECT_EQ(Zlsend({"aevt", "quit"}).exitCode, 0);
        // If no status gets filled in, -1 reads as "not exited" in WIFEXITED, so the check below
        // fails as well.
        int status = -1;
        EXPECT_TRUE(app_.WaitForExit(60s, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << zl::test::ReadWholeFile(zl::test::SandboxRoot() / "zephlow3.out");
    }

    // Account passwords live in the keychain between runs.
    std::optional<zl::test::SecretService> keychain_;
    std::uint16_t port_ = zl::test::FreeLoopbackPort();
    zl::test::ChildProcess app_;
};

// A machine without any keyring (a server, a small desktop).
class SharingWithoutAKeyring : public SharingTheApplication {
  protected:
    SharingWithoutAKeyring() : SharingTheApplication(false) {}
};

// The guest's empty password is no secret: it needs no keyring to last from run to run.
TEST_F(SharingWithoutAKeyring, GuestsLogInAfterEveryRestart) {
    // Runs 2 and 3 start from what the run before left in the sandbox.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        Start(true);
        zl::test::TestClient guest(port_);
        guest.Send(zl::FormatLoginLine("", guest.Challenge(), ""));
        EXPECT_EQ(guest.ReadUntil("\r\n"), "+OK 0 Authentication accepted.\r\n");
        Quit();
    }
}

TEST_F(SharingTheApplication, ListensOnTheSharePortOnlyWhileSharingIsOn) {
    // Start returns only after a script was answered, and sharing would have started by then, so
    // the missing listener below is not merely early.
    Start(false);
    EXPECT_FALSE(zl::test::ListensOn(app_.Pid(), port_));
    Quit();

    Start(true);
    EXPECT_TRUE(zl::test::ListensOn(app_.Pid(), port_));
    zl::test::TestClient guest(port_);
    guest.Send(zl::FormatLoginLine("", guest.Challenge(), ""));
    EXPECT_EQ(guest.ReadUntil("\r\n"), "+OK 0 Authentication accepted.\r\n");
    // Two commands in one send: the replies come back in order, first the empty folder list up to
    // its end line, then NAME's status line and the name.
    guest.Send("FOLDERS\r\nNAME\r\n");
    EXPECT_EQ(guest.ReadUntil(zl::kCommandEndLine), "+OK\r\nCommandEnd:\r\n");
    EXPECT_TRUE(guest.ReadUntil("\r\n").starts_with("+OK"));
    EXPECT_FALSE(guest.ReadUntil("\r\n").empty());
    Quit();
}

TEST_F(SharingTheApplication, APeerThatStopsReadingNeverHoldsUpScripts) {
    Start(true);
    zl::test::TestClient stalled(port_, 4096);
    stalled.Send(zl::FormatLoginLine("guest", stalled.Challenge(), ""));
    EXPECT_EQ(stalled.ReadUntil("\r\n"), "+OK 0 Authentication accepted.\r\n");
    // Listing the items takes the downloads' lock that adding a download needs.
    std::string commands;
    // "ITEMS\r\n" has 7 bytes, so one batch is 512 * 7 = 3584 bytes.
    for (int count = 0; count < 512; ++count) {
        commands += "ITEMS\r\n";
    }
    // Nothing is read from this connection after the login, so replies pile up until the server
    // takes no more commands.
    ASSERT_TRUE(stalled.SendUntilTheServerStopsTaking(commands, 1s));

    const zl::test::Sent added =
        Zlsend({"ZeES", "AUrl", "----=text:http://127.0.0.1:9/file.iso", "Stqu=bool:false"});
    EXPECT_EQ(added.exitCode, 0) << added.output;
    // Start saw a count of 0; 1 shows that the download was added while the stalled peer was still
    // connected.
    EXPECT_EQ(Zlsend({"ZeES", "QCnt"}).output, "1\n");
    Quit();
}

}  // namespace
