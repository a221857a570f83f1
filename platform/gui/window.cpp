#include "platform/gui/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QMenuBar>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "platform/gui/commands.h"
#include "platform/gui/main_thread_check.h"
#include "platform/gui/modal_dialog.h"
#include "platform/runtime/main_thread.h"

namespace zl::gui {
namespace {
constexpr char kWindowObjectName[] = "zl-window";
}

Window::Window(QWidget* widget) : QObject(widget), target_(EventTarget::Create(MainEventTarget())) {
    setObjectName(kWindowObjectName);
    widget->installEventFilter(this);
    ConnectCommandButtons();
    ConnectControlEvents();
    RememberWorkingFocus();
}

namespace {

bool IsMenuBar(const QWidget* widget) {
    return qobject_cast<const QMenuBar*>(widget) != nullptr;
}

// An in-place editor or a field inside a control belongs to that control.
QWidget* ControlOfFocus(QWidget* focus, const QWidget* window) {
    for (QWidget* w = focus; w && w != window; w = w->parentWidget()) {
        if (w->property(kControlIDProperty).isValid()) {
            return w;
        }
    }
    return focus;
}

bool CanTakeKeyboard(const QWidget* widget, const QWidget* window) {
    return widget && widget->window() == window && widget->isVisible() && widget->isEnabled() &&
           !IsMenuBar(widget);
}

}  // namespace

// The menu bar takes the keyboard for its own keys (after Escape closed one of its menus) and a
// window coming back to the front gives it to whatever Qt kept last, which may be that bar or,
// once an in-place editor has gone, the next widget in the tab order; the user still works in
// the widget that had it before.
void Window::RememberWorkingFocus() {
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == Widget() && !IsMenuBar(now)) {
            lastFocus_ = now;
            lastFocusControl_ = ControlOfFocus(now, Widget());
        }
    });
}

QWidget* Window::LastWorkingWidget() const {
    for (QWidget* widget : {lastFocus_.data(), lastFocusControl_.data()}) {
        if (CanTakeKeyboard(widget, Widget())) {
            return widget;
        }
    }
    return nullptr;
}

QWidget* Window::WorkingFocus() const {
    QWidget* focus = Widget()->focusWidget();
    if (IsMenuBar(focus)) {
        QWidget* last = LastWorkingWidget();
        return last ? last : focus;
    }
    return focus;
}

void Window::RestoreWorkingFocus() {
    QWidget* last = LastWorkingWidget();
    if (last && Widget()->focusWidget() != last) {
        last->setFocus(Qt::OtherFocusReason);
    }
}

void Window::ConnectCommandButtons() {
    const auto buttons = Widget()->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        FourCharCode command = 0;
        const QVariant property = button->property(kCommandProperty);
        if (!property.isValid() || !ParseFourCC(property.toString().toStdString(), command)) {
            continue;
        }
        QObject::connect(button, &QAbstractButton::clicked, this, [this, button, command] {
            SendCommand(command, TargetOfControl(button));
        });
    }
    // A pop-up menu with a command sends it each time the user picks an item.
    for (QComboBox* popup : Widget()->findChildren<QComboBox*>()) {
        FourCharCode command = 0;
        const QVariant property = popup->property(kCommandProperty);
        if (!property.isValid() || !ParseFourCC(property.toString().toStdString(), command)) {
            continue;
        }
        QObject::connect(popup, &QComboBox::activated, this,
                         [this, popup, command] { SendCommand(command, TargetOfControl(popup)); });
    }
}

std::shared_ptr<EventTarget> Window::TargetOfControl(QWidget* control) {
    auto& target = controlTargets_[control];
    if (!target) {
        target = EventTarget::Create(target_);
        QObject::connect(control, &QObject::destroyed, this,
                         [this, control] { controlTargets_.erase(control); });
    }
    return target;
}

Window* Window::Attach(QWidget* widget) {
    AssertMainThread();
    if (!widget) {
        return nullptr;
    }
    if (Window* existing = Of(widget); existing && existing->Widget() == widget) {
        return existing;
    }
    return new Window(widget);  // owned by the widget
}

Window* Window::Of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* window = w->findChild<Window*>(kWindowObjectName, Qt::FindDirectChildrenOnly)) {
            return window;
        }
    }
    return nullptr;
}

QWidget* Window::Widget() const {
    return static_cast<QWidget*>(parent());
}

QWidget* Window::GetControl(std::int32_t number) const {
    return FindControl(Widget(), ControlID{kControlSignature, number});
}

OSStatus Window::GetControlByID(ControlID id, QWidget*& out) const {
    return gui::GetControlByID(Widget(), id, out);
}

std::string Window::Title() const {
    return Widget()->windowTitle().toStdString();
}

void Window::SetTitle(std::string_view title) {
    Widget()->setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
}

QRect Window::Bounds() const {
    return Widget()->geometry();
}

void Window::SetBounds(const QRect& bounds) {
    AssertMainThread();
    placed_ = true;
    Widget()->setGeometry(bounds);
}

void Window::SetOpacity(double alpha) {
    Widget()->setWindowOpacity(alpha);
}

