#pragma once

// Driving a nib window as a user does: its controls by number, clicks, typing; and where its
// reference images lie.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <string>

#include "platform/gui/window.h"

namespace zl::test {

inline QWidget* Control(QWidget* window, std::int32_t number) {
    return gui::Window::Of(window)->GetControl(number);
}

inline void Click(QWidget* window, std::int32_t number) {
    qobject_cast<QAbstractButton*>(Control(window, number))->click();
}

// Replaces the text of a field or an editable combo box as a user types it.
inline void Type(QWidget* window, std::int32_t number, const std::string& text) {
    QWidget* control = Control(window, number);
    auto* combo = qobject_cast<QComboBox*>(control);
    QLineEdit* field = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(control);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, QString::fromStdString(text));
}

// The open window of this title, if any.
inline QWidget* ShownWindow(const std::string& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        gui::Window* window = gui::Window::Of(widget);
        if (window && widget->isVisible() && window->Title() == title) {
            return widget;
        }
    }
    return nullptr;
}

// The reference image of that name for the Cocoa windows' screenshots.
inline std::filesystem::path CocoaReference(const std::string& name) {
    return std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "tests/cocoa/data/reference" /
           (name + ".png");
}

}  // namespace zl::test
