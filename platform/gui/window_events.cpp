// The events a window and its controls send, the keys that press its default and cancel
// buttons, its modal runs and its frame services.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTextEdit>
#include <QWidget>
#include <sstream>

#include "platform/gui/commands.h"
#include "platform/gui/control_events.h"
#include "platform/gui/main_thread_check.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"

namespace zl::gui {
namespace {

// The value travels as a 32-bit integer whichever control sends it, so handlers read one parameter
// type.
Event ControlEvent(FourCharCode eventClass, std::uint32_t kind, std::int32_t value) {
    Event event(eventClass, kind);
    event.SetParameter(kEventParamControlValue, FourCC("long"), value);
    return event;
}

// 0 stands for a key that HandleKey leaves to Qt.
std::int32_t CharCodeOf(const QKeyEvent& key) {
    switch (key.key()) {
        case Qt::Key_Return:
            return kReturnCharCode;
        case Qt::Key_Enter:  // the keypad's
            return kEnterCharCode;
        case Qt::Key_Escape:
            return kEscapeCharCode;
        default:
            return 0;
    }
}

// Return has to stay a line break in a multi-line editor, so HandleKey asks this before it presses
// a button. qobject_cast accepts null, so a key without a control gives false.
bool TakesNewLines(const QWidget* control) {
    return qobject_cast<const QPlainTextEdit*>(control) || qobject_cast<const QTextEdit*>(control);
}

// SaveFrame and RestoreFrame share this key: a window named "main" is stored under "main frame".
std::string FrameKey(std::string_view name) {
    return std::string(name) + " frame";
}

}  // namespace

Window::~Window() {
    // A window freed during its modal run ends the run with the cancel code.
    if (modalLoop_) {
        // quit() only asks the loop to stop. RunModal is still on the stack, and its local result
        // holds the cancel code unless EndModal stored another.
        modalLoop_->quit();
    }
}

void Window::ConnectControlEvents() {
    const auto controls = Widget()->findChildren<QWidget*>();
    // findChildren goes through all levels of nesting; children without a control ID are passed
    // over and send nothing.
    for (QWidget* control : controls) {
        if (control->property(kControlIDProperty).isValid()) {
            ConnectControl(control);
        }
    }
}

void Window::AdoptControl(QWidget* control) {
    // A control whose top-level widget is another window is ignored, with no sign to the caller.
    if (control && control->window() == Widget()) {
        ConnectControl(control);
    }
}

// Wire a control once: the connections below add up, so a second call would send its signal events
// twice.
void Window::ConnectControl(QWidget* control) {
    control->installEventFilter(this);
    // The target is looked up at each send, not at wiring time. Passing `this` as the context of
    // the connections below ends them when the window goes, so the captured pointer is not used
    // after that.
    auto send = [this, control](Event event) {
        SendEventToEventTarget(event, TargetOfControl(control));
    };
    // A button with a command property sends no value event from here; the other casts fail for it
    // too, so it gets only the event filter.
    if (auto* button = qobject_cast<QAbstractButton*>(control);
        button && !button->property(kCommandProperty).isValid()) {
        QObject::connect(button, &QAbstractButton::clicked, this, [send, control] {
            send(ControlEvent(kEventClassControl, kEventControlValueFieldChanged,
                              GetControlValue(control)));
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // activated fires when the user chooses, even the same item again, and not when code sets
        // the index. Qt counts items from 0 and the event from 1, so the first item sends 1.
        QObject::connect(combo, &QComboBox::activated, this, [send](int index) {
            send(ControlEvent(kEventClassControl, kEventControlHit, index + 1));
        });
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        // Unlike activated, valueChanged also fires for a change made in code, so a handler that
        // sets the slider to a new value is called again from inside itself.
        QObject::connect(slider, &QAbstractSlider::valueChanged, this, [send](int value) {
            send(ControlEvent(kEventClassControl, kEventControlValueFieldChanged, value));
        });
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        QObject::connect(spin, &QSpinBox::valueChanged, this, [send](int value) {
            send(ControlEvent(kEventClassControl, kEventControlValueFieldChanged, value));
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // textEdited leaves out setText, so filling the field from code sends no change event.
        QObject::connect(edit, &QLineEdit::textEdited, this,
                         [send] { send(Event(kEventClassTextField, kEventTextDidChange)); });
    }
}

// True means the event is used up. Focus changes are reported (part 1 on gain, 0 on loss) and then
// passed on whatever the handlers return; only a key press can be used up.
bool Window::FilterControlEvent(QWidget* control, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            Event focus(kEventClassControl, kEventControlSetFocusPart);
            focus.SetParameter(kEventParamControlPart, FourCC("long"),
                               std::int32_t{event->type() == QEvent::FocusIn ? 1 : 0});
            SendEventToEventTarget(focus, TargetOfControl(control));
            return false;
        }
        case QEvent::KeyPress:
            return HandleKey(control, event);
        default:
            return false;
    }
}

bool Window::FilterWindowEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: {
            // Before the handlers look at the focus: Qt restores it only after this event.
            if (event->type() == QEvent::WindowActivate) {
                RestoreWorkingFocus();
            }
            Event activation(kEventClassWindow, event->type() == QEvent::WindowActivate
                                                    ? kEventWindowActivated
                                                    : kEventWindowDeactivated);
            SendEventToEventTarget(activation, target_);
            return false;
        }
        case QEvent::Move:
        case QEvent::Resize:
            // Moves and resizes of a window not yet shown, such as those made while placing it,
            // send no bounds event.
            if (Widget()->isVisible()) {
                Event bounds(kEventClassWindow, kEventWindowBoundsChanged);
                SendEventToEventTarget(bounds, target_);
            }
            return false;
        case QEvent::MouseButtonDblClick: {
            Event click(kEventClassWindow, kEventWindowDoubleClick);
            // Used up only when a handler returns noErr; any other status leaves the double click
            // to Qt.
            return SendEventToEventTarget(click, target_) == noErr;
        }
        case QEvent::KeyPress:
            return HandleKey(nullptr, event);
        default:
            return false;
    }
}

// Offers Return, keypad Enter and Escape to the handlers first, then to the buttons. Any status
// but noErr counts as not handled: Escape then clicks the cancel button, the other two the default
// button or, failing that, the one with the OK command. A null control means the key reached the
// window itself.
bool Window::HandleKey(QWidget* control, QEvent* event) {
    // Both callers pass only KeyPress events, which is what makes this cast valid.
    const std::int32_t code = CharCodeOf(*static_cast<QKeyEvent*>(event));
    if (code == 0) {
        return false;
    }
    Event key(kEventClassKeyboard, kEventRawKeyDown);
    key.SetParameter(kEventParamKeyMacCharCodes, FourCC("long"), code);
    if (SendEventToEventTarget(key, control ? TargetOfControl(control) : target_) == noErr) {
        return true;
    }
    if (code == kEscapeCharCode) {
        return PressButtonWithCommand(kHICommandCancel);
    }
    // False for a multi-line editor, so the key goes on and breaks the line. The || stops at the
    // first success, so at most one button is clicked.
    return !TakesNewLines(control) &&
           (PressDefaultButton() || PressButtonWithCommand(kHICommandOK));
}

namespace {

// Clicks the first enabled, shown button of `window` that `wanted` takes.
template <class Wanted>
bool PressButtonWhere(QWidget* window, Wanted wanted) {
    // The search also finds buttons of child windows, which the window() test leaves out. Without
    // the enabled test a disabled button would count as pressed, since click() does nothing on it.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->window() == window && button->isEnabled() && button->isVisible() &&
            wanted(*button)) {
            // A click can run a handler that closes the window, so no widget is touched after it.
            button->click();
            return true;
        }
    }
    return false;
}

}  // namespace

