/*
 * Checks the alerts that open beside the application without blocking it: their text, their place
 * on screen, the window they are transient for and how they close. The tests raise an alert and
 * then look for its window among Qt's top-level widgets by object name, reading the text from
 * control 3 and clicking OK as control 1. The window comes from the resources folder, so SetUp has
 * to point there before an alert is raised. Closing takes a turn of the event loop, which is why
 * events are processed before windows are counted again. An alert left open would shift the place
 * of the next one, so TearDown releases those that remain.
 */
#include "mainwindow/standard_alert.h"

#include "mainwindow/window_services.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdlib>

#include "platform/gui/modal_dialog.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl {
namespace {

// Qt promises no order for its top-level widgets, so callers sort the result or search it by text.
// The visibility check leaves out an alert that is already closed but not yet destroyed.
std::vector<gui::Window*> OpenAlerts() {
    std::vector<gui::Window*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "StandardAlert" && widget->isVisible()) {
            alerts.push_back(gui::Window::Of(widget));
        }
    }
    return alerts;
}

// Compares with the text as displayed, after the format has been filled in. Gives null when no
// open alert matches.
gui::Window* OpenAlertSaying(std::string_view text) {
    for (gui::Window* alert : OpenAlerts()) {
        if (gui::GetControlText(alert->GetControl(3)) == text) {
            return alert;
        }
    }
    return nullptr;
}

class StandardAlertTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set again before each test, which also undoes the other folder chosen by the missing nib
        // test.
        gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
    }
    void TearDown() override {
        // OpenAlerts() returns its own vector, so releasing windows does not disturb the loop.
        for (gui::Window* alert : OpenAlerts()) {
            alert->Release();
        }
        test::ProcessEvents();
    }
};

TEST_F(StandardAlertTest, AlertsPileUpWithoutBlockingAndEachClosesWithItsOK) {
    ShowStandardAlert(0, "Item is currently active.");
    // Two conversions happen here: %@ takes the argument, and each carriage return is shown as a
    // line feed.
    ShowStandardAlert(2, "The download of \r%@\rfailed because the server could not be found.",
                      {std::string("file.zip")});
    auto alerts = OpenAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(alerts[0]->IsInWindowMenu());

    std::vector<std::string> texts;
    for (auto* alert : alerts) {
        texts.push_back(gui::GetControlText(alert->GetControl(3)));
    }
    // Sorting makes the comparison independent of window order: "Item" comes before "The".
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts[0], "Item is currently active.");
    EXPECT_EQ(texts[1],
              "The download of \nfile.zip\nfailed because the server could not be found.");

    // It does not matter which of the two alerts comes first. The point is that OK closes the one
    // it belongs to and the other is still there.
    QTest::mouseClick(qobject_cast<QPushButton*>(alerts[0]->GetControl(1)), Qt::LeftButton);
    test::ProcessEvents();
    auto left = OpenAlerts();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], alerts[1]);
}

TEST_F(StandardAlertTest, OtherCommandsLeaveTheAlertOpen) {
    ShowStandardAlert(1, "Text with a %% sign");
    auto alerts = OpenAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(gui::GetControlText(alerts[0]->GetControl(3)), "Text with a % sign");
    // A command event built by hand, carrying a code that is not OK. The alert's handler has to
    // tell commands apart and not close on whichever one reaches it.
    Event other(FourCC("cmds"), 1);
    other.SetParameter(kEventParamDirectObject, FourCC("hcmd"), std::uint32_t{FourCC("Othr")});
    SendEventToEventTarget(other, alerts[0]->Target());
    test::ProcessEvents();
    EXPECT_EQ(OpenAlerts().size(), 1u);
}

TEST_F(StandardAlertTest, TheCoresTextIsNeverReadAsAFormat) {
    MainWindowServices services;
    // The text from the service is content, not a format. Read as a format, its %s and %@ would
    // ask for arguments that are not there.
    services.ShowStandardAlert("100% done: %s%n%@");
    auto alerts = OpenAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(gui::GetControlText(alerts[0]->GetControl(3)), "100% done: %s%n%@");
}

