// The whole application in this process on an X display with a window manager, as a user meets
// it on a desktop: what the window system shows where, which window has the keyboard, and what
// the user's clicks and keys reach.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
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
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"

namespace zl {
namespace {

constexpr std::int32_t kAlertText = 3;
constexpr std::int32_t kPrefsOK = 5;

bool Shown(const QWidget* widget) {
    return widget && widget->isVisible() && widget->windowHandle() &&
           widget->windowHandle()->isExposed();
}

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

// The widget a click at the middle of `widget` reaches: what the window system shows there.
QWidget* WhatAClickOnItReaches(const QWidget* widget) {
    return QApplication::widgetAt(widget->mapToGlobal(widget->rect().center()));
}

void SetStoredPreferences(const std::vector<std::pair<const char*, Value>>& values) {
    PreferenceDomain& preferences = Preferences();
    for (const auto& [key, value] : values) {
        preferences.Set(key, value);
    }
    ASSERT_EQ(preferences.Synchronize(), noErr);
}

bool MainWindowUp() {
    return gStartupDone && Service<QueueWindow>().IsQueueWindowVisible();
}

// A step that looks for a while: done once `happened`, or after `ticks` turns without it.
test::Script::Step ForAWhile(int ticks, std::function<bool()> happened) {
    return [ticks, happened = std::move(happened), turns = 0]() mutable {
        return happened() || ++turns >= ticks;
    };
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

// At the first start the set-up question stands on the main window and the floater opens: the
// user sees and clicks the question's buttons, the floater covers none of them.
TEST(OnADesktop, AtTheFirstStartTheFloaterCoversNoButtonOfTheSetUpQuestion) {
    SetStoredPreferences(
        {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
    QPointer<QWidget> sheet;  // gone once answered
    std::vector<std::string> covered;
    QAbstractButton* dontInstall = nullptr;
    test::Script script;
    script.Then("the set-up sheet and the floater shown", [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (Shown(widget) && widget->windowModality() == Qt::WindowModal) {
                sheet = widget;
            }
        }
        return sheet && Service<FloaterWindow>().IsFloaterOpen() && gStartupDone;
    });
    const auto everyButtonSeen = [&] {
        covered.clear();
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && WhatAClickOnItReaches(button) != button) {
                covered.push_back(button->text().toStdString());
            }
            if (button->text() == "Don't Install") {
                dontInstall = button;
            }
        }
        return covered.empty();
    };
    script.Then("each of its buttons seen where it is", ForAWhile(20, everyButtonSeen));
    script.Then("Don't Install clicked", [&] {
        if (QWidget* reached = dontInstall ? WhatAClickOnItReaches(dontInstall) : nullptr) {
            QTest::mouseClick(reached, Qt::LeftButton);
        }
        return true;
    });
    script.Then("the question answered", [&] { return !sheet || !sheet->isVisible(); });
    test::RunWholeApplication([&] { script.Run(); });
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_EQ(covered, std::vector<std::string>{});
    ASSERT_NE(dontInstall, nullptr);
}

}  // namespace
}  // namespace zl
