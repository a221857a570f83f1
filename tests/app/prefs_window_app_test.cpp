// The whole application in this process: a share port changed in the preferences window and
// committed with OK moves the running sharing listener, so a second copy logs in on the new port
// and no longer reaches the old one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QSpinBox>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <string>
#include <vector>

#include "cocoa/preferences_window.h"
#include "cocoa/prefs_window_controller.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/gui/controls.h"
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
    // Types `port` in File Sharing, where `shown` was, and presses OK; false while the window
    // is not there yet.
    static bool CommitSharePort(std::uint16_t port, std::uint16_t shown) {
        Service<PreferencesWindow>().ShowPreferencesWindow(kSharingPane);
        QWidget* window = OpenPreferencesWindow();
        QSpinBox* field = window ? BoundSpinBox(*window, "values.Share port") : nullptr;
        if (!field) {
            return false;
        }
        EXPECT_EQ(field->value(), shown);
        field->setValue(port);
        qobject_cast<QAbstractButton*>(gui::Window::Of(window)->GetControl(kOKControl))->click();
        return true;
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
    script.Then("the new port typed in File Sharing and committed",
                [&] { return CommitSharePort(newPort_, oldPort_); });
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

// Another program's listener on every address of a port.
class TakenPort {
  public:
    explicit TakenPort(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        taken_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(socket_, 1) == 0;
    }
    ~TakenPort() { ::close(socket_); }
    bool Taken() const { return taken_; }

  private:
    int socket_;
    bool taken_ = false;
};

// The texts of the shown standard alerts.
std::vector<gui::Window*> ShownAlerts() {
    std::vector<gui::Window*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        gui::Window* window = gui::Window::Of(widget);
        if (window && widget->isVisible() && window->Title() == "Zephlow") {
            alerts.push_back(window);
        }
    }
    return alerts;
}

std::vector<std::string> ShownAlertTexts() {
    std::vector<std::string> texts;
    for (gui::Window* alert : ShownAlerts()) {
        texts.push_back(gui::GetControlText(alert->GetControl(3)));
    }
    return texts;
}

// The user answers them: the process ends with no window left open.
bool AnswerTheAlerts() {
    for (gui::Window* alert : ShownAlerts()) {
        alert->Release();
    }
    return true;
}

bool AnAlertNames(const std::string& port) {
    const auto texts = ShownAlertTexts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
        return text.find("port " + port + ":") != std::string::npos;
    });
}

bool SetupSheetShown() {
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* widget) {
        return widget->isVisible() && widget->windowModality() == Qt::WindowModal &&
               widget->parentWidget() && widget->parentWidget()->isVisible();
    });
}

// The shown standard alerts (the floater has the same title).
std::vector<gui::Window*> ShownStandardAlerts() {
    std::vector<gui::Window*> alerts = ShownAlerts();
    std::erase_if(alerts, [](gui::Window* window) {
        return window->Widget()->objectName() != "StandardAlert";
    });
    return alerts;
}

// Each shown alert is a dialog transient for the main window's set-up sheet, which took it
// over from the main window: the window system keeps it above them.
bool AlertsStayAboveTheMainWindowAndItsSheet() {
    const auto alerts = ShownStandardAlerts();
    return !alerts.empty() && std::all_of(alerts.begin(), alerts.end(), [](gui::Window* alert) {
        const QWindow* handle = alert->Widget()->windowHandle();
        const QWindow* owner = handle ? handle->transientParent() : nullptr;
        return alert->Widget()->windowType() == Qt::Dialog && owner &&
               owner->modality() == Qt::WindowModal;
    });
}

// A click on its OK button, as the window system delivers it (so a modal window would block
// it), closes the alert.
bool ClickingOKClosesTheAlerts() {
    for (gui::Window* alert : ShownStandardAlerts()) {
        auto* ok = qobject_cast<QAbstractButton*>(alert->GetControl(1));
        if (!ok) {
            return false;
        }
        QTest::mouseClick(ok, Qt::LeftButton);
    }
    return true;
}

TEST_F(PrefsWindowApp, AShareOrTransferPortInUseIsToldAtOnce) {
    TakenPort takenAtStart(oldPort_);
    TakenPort takenLater(newPort_ + 1);
    ASSERT_TRUE(takenAtStart.Taken() && takenLater.Taken());
    test::Script script;
    script.Then("an alert naming the share port taken at start-up",
                [&] { return AnAlertNames(std::to_string(oldPort_)); });
    // The first start's set-up sheet comes after it and must not cover it with the main window.
    script.Then("the set-up sheet shown on the main window", SetupSheetShown);
    script.Then("the alert above them", AlertsStayAboveTheMainWindowAndItsSheet);
    script.Then("its OK clicked", ClickingOKClosesTheAlerts);
    script.Then("the alert gone, the sheet not blocking it",
                [] { return ShownStandardAlerts().empty(); });
    script.Then("a share port whose transfer port is taken, committed",
                [&] { return CommitSharePort(newPort_, oldPort_); });
    script.Then("an alert naming the transfer port",
                [&] { return AnAlertNames(std::to_string(newPort_ + 1)); });
    script.Then("the alerts answered", AnswerTheAlerts);
    test::RunWholeApplication([&] { script.Run(); });
    EXPECT_EQ(script.Unfinished(), "");
}

}  // namespace
}  // namespace zl
