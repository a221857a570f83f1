#include "platform/gui/modal_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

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

// The alerts placed so far, oldest first; closed ones are dropped as the next one is placed.
std::vector<QPointer<QWidget>>& OpenAlerts() {
    static std::vector<QPointer<QWidget>> alerts;
    return alerts;
}

const QWidget* LastOpenAlert(const QWidget& placing) {
    auto& alerts = OpenAlerts();
    std::erase_if(alerts, [&](const QPointer<QWidget>& alert) {
        return !alert || !alert->isVisible() || alert == &placing;
    });
    return alerts.empty() ? nullptr : alerts.back().data();
}

// The sheet open on the window, else the window: an alert transient for a window under a
// window-modal sheet would be blocked with it.
QWindow* TopOfOwner(const Window& owner) {
    for (QWidget* child : owner.Widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->isVisible() && child->windowModality() == Qt::WindowModal) {
            return child->windowHandle();
        }
    }
    return owner.Widget()->windowHandle();
}

// A dialog transient for its owner stays above it; without an owner it opens above all our
// windows.
void KeepAbove(QWidget& widget, const Window* owner) {
    if (widget.windowType() != Qt::Dialog) {
        const bool shown = widget.isVisible();
        widget.setWindowFlags((widget.windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
        widget.setVisible(shown);
    }
    widget.winId();  // the window handle that carries the owner
    QWindow* top = owner ? TopOfOwner(*owner) : nullptr;
    if (QWindow* handle = widget.windowHandle(); handle && handle != top) {
        handle->setTransientParent(top);
    }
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
    // The window manager would hide an alert with a minimised owner.
    KeepAbove(*widget, owner && !owner->Widget()->isMinimized() ? owner : nullptr);
    const QRect area = owner ? owner->Widget()->frameGeometry() : screen->availableGeometry();
    QRect frame(QPoint(0, 0), widget->size());
    frame.moveLeft(area.left() + (area.width() - frame.width()) / 2);
    frame.moveTop(area.top() + std::max(0, area.height() - frame.height()) / 5);
    if (const QWidget* last = LastOpenAlert(*widget)) {
        frame.moveTopLeft(last->geometry().topLeft() +
                          QPoint(kAlertCascadeStep, kAlertCascadeStep));
    }
    widget->setGeometry(frame);
    window.ConstrainToScreen();
    OpenAlerts().emplace_back(widget);
}

void MoveAlertsOntoSheet(const Window& parent, const Window& sheet) {
    QWindow* from = parent.Widget()->windowHandle();
    QWindow* onto = sheet.Widget()->windowHandle();
    for (const QPointer<QWidget>& alert : OpenAlerts()) {
        QWindow* handle = alert ? alert->windowHandle() : nullptr;
        if (handle && from && onto && handle->transientParent() == from) {
            handle->setTransientParent(onto);
            // The window system reads the owner when the window is shown: shown again, the
            // alert goes above the sheet.
            if (alert->isVisible()) {
                alert->hide();
                alert->show();
            }
        }
    }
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
