// The whole application in this process on the offscreen platform, and a second copy on loopback
// that shares with the account alice: connecting from the connect window shows the progress
// window, a wrong password brings the login sheet on it, Cancel ends the attempt, and a favourite
// saved from the sheet links the connection made with it.
#include <gtest/gtest.h>

#include <memory>

#include "core/host_tables.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/gui/controls.h"
#include "platform/prefs/preferences.h"
#include "sharing/sharing_passwords.h"
#include "tests/app/second_copy.h"
#include "tests/app/shared_folder.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Press;
using test::Script;
using test::ShownWindow;
using test::Type;

// Queues steps for the application's own windows, then runs them against the second copy, which
// must already be listening on its loopback port. The steps run only once RunWholeApplication
// starts the script; one that returns false is still waiting for its window or state. Both rounds
// take the same path to the login sheet, where the first cancels and the second saves a favourite
// and logs in. Captured locals carry what the steps saw to the checks made after the run.
constexpr char kPassword[] = "pw-41b7e2-alice";
// The connect window and the login sheet use the same numbers for user and password; the address
// field is used only in the connect window.
constexpr std::int32_t kUserField = 3;
constexpr std::int32_t kPasswordField = 4;
constexpr std::int32_t kAddressField = 2;

std::size_t ConnectedHostCount() {
    return gConnectedHosts.With([](const ConnectedHostTable& hosts) { return hosts.size(); });
}

class SharingWindowsApp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        // Written before the start, so that the new process finds the port, the sharing switch and
        // alice's account at launch.
        second_.WritePreferences({{"Start On Launch", Value::Boolean(false)},
                                  {"Share Folders", Value::Boolean(true)},
                                  {"Share port", Value::Int64(port_)},
                                  {"Users", FetchingUsers("alice", kPassword, {})}});
        ASSERT_TRUE(second_.Start());
        // A started process is not yet a listening one; connecting before this wait ends could be
        // refused.
        ASSERT_TRUE(
            test::WaitUntil([&] { return test::ListensOn(second_.Process().Pid(), port_); }, 60s));
        PreferenceDomain& preferences = Preferences();
        preferences.Set("Start On Launch", Value::Boolean(false));
        preferences.Set("Share Folders", Value::Boolean(false));
        ASSERT_EQ(preferences.Synchronize(), noErr);
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so the second copy may not
    // have started.
    void TearDown() override { second_.Quit(); }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string ProgressTitle() const { return "Connecting to: " + Address(); }

    // Members are destroyed in reverse order, so the keychain service outlives the second copy.
    test::SecretService keychain_;
    std::uint16_t port_ = test::FreeLoopbackPort();
    SecondCopy second_{test::SandboxRoot() / "second"};
};

TEST_F(SharingWindowsApp, AWrongPasswordBringsTheLoginSheetOnTheProgressWindow) {
    Script script;
    bool progressShown = false;
    std::string linkedFavourite;
    script.Then("the queue window", [] { return Service<QueueWindow>().IsQueueWindowVisible(); });
    // A wrong password, then Cancel on the login sheet: nothing is connected.
    for (const bool thenConnect : {false, true}) {
        // Until the window is found each try asks for it again; the typing and the OK happen once,
        // on the try that returns true.
        script.Then("the connect window", [&] {
            Service<ConnectionWindows>().ShowConnectWindow();
            gui::Window* window = ShownWindow("Connect to Host");
            if (!window) {
                return false;
            }
            Type(*window, kAddressField, Address());
            Type(*window, kUserField, "alice");
            Type(*window, kPasswordField, "wrong");
            Press(*window, gui::kHICommandOK);
            return true;
        });
        // The flag stays true once set, so the second round passes here at once and relies on the
        // sheet's parent check below.
        script.Then("the progress window", [&] {
            progressShown = progressShown || ShownWindow(ProgressTitle()) != nullptr;
            return progressShown;
        });
        // thenConnect is captured by value because the loop has ended before any step runs; the
        // locals taken by reference outlive the run.
        script.Then("the login sheet", [&, thenConnect] {
            gui::Window* sheet = ShownWindow("Log In");
            if (!sheet) {
                return false;
            }
            gui::Window* progress = sheet->SheetParent();
            EXPECT_TRUE(progress && progress->Title() == ProgressTitle());
            // The sheet opens with an empty user field although "alice" was typed in the connect
            // window, so the name has to be entered again.
            EXPECT_EQ(gui::GetControlText(sheet->GetControl(kUserField)), "");
            if (!thenConnect) {
                Press(*sheet, gui::kHICommandCancel);
                return true;
            }
            Type(*sheet, kUserField, "alice");
            Type(*sheet, kPasswordField, kPassword);
            Press(*sheet, FourCC("Favo"));
            return true;
        });
        if (!thenConnect) {
            // The next round starts only when both windows are gone and the host table is empty,
            // so it cannot mistake leftovers of this one for its own.
            script.Then("the attempt's end", [&] {
                return !ShownWindow(ProgressTitle()) && !ShownWindow("Log In") &&
                       ConnectedHostCount() == 0;
            });
            continue;
        }
        script.Then("the favourite saved", [&] {
            gui::Window* sheet = ShownWindow("Save as Favourite");
            if (!sheet) {
                return false;
            }
            Type(*sheet, 1, "Studio");
            Press(*sheet, gui::kHICommandOK);
            // The login sheet is still open beneath the favourite's; its OK comes after the save,
            // so the connection is made with a favourite already there to link.
            gui::Window* login = ShownWindow("Log In");
            EXPECT_NE(login, nullptr);
            if (login) {
                Press(*login, gui::kHICommandOK);
            }
            return true;
        });
        script.Then("the connection", [&] {
            const auto host = gConnectedHosts.With([](const ConnectedHostTable& hosts) {
                return hosts.empty() ? nullptr : hosts.begin()->second;
            });
            // An entry in the table is not enough: the host must be idle and the progress window
            // closed before its favourite is read.
            if (!host || host->busy || ShownWindow(ProgressTitle())) {
                return false;
            }
            linkedFavourite = host->favouriteName.value_or("");
            return true;
        });
    }
    test::RunWholeApplication([&] { script.Run(); });
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(linkedFavourite, "Studio");
    EXPECT_EQ(LookUpSharingPassword(kFavouritePasswordService, "Studio").password, kPassword);
    EXPECT_FALSE(test::SandboxFilesContain(kPassword));
}

}  // namespace
}  // namespace zl
