// The sending windows of this copy against another real copy on loopback: the connect dialog
// logs in to it, by a typed host or in the Bonjour log-in form, and a file sent from the
// send-file host picker arrives there byte-equal.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTreeWidget>

#include "cocoa/connect_dialog.h"
#include "cocoa/send_file_window.h"
#include "cocoa/sending_rules.h"
#include "core/host_tables.h"
#include "tests/support/null_services.h"
#include "platform/gui/window.h"
#include "platform/prefs/user_defaults.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_client_events.h"
#include "sharing/upload_events.h"
#include "tests/app/upload_pair.h"
#include "tests/cocoa/windows/window_driving.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Click;
using test::Control;
using test::RunMainLoopUntil;
using test::Type;

// Both sides use this value: SetUp writes it into B's account for alice, and LogIn types it into
// the form.
constexpr const char* kPassword = "pw-31c4e7-alice";
// Numbers by which Type, Click and Control find a control in its window. They count per window, so
// 2 is the user field in the connect dialog and the host list in the picker.
constexpr std::int32_t kConnectHost = 1;
constexpr std::int32_t kConnectUser = 2;
constexpr std::int32_t kConnectPassword = 3;
constexpr std::int32_t kConnectOK = 5;
constexpr std::int32_t kPickerList = 2;
constexpr std::int32_t kPickerSend = 12;

// Keeps the text of both kinds of alert and returns at once, so that no alert waits for an answer
// and a test can check what would have been shown.
class RecordingAlerts : public NullWindows {
  public:
    void ShowStandardAlert(std::string_view text) override { alerts.emplace_back(text); }
    void RunModalAlert(std::string_view text) override { alerts.emplace_back(text); }
    std::vector<std::string> alerts;
};

// This process is the sending copy; the receiving copy B runs in a home of its own and lets
// alice upload into its incoming folder.
class SendingWindowsAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        ServiceSet services = NullServices();
        // The real sending windows and the recording alerts go into the null set before it is
        // installed, leaving the other services inert.
        services.Install(std::make_shared<SendingWindowService>());
        services.Install(alerts_);
        InstallServices(services);
        ASSERT_EQ(InstallSharingClientHandler(clientHandler_), noErr);
        ASSERT_EQ(InstallUploadEventHandler(uploadHandler_), noErr);
        // B reads its sharing settings when it starts, so they are written first.
        b_.WritePreferences(IncomingFolderSharing("alice", kPassword, port_, incoming_));
        ASSERT_TRUE(b_.Start());
        // Start returns once B answers scripts, which doesn't yet say that its sharing port is
        // open. Without this wait a log-in could be refused.
        ASSERT_TRUE(
            test::WaitUntil([&] { return test::ListensOn(b_.Process().Pid(), port_); }, 60s));
    }
    // Takes things down from the front: windows first, then uploads and sessions while B still
    // runs to answer them, then B itself. The tables are emptied last, when no task or session is
    // left to use them. They belong to the process, so entries left in them would reach the next
    // test.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Only top-level windows without a parent are released here; widgets that aren't a
            // gui::Window are left alone.
            if (gui::Window* window = gui::Window::Of(widget); window && !widget->parentWidget()) {
                window->Release();
            }
        }
        test::ProcessEvents();
        for (const auto& item : ActiveUploads()) {
            CancelUpload(*item);
        }
        // Cancelling doesn't end a task on the spot: the count falls to zero while the main loop
        // runs.
        EXPECT_TRUE(RunMainLoopUntil([] { return gRunningUploadTaskCount == 0; }));
        EXPECT_TRUE(EndSharingClientSessions(10s));
        b_.Quit();
        UploadQueueTable().clear();
        QueueOrder().clear();
        gRendezvousHosts.clear();
        gConnectedHosts.With([](ConnectedHostTable& table) { table.clear(); });
        InstallServices(NullServices());
    }

    std::string SharingAddress() const { return "127.0.0.1:" + std::to_string(port_); }
    // Logs in as alice in the dialog's form.
    static void LogIn(QWidget* dialog) {
        // The host field is left as it is, so the same steps serve a typed host and the Bonjour
        // form, which is given its address when it opens.
        Type(dialog, kConnectUser, "alice");
        Type(dialog, kConnectPassword, kPassword);
        Click(dialog, kConnectOK);
    }

    test::SecretService keychain_;
    // Shared with the installed services, so the test reads the very list that the windows' alerts
    // are added to.
    std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
    EventHandlerRef clientHandler_;
    EventHandlerRef uploadHandler_;
    // Picked anew for each test, as the fixture is built anew. Uploads go to the port after it.
    std::uint16_t port_ = test::FreeLoopbackPort();
    fs::path incoming_ = test::SandboxRoot() / "b-incoming";
    SecondCopy b_{test::SandboxRoot() / "b"};
};