bool Window::PressDefaultButton() {
    return PressButtonWhere(Widget(), [](QAbstractButton& button) {
        // Only QPushButton has a default state; other kinds of button are not taken.
        const auto* push = qobject_cast<QPushButton*>(&button);
        return push && push->isDefault();
    });
}

bool Window::PressButtonWithCommand(FourCharCode command) {
    return PressButtonWhere(Widget(), [command](QAbstractButton& button) {
        FourCharCode own = 0;
        // `own` counts only when the property's text parses as a four-character code.
        return ParseFourCC(button.property(kCommandProperty).toString().toStdString(), own) &&
               own == command;
    });
}

void Window::SetMinimumSize(const QSize& size) {
    // Remembered apart from the widget, because SetResizable(false) overwrites the widget's own
    // minimum and SetResizable(true) needs this one back.
    minimumSize_ = size;
    Widget()->setMinimumSize(size);
}

void Window::SetResizable(bool resizable) {
    AssertMainThread();
    if (resizable) {
        Widget()->setMinimumSize(minimumSize_);
        // setFixedSize limits the maximum as well; QWIDGETSIZE_MAX is Qt's value for no limit.
        Widget()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        Widget()->setFixedSize(Widget()->size());
    }
}

namespace {

// Null when there is no screen at all; both callers then leave the window where it is.
QScreen* ScreenOf(const QWidget* widget) {
    return widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
}

// A window not yet shown has its nib size, which its layout may still have to grow.
void TakeLaidOutSize(QWidget* widget) {
    if (!widget->isVisible() && widget->layout()) {
        // activate() brings the layout up to date before its hint is read. expandedTo takes the
        // larger of each side: 300 by 200 with a hint of 320 by 150 becomes 320 by 200.
        widget->layout()->activate();
        widget->resize(widget->size().expandedTo(widget->minimumSizeHint()));
    }
}

}  // namespace

void Window::Centre() {
    CentreOn(nullptr);
}

