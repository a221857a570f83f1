#pragma once

// The first start on a desktop, shared by the desktops of several screen sizes.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

#include "core/application.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/gui/menu_bar.h"
#include "tests/app/desktop_steps.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"

namespace zl::test {

inline QWidget* ShownFloater() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "Floater" && Shown(widget)) {
            return widget;
        }
    }
    return nullptr;
}

inline bool OnTheFloater(const QWidget* widget) {
    return widget && widget->window()->objectName() == "Floater";
}

// The names of the things the user reaches for first that a click does not reach where they are
// drawn: the buttons of `question`, and the menu titles and the toolbar buttons of the main
// window that the floater covers (the question stands over some while it is asked).
inline std::vector<std::string> CoveredFirstSteps(const QWidget* question) {
    std::vector<std::string> covered;
    for (QAbstractButton* button : question->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && WhatAClickOnItReaches(button) != button) {
            covered.push_back("the button " + button->text().toStdString());
        }
    }
    QMenuBar* bar = gui::MenuBar::Instance().Widget();
    if (!bar || !bar->isVisible()) {
        covered.push_back("the menu bar, not shown");
        return covered;
    }
    for (QAction* menu : bar->actions()) {
        const QRect title = bar->actionGeometry(menu);
        if (menu->isVisible() && !title.isEmpty() &&
            OnTheFloater(WhatAClickAtReaches(bar->mapToGlobal(title.center())))) {
            covered.push_back("the menu " + menu->text().toStdString());
        }
    }
    for (const QToolBar* toolbar : bar->window()->findChildren<QToolBar*>()) {
        for (QToolButton* button : toolbar->findChildren<QToolButton*>()) {
            if (button->isVisible() && OnTheFloater(WhatAClickOnItReaches(button))) {
                covered.push_back("the toolbar button " + button->text().toStdString());
            }
        }
    }
    return covered;
}

// At the first start the set-up question stands on the main window and the floater opens, its
// frame within the screen's available area: the user sees and clicks the question's buttons, the
// main window's menus and its toolbar buttons, and answers the question.
inline void TheFloaterCoversNothingAtTheFirstStart() {
    SetStoredPreferences(
        {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
    QPointer<QWidget> sheet;  // gone once answered
    std::vector<std::string> covered;
    QRect floater, available;
    QAbstractButton* dontInstall = nullptr;
    Script script;
    script.Then("the set-up sheet and the floater shown", [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (Shown(widget) && widget->windowModality() == Qt::WindowModal) {
                sheet = widget;
            }
        }
        return sheet && ShownFloater() && gStartupDone;
    });
    const auto everythingSeen = [&] {
        covered = CoveredFirstSteps(sheet);
        const QWidget* shown = ShownFloater();
        floater = shown ? shown->frameGeometry() : QRect();
        available = shown ? shown->screen()->availableGeometry() : QRect();
        return covered.empty() && available.contains(floater);
    };
    script.Then("everything seen where it is", ForAWhile(20, everythingSeen));
    script.Then("Don't Install clicked", [&] {
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
            if (button->text() == "Don't Install") {
                dontInstall = button;
            }
        }
        if (QWidget* reached = dontInstall ? WhatAClickOnItReaches(dontInstall) : nullptr) {
            QTest::mouseClick(reached, Qt::LeftButton);
        }
        return true;
    });
    script.Then("the question answered", [&] { return !sheet || !sheet->isVisible(); });
    RunWholeApplication([&] { script.Run(); });
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_EQ(covered, std::vector<std::string>{});
    EXPECT_TRUE(available.contains(floater))
        << "the floater's frame (" << floater.x() << ", " << floater.y() << ", " << floater.width()
        << " x " << floater.height() << ") is not within the available area (" << available.x()
        << ", " << available.y() << ", " << available.width() << " x " << available.height() << ")";
    ASSERT_NE(dontInstall, nullptr);
}

}  // namespace zl::test
