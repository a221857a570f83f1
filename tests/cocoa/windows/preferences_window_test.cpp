// The preferences window offscreen: its panes against reference images, the pane it opens on,
// the pane it remembers, and its buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "cocoa/preferences_window.h"
#include "cocoa/prefs_window_controller.h"
#include "cocoa/value_transformers.h"
#include "core/cocoa_bridge.h"
#include "core/preference_services.h"
#include "core/preferences.h"
#include "core/services.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/user_defaults.h"
#include "tests/cocoa/windows/preferences_window_fixture.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/support/null_services.h"

namespace zl {
namespace {

using test::CocoaReference;

// Opens the preferences window on its panes and compares what the controls show with reference
// images, the live settings and the stored values. Panes and buttons are found by object name, and
// controls by the zephBinding property that names their setting. Edits stay in the window until OK
// carries them to the settings and the store; Cancel and Revert drop them. One window is shared by
// all calls to Open, so a test that wants another pane first closes or releases the window it has.
class PreferencesWindowTest : public test::PreferencesWindowFixture {
  protected:
    std::int32_t ShownPane(QWidget* window) {
        auto* stack = window->findChild<QStackedWidget*>("paneStack");
        // The pane's number is kept as a property of its page, so the check does not depend on the
        // order of pages in the stack.
        return stack->currentWidget()->property("zephPane").toInt();
    }
};

TEST_F(PreferencesWindowTest, ThePanesLookAsTheirReferences) {
    gSettings.postProcessTypes = ".zip;.dmg";
    // The list panes are in preference_list_panes_test.cpp.
    for (const std::int32_t pane :
         {kGeneralPane, kDownloadsPane, kUploadsPane, kQueuePane, kSharingPane, kConnectionPane,
          kiTunesPane, kFloaterPane, kInterfacePane, kDockPane, kAdvancedPane}) {
        QWidget* window = Open(pane);
        ASSERT_NE(window, nullptr);
        window->resize(640, 480);
        // The sandbox's folders have random names; the picture shows fixed ones.
        OpenPreferencesController()->SetValueForKey("downloadFolderPath",
                                                    Value::String("/home/user/Downloads"));
        OpenPreferencesController()->SetValueForKey(
            "uploadFolderPath", Value::String("/home/user/Downloads/Received Files"));
        test::ProcessEvents();
        EXPECT_EQ(ShownPane(window), pane);
        EXPECT_TRUE(test::MatchesReference(
            test::Grab(window), CocoaReference("preferences_pane_" + std::to_string(pane))))
            << pane;
        // Needed on each pass: Open on a window that is already there brings it forward without
        // changing its pane, and the next picture would show the old one.
        gui::Window::Of(window)->Release();
        test::ProcessEvents();
        EXPECT_EQ(OpenPreferencesWindow(), nullptr);
    }
}

TEST_F(PreferencesWindowTest, OpensOnTheLastPaneAndAnOpenWindowOnlyComesForward) {
    QWidget* window = Open(kQueuePane);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->findChild<QListWidget*>("panes")->count(), 16);
    // Asking for another pane gives back the same window, still on the queue pane.
    EXPECT_EQ(Open(kDockPane), window);
    EXPECT_EQ(ShownPane(window), kQueuePane);

    SelectPreferencesPane(kiTunesPane);
    window->close();
    test::ProcessEvents();
    // The pane's number is stored as text when the window closes.
    EXPECT_EQ(UserDefaults::Standard().String("last pref pane"), "16");
    // -1 names no pane, so the window opens on the remembered one.
    window = Open(-1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ShownPane(window), kiTunesPane);
}

TEST_F(PreferencesWindowTest, EditsReachTheSettingsOnlyThroughOK) {
    QWidget* window = Open(kQueuePane);
    ASSERT_NE(window, nullptr);
    QWidget* pane = window->findChild<QStackedWidget*>("paneStack")->currentWidget();
    QSpinBox* length = nullptr;
    for (auto* spin : pane->findChildren<QSpinBox*>()) {
        // The binding is the settings key with "values." in front, which tells this spin box from
        // the others on the pane.
        if (spin->property("zephBinding").toString() == "values.Queue Length") {
            length = spin;
        }
    }
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->value(), 6);
    length->setValue(2);
    // The control shows 2 by now, while the live setting still has the old 6.
    EXPECT_EQ(gSettings.queueLength, 6);

    // Revert puts the factory value back in the control.
    window->findChild<QPushButton*>("revert")->click();
    // Revert changes the control and leaves the window open, so 3 can be typed and committed next.
    EXPECT_EQ(length->value(), 6);
    length->setValue(3);
    window->findChild<QPushButton*>("ok")->click();
    test::ProcessEvents();
    EXPECT_EQ(gSettings.queueLength, 3);
    EXPECT_EQ(OpenPreferencesWindow(), nullptr);

    // Cancel drops the edits.
    window = Open(kQueuePane);
    ASSERT_NE(window, nullptr);
    for (auto* check : window->findChildren<QCheckBox*>()) {
        if (check->property("zephBinding").toString() == "values.unlimited history") {
            // A click sends the same signals as the user's own, so the edit does reach the window
            // before Cancel drops it.
            check->click();
        }
    }
    window->findChild<QPushButton*>("cancel")->click();
    test::ProcessEvents();
    EXPECT_FALSE(UserDefaults::Standard().Bool("unlimited history"));
}

