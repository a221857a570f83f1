#pragma once

// A window's controls reach its controller's actions through these; an action runs only while
// the window and its controller are there.

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <cstdint>
#include <initializer_list>

#include "cocoa/cocoa_window_loading.h"

namespace zl {

// `action` with the field's number when the user edits one of the fields (text fields or
// editable combo boxes); text set by the program calls nothing.
template <class Controller>
void ConnectTextEdits(gui::Window& window, std::initializer_list<std::int32_t> fields,
                      void (Controller::*action)(std::int32_t)) {
    const QPointer<QWidget> widget = window.Widget();
    for (const std::int32_t field : fields) {
        QWidget* control = window.GetControl(field);
        auto* combo = qobject_cast<QComboBox*>(control);
        QLineEdit* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(control);
        if (!edit) {
            continue;
        }
        QObject::connect(edit, &QLineEdit::textEdited, edit, [widget, action, field] {
            if (auto* controller = ControllerOfWidget<Controller>(widget)) {
                (controller->*action)(field);
            }
        });
    }
}

// `action` with the index of the item the user chose in a pop-up or combo box.
template <class Controller>
void ConnectChoice(gui::Window& window, std::int32_t control, void (Controller::*action)(int)) {
    auto* combo = qobject_cast<QComboBox*>(window.GetControl(control));
    if (!combo) {
        return;
    }
    const QPointer<QWidget> widget = window.Widget();
    QObject::connect(combo, &QComboBox::activated, combo, [widget, action](int index) {
        if (auto* controller = ControllerOfWidget<Controller>(widget)) {
            (controller->*action)(index);
        }
    });
}

// `action` when the button is clicked.
template <class Controller>
void ConnectClick(gui::Window& window, std::int32_t control, void (Controller::*action)()) {
    auto* button = qobject_cast<QAbstractButton*>(window.GetControl(control));
    if (!button) {
        return;
    }
    const QPointer<QWidget> widget = window.Widget();
    QObject::connect(button, &QAbstractButton::clicked, button, [widget, action] {
        if (auto* controller = ControllerOfWidget<Controller>(widget)) {
            (controller->*action)();
        }
    });
}

}  // namespace zl
