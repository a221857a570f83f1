#include "platform/gui/modal_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/main_thread_check.h"
#include "platform/gui/menu_bar.h"

namespace zl::gui {
namespace {

bool HasButtonWithCommand(const Window& window, FourCharCode command) {
    const auto buttons = window.Widget()->findChildren<QAbstractButton*>();
    return std::any_of(buttons.begin(), buttons.end(), [&](const QAbstractButton* button) {
        FourCharCode own = 0;
        return button->window() == window.Widget() &&
               ParseFourCC(button->property(kCommandProperty).toString().toStdString(), own) &&
               own == command;
    });
}

QScreen* ScreenOf(const Window* owner) {
    QScreen* screen = owner ? owner->Widget()->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

Window* AlertOwner() {
    QWidget* host = MenuBar::Instance().Host();
    if (host && host->isVisible()) {
        return Window::Of(host);
    }
    QWidget* active = QApplication::activeWindow();
    return active && active->isVisible() ? Window::Of(active) : nullptr;
}

void PlaceInAlertPosition(Window& window, const Window* owner) {
    QWidget* widget = window.Widget();
    QScreen* screen = ScreenOf(owner);
    if (!screen) {
        return;
    }
    const QRect area = owner ? owner->Widget()->frameGeometry() : screen->availableGeometry();
    QRect frame(QPoint(0, 0), widget->size());
    frame.moveLeft(area.left() + (area.width() - frame.width()) / 2);
    frame.moveTop(area.top() + std::max(0, area.height() - frame.height()) / 5);
    widget->setGeometry(frame);
    window.ConstrainToScreen();
}

ModalAnswer RunModalDialog(Window& window, const Window* owner) {
    AssertMainThread();
    QPointer<QWidget> widget = window.Widget();
    widget->adjustSize();
    PlaceInAlertPosition(window, owner);
    EventHandlerRef handler;
    InstallCommandHandler(
        window.Target(),
        [&window](FourCharCode command) {
            if (!HasButtonWithCommand(window, command)) {
                return eventNotHandledErr;  // the check box's own clicks among them
            }
            window.EndModal(static_cast<std::int32_t>(command));
            return noErr;
        },
        handler);
    ModalAnswer answer;
    answer.command = static_cast<FourCharCode>(window.RunModal());
    if (!widget) {
        return ModalAnswer{kHICommandCancel, false};
    }
    answer.checkBoxOn = GetControlValue(window.GetControl(kDialogCheckBox)) != 0;
    return answer;
}

void ShowInformationalAlertSheet(QWidget* window, std::string_view message,
                                 const std::vector<std::string>& buttons,
                                 std::function<void(int returnCode)> ended) {
    if (!window) {
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Information, window->windowTitle(),
                                  QString::fromStdString(LocalizedString(message)),
                                  QMessageBox::NoButton, window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    std::vector<QAbstractButton*> added;
    for (const std::string& title : buttons) {
        added.push_back(
            alert->addButton(QString::fromStdString(LocalizedString(title)),
                             added.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    if (!added.empty()) {
        alert->setDefaultButton(qobject_cast<QPushButton*>(added.front()));
    }
    QObject::connect(alert, &QMessageBox::buttonClicked, alert,
                     [added, ended = std::move(ended)](QAbstractButton* clicked) {
                         for (std::size_t i = 0; i < added.size(); ++i) {
                             if (added[i] == clicked && ended) {
                                 ended(kAlertFirstButtonReturn + static_cast<int>(i));
                             }
                         }
                     });
    alert->open();
}

}  // namespace zl::gui
