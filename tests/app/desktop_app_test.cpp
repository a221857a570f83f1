// The whole application in this process on an X display with a window manager, as a user meets
// it on a desktop: what the window system shows where, which window has the keyboard, and what
// the user's clicks and keys reach.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <string>
#include <vector>

#include "cocoa/preferences_window.h"
#include "core/application.h"
#include "core/command_ids.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "tests/app/desktop_steps.h"
#include "tests/app/first_start_desktop.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"

namespace zl {
namespace {

using test::ForAWhile;
using test::SetStoredPreferences;
using test::Shown;

constexpr std::int32_t kAlertText = 3;
constexpr std::int32_t kPrefsOK = 5;

// The texts of the standard alerts on screen.
std::vector<std::string> ShownAlertTexts() {
    std::vector<std::string> texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        gui::Window* window = gui::Window::Of(widget);
        if (window && widget->isVisible() && widget->objectName() == "StandardAlert") {
            texts.push_back(gui::GetControlText(window->GetControl(kAlertText)));
        }
    }
    return texts;
}

bool MainWindowUp() {
    return gStartupDone && Service<QueueWindow>().IsQueueWindowVisible();
}

// Without a keyring, OK in Preferences with no password typed commits quietly, and Return
// presses OK, the button drawn as the window's default.
TEST(OnADesktop, PreferencesCommitWithOKOrReturnWithoutAKeyringAlert) {
    SetStoredPreferences({{"setup type", Value::Int32(1)},
                          {"Show floater", Value::Boolean(false)},
                          {"Start On Launch", Value::Boolean(false)},
                          {"Share Folders", Value::Boolean(false)}});
    QWidget* prefs = nullptr;
    std::vector<std::string> alerts;
    const auto noteAlerts = [&] {
        const auto texts = ShownAlertTexts();
        alerts.insert(alerts.end(), texts.begin(), texts.end());
        return !texts.empty();
    };
    const auto openPreferences = [&] {
        gui::SendCommandToUserFocus(kPreferencesCommand);
        prefs = OpenPreferencesWindow();
        return Shown(prefs) && prefs->isActiveWindow();
    };
    test::Script script;
    script.Then("the main window shown", MainWindowUp);
    script.Then("Preferences opened and active", openPreferences);
    script.Then("OK clicked", [&] {
        auto* ok = qobject_cast<QAbstractButton*>(gui::Window::Of(prefs)->GetControl(kPrefsOK));
        QTest::mouseClick(ok, Qt::LeftButton);
        return true;
    });
    script.Then("Preferences closed", [&] { return !OpenPreferencesWindow(); });
    script.Then("a moment without an alert", ForAWhile(10, noteAlerts));
    script.Then("Preferences opened again", openPreferences);
    script.Then("Return pressed", [&] {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : prefs, Qt::Key_Return);
        return true;
    });
    script.Then("Preferences closed by Return", [&] { return !OpenPreferencesWindow(); });
    script.Then("another moment without an alert", ForAWhile(10, noteAlerts));
    test::RunWholeApplication([&] { script.Run(); });
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_EQ(alerts, std::vector<std::string>{});
}

TEST(OnADesktop, AtTheFirstStartTheFloaterCoversNoButtonOfTheSetUpQuestion) {
    test::TheFloaterCoversNothingAtTheFirstStart();
}

}  // namespace
}  // namespace zl
