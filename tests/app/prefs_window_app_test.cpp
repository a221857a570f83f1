// The whole application in this process: a share port changed in the preferences window and
// committed with OK moves the running sharing listener, so a second copy logs in on the new port
// and no longer reaches the old one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QSpinBox>

#include "cocoa/preferences_window.h"
#include "cocoa/prefs_window_controller.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "sharing/sharing_passwords.h"
#include "tests/app/second_copy.h"
#include "tests/app/shared_folder.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

constexpr char kPassword[] = "pw-5d03aa-alice";
constexpr std::int32_t kOKControl = 5;

QSpinBox* BoundSpinBox(QWidget& window, const char* binding) {
    for (auto* spin : window.findChildren<QSpinBox*>()) {
        if (spin->property("zephBinding").toString() == binding) {
            return spin;
        }
    }
    return nullptr;
}

class PrefsWindowApp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        PreferenceDomain& preferences = Preferences();
        preferences.Set("Start On Launch", Value::Boolean(false));
        preferences.Set("Share Folders", Value::Boolean(true));
        // As the application writes it: signed 16 bits, so a port above 32767 is negative.
        preferences.Set("Share port", Value::Int32(static_cast<std::int16_t>(oldPort_)));
        preferences.Set("advertise rendezvous", Value::Boolean(false));
        preferences.Set("Users", FetchingUsers("alice", kPassword, {}));
        ASSERT_EQ(preferences.Synchronize(), noErr);
        second_.WritePreferences(
            {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
        ASSERT_TRUE(second_.Start());
    }
    void TearDown() override { second_.Quit(); }

    void AskSecondCopyToLogIn(std::uint16_t port) const {
        EXPECT_EQ(second_.LogIn("127.0.0.1:" + std::to_string(port), "alice", kPassword).exitCode,
                  0);
    }
    // Apart from the old port and the transfer server's beside it.
    static std::uint16_t AnotherPort(std::uint16_t old) {
        std::uint16_t port = test::FreeLoopbackPort();
        while (port + 1 >= old && port <= old + 1) {
            port = test::FreeLoopbackPort();
        }
        return port;
    }

    test::SecretService keychain_;
    std::uint16_t oldPort_ = test::FreeLoopbackPort();
    std::uint16_t newPort_ = AnotherPort(oldPort_);
    SecondCopy second_{test::SandboxRoot() / "second"};
};

TEST_F(PrefsWindowApp, ASharePortCommittedInTheWindowIsWhereAnotherCopyLogsIn) {
    test::Script script;
    std::string hosts;
    script.Then("the listener on the stored port",
                [&] { return test::ListensOn(::getpid(), oldPort_); });
    script.Then("the new port typed in File Sharing and committed", [&] {
        Service<PreferencesWindow>().ShowPreferencesWindow(kSharingPane);
        QWidget* window = OpenPreferencesWindow();
        QSpinBox* port = window ? BoundSpinBox(*window, "values.Share port") : nullptr;
        if (!port) {
            return false;
        }
        EXPECT_EQ(port->value(), oldPort_);
        port->setValue(newPort_);
        qobject_cast<QAbstractButton*>(gui::Window::Of(window)->GetControl(kOKControl))->click();
        return true;
    });
    script.Then("the listener on the new port only", [&] {
        return test::ListensOn(::getpid(), newPort_) && !test::ListensOn(::getpid(), oldPort_);
    });
    script.Then("the second copy asked to log in on both ports", [&] {
        AskSecondCopyToLogIn(oldPort_);
        AskSecondCopyToLogIn(newPort_);
        return true;
    });
    script.Then("the login on the new port", [&] {
        hosts = second_.Send({"ZeES", "LHos"}).output;
        return hosts.find("127.0.0.1:" + std::to_string(newPort_)) != std::string::npos;
    });
    test::RunWholeApplication([&] { script.Run(); });
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_NE(hosts.find("logged in as: alice"), std::string::npos) << hosts;
    EXPECT_EQ(hosts.find(":" + std::to_string(oldPort_)), std::string::npos) << hosts;
    EXPECT_EQ(Preferences().Copy("Share port").AsInteger(), newPort_);
}

}  // namespace
}  // namespace zl