QComboBox* BoundPopup(QWidget* window, const char* binding) {
    // Gives the first popup with this binding, or null when the window has none.
    for (auto* popup : window->findChildren<QComboBox*>()) {
        if (popup->property("zephBinding").toString() == binding) {
            return popup;
        }
    }
    return nullptr;
}

TEST_F(PreferencesWindowTest, IdentifyAsShowsTheUserAgentSentAndChangesIt) {
    // A first start stores nothing under the key: the loader's own choice, Safari, is in effect.
    EXPECT_EQ(gSettings.userAgent, UserAgentForType(7));
    QWidget* window = Open(kConnectionPane);
    ASSERT_NE(window, nullptr);
    QComboBox* identify = BoundPopup(window, "values.user agent type");
    ASSERT_NE(identify, nullptr);
    EXPECT_EQ(identify->currentText(), "Safari");
    window->findChild<QPushButton*>("cancel")->click();
    test::ProcessEvents();

    struct Case {
        const char* title;
        std::int32_t type;
    };
    // Safari is in effect at the start, so it comes last, where choosing it is a real change from
    // Firefox.
    for (const Case& chosen : {Case{"Zephlow", 1}, Case{"Firefox", 4}, Case{"Safari", 7}}) {
        window = Open(kConnectionPane);
        ASSERT_NE(window, nullptr);
        identify = BoundPopup(window, "values.user agent type");
        // Chosen by title, so the order of the popup's entries does not matter.
        identify->setCurrentIndex(identify->findText(chosen.title));
        window->findChild<QPushButton*>("ok")->click();
        test::ProcessEvents();
        EXPECT_EQ(gSettings.userAgent, UserAgentForType(chosen.type)) << chosen.title;
        // The file holds the string requests send from the commit on, not only after a quit.
        ASSERT_EQ(Preferences().Synchronize(), noErr);
        // Asks the application's own domain directly, after the Synchronize, so a value that some
        // other layer supplies would not pass.
        const Value inFile =
            PreferenceDomain(kApplicationDomain, PreferenceScope::CurrentUserAnyHost)
                .Copy("User agent");
        // AsString gives null for a value that is not a string, so this must hold before the next
        // line dereferences it.
        ASSERT_NE(inFile.AsString(), nullptr) << chosen.title;
        EXPECT_EQ(*inFile.AsString(), UserAgentForType(chosen.type)) << chosen.title;
        window = Open(kConnectionPane);
        // A new window has to find the title again from what was stored.
        EXPECT_EQ(BoundPopup(window, "values.user agent type")->currentText(), chosen.title);
        window->findChild<QPushButton*>("cancel")->click();
        test::ProcessEvents();
    }
}

QSpinBox* BoundSpinBox(QWidget* window, const char* binding) {
    for (auto* spin : window->findChildren<QSpinBox*>()) {
        if (spin->property("zephBinding").toString() == binding) {
            return spin;
        }
    }
    return nullptr;
}

// Closes each visible sheet as it reads it, so the next call reports just what has come up since.
std::vector<std::string> ShownSheetTexts(QWidget* window) {
    std::vector<std::string> texts;
    for (auto* sheet : window->findChildren<QMessageBox*>()) {
        if (sheet->isVisible()) {
            texts.push_back(sheet->text().toStdString());
            sheet->close();
        }
    }
    return texts;
}

TEST_F(PreferencesWindowTest, APortOutOfRangeIsRefusedWithTheRange) {
    QWidget* window = Open(kSharingPane);
    ASSERT_NE(window, nullptr);
    QSpinBox* port = BoundSpinBox(window, "values.Share port");
    ASSERT_NE(port, nullptr);
    const std::vector<std::string> range{"Enter a number from 1024 to 65534."};
    port->setFocus();
    // With the old number selected, the typed digits replace it instead of adding to it.
    port->selectAll();
    QTest::keyClicks(port, "6000");
    // On the way to 6000 the field held 6, 60 and 600, all below 1024. No sheet comes up for
    // those, since more digits can still bring the number into range.
    EXPECT_TRUE(ShownSheetTexts(window).empty());
    QTest::keyClick(port, Qt::Key_0);
    EXPECT_TRUE(ShownSheetTexts(window).empty()) << "60000 is a port";
    // This would make 600009. No further digit could bring that back under 65534, so it is refused
    // at the keystroke.
    QTest::keyClick(port, Qt::Key_9);
    EXPECT_EQ(ShownSheetTexts(window), range);
    EXPECT_EQ(port->text(), "60000") << "the refused digit is not taken";

    window->activateWindow();
    // The sheet took the focus from the window, and the Tab below needs an active window to move
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    port->setFocus();
    port->selectAll();
    QTest::keyClicks(port, "80");
    // 80 could have grown into a port, so it is judged when Tab ends the editing.
    QTest::keyClick(port, Qt::Key_Tab);
    EXPECT_EQ(ShownSheetTexts(window), range) << "below the range";
    test::ProcessEvents();
    EXPECT_EQ(window->focusWidget(), port) << "the user corrects the number where it is";
    // The refused 80 gives way to the last accepted number.
    EXPECT_EQ(port->text(), "60000");
}

}  // namespace
}  // namespace zl