TEST_F(StandardAlertTest, AnAlertOpensOverTheWindowInFrontOrTheMiddleOfTheScreen) {
    ShowStandardAlert(0, "Item is currently active.");
    QWidget* alone = OpenAlerts().at(0)->Widget();
    // A copy of the rectangle, so it can still be used further down when this alert is gone.
    const QRect screen = alone->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(alone->geometry()));
    // One pixel of slack, because centres are whole numbers and halving an odd width rounds.
    EXPECT_LE(std::abs(alone->geometry().center().x() - screen.center().x()), 1);
    // The first alert has to go before the next part: a new alert is offset from one still open
    // and would not be centred over the owner.
    OpenAlerts().at(0)->Release();
    test::ProcessEvents();

    QWidget owner;
    owner.setGeometry(screen.left() + 40, screen.top() + 30, 500, 400);
    gui::Window::Attach(&owner);
    owner.show();
    QApplication::setActiveWindow(&owner);
    ShowStandardAlert(0, "Item is currently active.");
    QWidget* over = OpenAlerts().at(0)->Widget();
    EXPECT_TRUE(owner.frameGeometry().contains(over->geometry().center()));
    EXPECT_LE(std::abs(over->geometry().center().x() - owner.frameGeometry().center().x()), 1);
    // Transient for it: the window system keeps the alert above its window.
    EXPECT_EQ(over->windowType(), Qt::Dialog);
    EXPECT_EQ(over->windowHandle()->transientParent(), owner.windowHandle());

    // A minimised window would take its alert out of sight with it: then the alert is the
    // application's.
    owner.showMinimized();
    ShowStandardAlert(0, "The download failed.");
    // The alert over the owner is still open as well, so the new one is found by its text and not
    // by position.
    gui::Window* unowned = OpenAlertSaying("The download failed.");
    ASSERT_NE(unowned, nullptr);
    EXPECT_EQ(unowned->Widget()->windowHandle()->transientParent(), nullptr);
}

// A sheet that opens on the alert's window later takes the alert over: still above the window,
// and its OK still answers while the sheet is open.
TEST_F(StandardAlertTest, ASheetOpeningOnTheAlertsWindowLeavesTheAlertAnswerable) {
    QWidget owner;
    owner.setGeometry(40, 30, 500, 400);
    gui::Window::Attach(&owner);
    owner.show();
    QApplication::setActiveWindow(&owner);
    ShowStandardAlert(0, "File sharing could not start on port 2550.");
    gui::Window* alert = OpenAlerts().at(0);

    auto* sheet = new QWidget;
    sheet->resize(300, 100);
    gui::Window::Attach(sheet);
    gui::Window::Of(sheet)->ShowAsSheet(*gui::Window::Of(&owner));
    test::ProcessEvents();
    ASSERT_EQ(sheet->windowModality(), Qt::WindowModal);
    // A window-modal sheet blocks its parent window and what belongs to it. Made transient for the
    // sheet instead of the owner, the alert stays outside that block and can take the click below.
    EXPECT_EQ(alert->Widget()->windowHandle()->transientParent(), sheet->windowHandle());

    QTest::mouseClick(qobject_cast<QPushButton*>(alert->GetControl(1)), Qt::LeftButton);
    test::ProcessEvents();
    EXPECT_TRUE(OpenAlerts().empty());
    // Deleted while owner is still alive. If the sheet has become its child, Qt takes it off the
    // list of children here and it is not deleted a second time.
    delete sheet;
}

// Several failed downloads: each alert is seen, offset from the last one still open.
TEST_F(StandardAlertTest, AlertsCascadeFromTheLastStillOpenAndStayAboveTheApplication) {
    const QPoint step(gui::kAlertCascadeStep, gui::kAlertCascadeStep);
    for (int i = 0; i < 3; ++i) {
        ShowStandardAlert(0, "The download of \r%@\rfailed.", {"f" + std::to_string(i)});
    }
    std::vector<gui::Window*> alerts = OpenAlerts();
    ASSERT_EQ(alerts.size(), 3u);
    // Each alert opens further right than the one before, so sorting by x gives back the order of
    // opening.
    std::sort(alerts.begin(), alerts.end(),
              [](gui::Window* a, gui::Window* b) { return a->Widget()->x() < b->Widget()->x(); });
    const QPoint first = alerts[0]->Widget()->pos();
    // With a first alert at (300, 200) and a step of 20, the others are at (320, 220) and (340,
    // 240).
    EXPECT_EQ(alerts[1]->Widget()->pos(), first + step);
    EXPECT_EQ(alerts[2]->Widget()->pos(), first + step * 2);
    // Dialogs transient for no window: the window system keeps them above all of ours.
    for (gui::Window* alert : alerts) {
        EXPECT_EQ(alert->Widget()->windowType(), Qt::Dialog);
        ASSERT_NE(alert->Widget()->windowHandle(), nullptr);
        EXPECT_EQ(alert->Widget()->windowHandle()->transientParent(), nullptr);
    }

    // The last one answered: the next takes its place beside the one still open before it.
    alerts[2]->Release();
    test::ProcessEvents();
    ShowStandardAlert(0, "Item is currently active.");
    const gui::Window* next = OpenAlertSaying("Item is currently active.");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Widget()->pos(), first + step * 2);

    // All answered: the next one is back in the alert position.
    for (gui::Window* alert : OpenAlerts()) {
        alert->Release();
    }
    test::ProcessEvents();
    ShowStandardAlert(0, "Item is currently active.");
    EXPECT_EQ(OpenAlerts().at(0)->Widget()->pos(), first);
}

TEST_F(StandardAlertTest, AMissingNibShowsNothing) {
    gui::SetResourcesFolder(test::GuiTestData() / "resources");
    // When the window can't be loaded, the call returns without opening anything.
    ShowStandardAlert(0, "never seen");
    EXPECT_TRUE(OpenAlerts().empty());
}

}  // namespace
}  // namespace zl