namespace {

constexpr char kFollowerName[] = "zl_floats_while_active";

// Window managers keep a tool window above its own application's windows only when it is
// transient for one of them; a floater belongs to none, so it stays on top while the
// application is in front and leaves the other applications' windows alone otherwise.
void FloatWhileApplicationIsActive(QWidget* widget, bool follow) {
    delete widget->findChild<QObject*>(kFollowerName, Qt::FindDirectChildrenOnly);
    if (!follow) {
        return;
    }
    auto* follower = new QObject(widget);  // owned by the widget
    follower->setObjectName(kFollowerName);
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, follower,
                     [widget](Qt::ApplicationState state) {
                         if (QWindow* window = widget->windowHandle()) {
                             window->setFlag(Qt::WindowStaysOnTopHint,
                                             state == Qt::ApplicationActive);
                         }
                     });
}

}  // namespace

void Window::SetFloating(bool floating, bool overOtherApplications) {
    floating_ = floating;
    // Changing the flags hides a shown window; it comes back as it was.
    const bool shown = Widget()->isVisible();
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    Widget()->setWindowFlag(Qt::Tool, floating);
    Widget()->setWindowFlag(Qt::WindowStaysOnTopHint,
                            floating && (overOtherApplications || active));
    FloatWhileApplicationIsActive(Widget(), floating && !overOtherApplications);
    if (shown) {
        Widget()->show();
    }
}

void Window::SetMetal(bool metal) {
    metal_ = metal;
    QWidget* widget = Widget();
    QPalette palette = QApplication::palette();
    if (metal) {
        // Solid colours: the style derives the toolbar's, the buttons' and the dimmed texts'
        // colours from these, and a gradient brush has none (it reads as black).
        const QColor brushed(0xb9, 0xb9, 0xb9);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Window, brushed);
            palette.setColor(group, QPalette::Button, brushed.lighter(112));
            palette.setColor(group, QPalette::WindowText, Qt::black);
            palette.setColor(group, QPalette::ButtonText, Qt::black);
        }
        palette.setColor(QPalette::Disabled, QPalette::Window, brushed);
        palette.setColor(QPalette::Disabled, QPalette::Button, brushed.lighter(112));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6e, 0x6e, 0x6e));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6e, 0x6e, 0x6e));
    }
    widget->setAutoFillBackground(true);
    widget->setPalette(palette);
    widget->update();
}

void Window::Show() {
    AssertMainThread();
    closed_ = false;
    if (!placed_ && !Widget()->isVisible()) {
        Centre();
    }
    Widget()->show();
}

void Window::ShowWithoutActivating() {
    Widget()->setAttribute(Qt::WA_ShowWithoutActivating, true);
    Show();
    Widget()->setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void Window::Select() {
    Show();
    Widget()->raise();
    Widget()->activateWindow();
}

void Window::Hide() {
    AssertMainThread();
    Widget()->hide();
}

bool Window::IsVisible() const {
    return Widget()->isVisible();
}

void Window::ShowAsSheet(Window& parentWindow) {
    QWidget* sheet = Widget();
    const QRect size = sheet->geometry();
    sheet->setParent(parentWindow.Widget(), Qt::Sheet | Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->resize(size.size());
    // Attached to the top of the parent, centred, as a sheet slides out of the title bar.
    const QRect host = parentWindow.Widget()->geometry();
    sheet->move(host.x() + (host.width() - sheet->width()) / 2, host.y());
    placed_ = true;
    Show();
    MoveAlertsOntoSheet(parentWindow, *this);
}

Window* Window::SheetParent() const {
    QWidget* widget = Widget();
    return widget->windowModality() == Qt::WindowModal ? Of(widget->parentWidget()) : nullptr;
}

void Window::Release() {
    AssertMainThread();
    releasing_ = true;
    Widget()->close();
    Widget()->deleteLater();
}

void Window::FreeWindowsLeftOpen() {
    AssertMainThread();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Freeing a window frees the sheets on it, which are listed too.
    std::vector<QPointer<QWidget>> left;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const Window* window = Of(top);
        if (window && window->Widget() == top && window->standardHandler_) {
            left.emplace_back(top);
        }
    }
    for (const QPointer<QWidget>& top : left) {
        delete top.data();
    }
}

void Window::Closed() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (frameDomain_) {
        SaveFrame(*frameDomain_, frameName_);
    }
    if (modalLoop_) {
        EndModal(kHICommandCancel);
    }
    Event closed(kEventClassWindow, kEventWindowClosed);
    SendEventToEventTarget(closed, target_);
    if (standardHandler_ && !releasing_) {
        releasing_ = true;
        Widget()->deleteLater();
    }
}

void Window::SetProperty(FourCharCode creator, FourCharCode tag, std::any value) {
    properties_[{creator, tag}] = std::move(value);
}

const std::any* Window::GetProperty(FourCharCode creator, FourCharCode tag) const {
    auto found = properties_.find({creator, tag});
    return found == properties_.end() ? nullptr : &found->second;
}

OSStatus Window::RemoveProperty(FourCharCode creator, FourCharCode tag) {
    return properties_.erase({creator, tag}) ? noErr : errWindowPropertyNotFound;
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Widget()) {
        auto* control = qobject_cast<QWidget*>(watched);
        return control && FilterControlEvent(control, event);
    }
    if (FilterWindowEvent(event)) {
        return true;
    }
    if (event->type() == QEvent::Close && !releasing_) {
        Event close(kEventClassWindow, kEventWindowClose);
        if (SendEventToEventTarget(close, target_) == noErr) {
            event->ignore();  // a handler took the close box
            return true;
        }
    }
    if (event->type() == QEvent::Close) {
        Closed();
    }
    return false;
}

}  // namespace zl::gui
