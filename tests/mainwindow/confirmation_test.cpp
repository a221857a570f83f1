// The confirmation questions of the nib "confirm": each answers by its button and its Trash
// check box, as the queue, the sidebar and the uploads read it.
#include "mainwindow/confirmation.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "platform/gui/commands.h"
#include "platform/gui/resources.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl {
namespace {

std::filesystem::path Reference(const std::string& name) {
    return std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference" /
           (name + ".png");
}

class ConfirmationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
    }
    void TearDown() override { test::ProcessEvents(); }
};

TEST(ConfirmationRule, OKConfirmsAndCountsTheCheckBoxUnlessTheCallerIgnoresIt) {
    const struct {
        FourCharCode command;
        bool checkBox;
        bool ignore;
        bool confirmed;
        bool trash;
    } cases[] = {
        {gui::kHICommandOK, true, false, true, true},
        {gui::kHICommandOK, false, false, true, false},
        {gui::kHICommandOK, true, true, true, false},
        {gui::kHICommandCancel, true, false, false, false},
        {FourCC("othr"), true, false, false, false},
    };
    for (const auto& c : cases) {
        const auto answer = ConfirmationFromAnswer({c.command, c.checkBox}, c.ignore);
        EXPECT_EQ(answer.confirmed, c.confirmed) << FourCCToString(c.command);
        EXPECT_EQ(answer.moveToTrash, c.trash) << FourCCToString(c.command);
    }
}

TEST_F(ConfirmationTest, EveryWindowAnswersByItsButtonAndItsTrashCheckBox) {
    const struct {
        const char* window;
        bool hasTrashBox;
    } windows[] = {
        {"confirm", true},      {"confirmAll", true},       {"confirmAllNoTrash", false},
        {"confirmClear", true}, {"confirmRemove", true},    {"confirmFilters", false},
        {"confirmTotal", true}, {"confirmCancelled", true}, {"confirmInactive", true},
    };
    for (const auto& w : windows) {
        for (const bool ok : {true, false}) {
            test::WhenModalShows([ok](QWidget* dialog) {
                if (auto* box = dialog->findChild<QAbstractButton*>("trash")) {
                    QTest::mouseClick(box, Qt::LeftButton);
                }
                QTest::mouseClick(dialog->findChild<QAbstractButton*>(ok ? "ok" : "cancel"),
                                  Qt::LeftButton);
            });
            const auto answer = RunConfirmation(w.window);
            EXPECT_EQ(answer.confirmed, ok) << w.window;
            EXPECT_EQ(answer.moveToTrash, ok && w.hasTrashBox) << w.window;
        }
        test::WhenModalShows([](QWidget* dialog) {
            if (auto* box = dialog->findChild<QAbstractButton*>("trash")) {
                QTest::mouseClick(box, Qt::LeftButton);
            }
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        const auto ignored = RunConfirmation(w.window, true);
        EXPECT_TRUE(ignored.confirmed) << w.window;
        EXPECT_FALSE(ignored.moveToTrash) << w.window;
    }
    test::ProcessEvents();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
    }
}

TEST_F(ConfirmationTest, AWindowThatCannotBeMadeAnswersCancel) {
    const auto answer = RunConfirmation("confirmNothing");
    EXPECT_FALSE(answer.confirmed);
    EXPECT_FALSE(answer.moveToTrash);
}

TEST_F(ConfirmationTest, Screenshot) {
    for (const char* name : {"confirmAll", "confirmFilters"}) {
        test::WhenModalShows([name](QWidget* dialog) {
            const QImage image = test::Grab(dialog);
            EXPECT_TRUE(test::MatchesReference(image, Reference(name))) << name;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        EXPECT_FALSE(RunConfirmation(name).confirmed);
    }
}

}  // namespace
}  // namespace zl