TEST_F(SendingWindowsAppTest, AFileSentFromThePickerToTheComputerConnectedInTheDialogArrives) {
    QWidget* dialog = ShowConnectDialog({});
    ASSERT_NE(dialog, nullptr);
    // The spaces around the address must not survive: the history checked below holds the bare
    // address.
    Type(dialog, kConnectHost, " " + SharingAddress() + " ");
    LogIn(dialog);
    ASSERT_TRUE(RunMainLoopUntil([] { return CollectUploadHosts().size() == 1; }, 60s))
        << "B is connected and lets alice upload";
    EXPECT_EQ(UserDefaults::Standard().Object(kLastConnectHostsKey),
              Value::StringArray({SharingAddress()}));
    EXPECT_EQ(UserDefaults::Standard().Object(kLastConnectUsersKey), Value::StringArray({"alice"}));

    const fs::path source = test::SandboxRoot() / "outgoing" / "notes.bin";
    fs::create_directories(source.parent_path());
    test::WriteRandomFile(source, 700000, 23);
    QWidget* picker = ShowSendFileWindow({source});
    ASSERT_NE(picker, nullptr);
    auto* list = qobject_cast<QTreeWidget*>(Control(picker, kPickerList));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // The picker sends to the selected rows, and B's is the only one.
    list->topLevelItem(0)->setSelected(true);
    Click(picker, kPickerSend);
    ASSERT_EQ(QueueOrder().size(), 1u);
    // The upload goes to the port after the sharing port: a B sharing on 5000 takes uploads on
    // 5001.
    EXPECT_EQ(QueueOrder().front()->Host(), "127.0.0.1:" + std::to_string(port_ + 1));
    // As the upload queue's tick starts it.
    StartNextUpload();

    const fs::path arrived = incoming_ / "alice" / "notes.bin";
    EXPECT_TRUE(RunMainLoopUntil(
        [&] {
            std::error_code error;
            // Until the file exists, file_size sets the error and returns the largest value of its
            // type, which isn't 700000, so the loop goes on without an exception. The size alone
            // doesn't prove the contents, hence the comparison afterwards.
            return fs::file_size(arrived, error) == 700000;
        },
        60s));
    EXPECT_TRUE(test::SameFileContents(arrived, source));
}

TEST_F(SendingWindowsAppTest, OnlyAnAddressThatConnectedIsOfferedAgain) {
    QWidget* dialog = ShowConnectDialog({});
    ASSERT_NE(dialog, nullptr);
    // One port above the range, one below it and one that is no number. The alert is there as soon
    // as the click returns, with no turn of the main loop.
    for (const char* port : {"99999", "0", "http"}) {
        Type(dialog, kConnectHost, std::string("127.0.0.1:") + port);
        LogIn(dialog);
        ASSERT_EQ(alerts_->alerts.size(), 1u) << port;
        EXPECT_EQ(alerts_->alerts.back(), "The port must be a number from 1 to 65535.");
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays for the address to be mended";
        // Emptied so that the next round again expects exactly one alert, and the refused
        // connection below starts from none.
        alerts_->alerts.clear();
    }
    // Nothing listens there, and no user name is given.
    const std::string refused = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    Type(dialog, kConnectHost, refused);
    Click(dialog, kConnectOK);
    // This address is well formed, so the failure comes from the connection attempt and arrives
    // through the main loop.
    ASSERT_TRUE(RunMainLoopUntil([&] { return !alerts_->alerts.empty(); }, 60s));
    EXPECT_NE(alerts_->alerts.front().find(refused), std::string::npos) << alerts_->alerts.front();
    // An unset default reads as an empty Value, so neither the malformed addresses nor the refused
    // one was stored.
    EXPECT_EQ(UserDefaults::Standard().Object(kLastConnectHostsKey), Value());
    EXPECT_EQ(UserDefaults::Standard().Object(kLastConnectUsersKey), Value());

    dialog = ShowConnectDialog({});
    ASSERT_NE(dialog, nullptr);
    Type(dialog, kConnectHost, SharingAddress());
    LogIn(dialog);
    ASSERT_TRUE(RunMainLoopUntil([] { return CollectUploadHosts().size() == 1; }, 60s));
    // Exactly one entry: the successful log-in adds its own address and brings back none of the
    // failed ones.
    EXPECT_EQ(UserDefaults::Standard().Object(kLastConnectHostsKey),
              Value::StringArray({SharingAddress()}));
    EXPECT_EQ(UserDefaults::Standard().Object(kLastConnectUsersKey), Value::StringArray({"alice"}));
}

TEST_F(SendingWindowsAppTest, TheBonjourLogInFormConnectsToTheResolvedAddressUnderItsName) {
    RendezvousHost& studio = gRendezvousHosts["Studio"];
    studio.serviceName = "Studio";
    // Set by hand to the state of a host whose connection is under way; the log-in has to clear it
    // again.
    studio.connecting = true;
    ASSERT_TRUE(
        Service<CocoaCommandWindows>().ShowRendezvousConnectDialog(SharingAddress(), "Studio"));
    QWidget* dialog = test::ShownWindow("Connect to Computer");
    ASSERT_NE(dialog, nullptr);
    // No host is typed, since the form was given the resolved address when it was shown.
    LogIn(dialog);
    ASSERT_TRUE(RunMainLoopUntil([&] { return studio.connectedHost != nullptr; }, 60s));
    EXPECT_FALSE(studio.connecting);
    EXPECT_EQ(studio.connectedHost->serviceName, std::optional<std::string>("Studio"));
    EXPECT_EQ(studio.connectedHost->user, "alice");
    // An address that came from Bonjour stays out of the typed-host history, while the user name
    // is remembered as usual.
    EXPECT_TRUE(UserDefaults::Standard().Object(kLastConnectHostsKey).IsNone());
    EXPECT_EQ(UserDefaults::Standard().Object(kLastConnectUsersKey), Value::StringArray({"alice"}));
}

}  // namespace
}  // namespace zl