// Centres on the parent's frame when the parent is visible, otherwise on the free area of the
// screen. A hidden parent still decides which screen that is.
void Window::CentreOn(const Window* parent) {
    QScreen* screen = ScreenOf(parent ? parent->Widget() : Widget());
    if (!screen) {
        return;
    }
    // Must come before centring: growing later would extend the window right and down and leave it
    // off centre.
    TakeLaidOutSize(Widget());
    const bool onParent = parent && parent->Widget()->isVisible();
    const QRect area = onParent ? parent->Widget()->frameGeometry() : screen->availableGeometry();
    QRect frame = Widget()->geometry();
    frame.moveCenter(area.center());
    Widget()->setGeometry(frame);
    // A parent near a screen edge can put the centred window partly outside; this pulls it back.
    ConstrainToScreen();
}

void Window::ConstrainToScreen() {
    QScreen* screen = ScreenOf(Widget());
    if (!screen) {
        return;
    }
    // Centre, CentreOn and RestoreFrame all end in this call, so the window is marked as placed
    // here for each of them.
    placed_ = true;
    const QRect available = screen->availableGeometry();
    QRect frame = Widget()->geometry();
    // Shrinking first keeps the ranges below valid, since std::clamp needs a low bound no higher
    // than its high one.
    frame.setSize(frame.size().boundedTo(available.size()));
    // QRect's right() is left + width - 1, hence the + 1. On an area from 0 to 1919 a window 400
    // wide may start at 0 to 1520, so 1700 becomes 1520.
    frame.moveLeft(
        std::clamp(frame.left(), available.left(), available.right() - frame.width() + 1));
    frame.moveTop(
        std::clamp(frame.top(), available.top(), available.bottom() - frame.height() + 1));
    Widget()->setGeometry(frame);
}

void Window::PlaceWhereLastLeft(PreferenceDomain& domain, std::string_view name,
                                const Window* parent) {
    // The domain is kept by address and must outlive its use by the window; the name is copied,
    // since a view may not last.
    frameDomain_ = &domain;
    frameName_ = std::string(name);
    if (!RestoreFrame(domain, name)) {
        CentreOn(parent);
    }
}

void Window::SaveFrame(PreferenceDomain& domain, std::string_view name) const {
    // geometry() leaves out the title bar, as does the setGeometry in RestoreFrame. Using
    // frameGeometry() here would shift the window at each save and restore.
    const QRect frame = Widget()->geometry();
    domain.Set(FrameKey(name),
               Value::String(std::to_string(frame.x()) + " " + std::to_string(frame.y()) + " " +
                             std::to_string(frame.width()) + " " + std::to_string(frame.height())));
}

bool Window::RestoreFrame(const PreferenceDomain& domain, std::string_view name) {
    const Value stored = domain.Copy(FrameKey(name));
    const std::string* text = stored.AsString();
    int x = 0, y = 0, width = 0, height = 0;
    // With no text the stream is empty and the reads fail, just as they do for fewer than four
    // numbers.
    std::istringstream fields(text ? *text : std::string());
    // Negative x and y are accepted, as a screen may lie left of or above the primary one; an
    // empty size is not.
    if (!(fields >> x >> y >> width >> height) || width <= 0 || height <= 0) {
        return false;
    }
    Widget()->setGeometry(x, y, width, height);
    // The screens may differ from those the frame was saved on.
    ConstrainToScreen();
    return true;
}

void Window::SetKeyboardFocus(QWidget* control) {
    if (control && control->window() == Widget()) {
        // Set while the window is behind, it is what the window gives the keyboard to in front.
        lastFocus_ = control;
        lastFocusControl_ = control;
        control->setFocus(Qt::OtherFocusReason);
    }
}

// Shows the window application-modal and blocks in a nested event loop until EndModal or the
// destructor quits it. The loop and the result are locals lent out through modalLoop_ and
// modalResult_, valid only while this call runs.
std::int32_t Window::RunModal() {
    AssertMainThread();
    QEventLoop loop;
    std::int32_t result = kHICommandCancel;
    modalLoop_ = &loop;
    modalResult_ = &result;
    // QPointer turns null when the widget is destroyed. Being a local, it can still be tested
    // after the loop when the window object is gone.
    QPointer<QWidget> widget = Widget();
    const Qt::WindowModality modality = widget->windowModality();
    const bool shown = widget->isVisible();
    widget->hide();  // modality changes with the next show
    widget->setWindowModality(Qt::ApplicationModal);
    Select();
    loop.exec();
    // The window may have been freed during the run; then `this` is gone too.
    if (widget) {
        // Cleared before hide() and setVisible(), which can run handlers; an EndModal called from
        // one of them then does nothing.
        modalLoop_ = nullptr;
        modalResult_ = nullptr;
        widget->hide();
        widget->setWindowModality(modality);
        widget->setVisible(shown);
    }
    return result;
}

// Does nothing outside a modal run. The result is stored before the loop is told to stop, and of
// several calls in one run the last wins.
void Window::EndModal(std::int32_t result) {
    if (modalLoop_) {
        *modalResult_ = result;
        modalLoop_->quit();
    }
}

}  // namespace zl::gui
