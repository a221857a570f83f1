#pragma once

// A window of the application: the top-level widget made from a nib, with its controls found by
// ID, properties keyed by (creator, tag), sheets, and the attributes the windows set.

#include <any>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <memory>

#include "platform/gui/controls.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

class QEventLoop;
class QWidget;

namespace zl {
class PreferenceDomain;
}

namespace zl::gui {

// The widget owns its Window (a child object), so a window lives exactly as long as what is on
// screen; Release() ends both.
class Window : public QObject {
  public:
    // Makes `widget` a window of the application. Returns the existing Window when it is one.
    static Window* Attach(QWidget* widget);
    // The Window that a widget (a control, or the window itself) belongs to, or null.
    static Window* Of(const QWidget* widget);

    QWidget* Widget() const;

    QWidget* GetControl(std::int32_t number) const;
    OSStatus GetControlByID(ControlID id, QWidget*& out) const;

    std::string Title() const;
    void SetTitle(std::string_view title);
    QRect Bounds() const;  // content bounds in global coordinates
    void SetBounds(const QRect& bounds);
    void SetOpacity(double alpha);
    // A floating window stays above the document windows and does not take their place; with
    // `overOtherApplications` it stays above the windows of every application.
    void SetFloating(bool floating, bool overOtherApplications = true);
    bool IsFloating() const { return floating_; }
    // The Window menu lists every window unless told otherwise.
    void SetInWindowMenu(bool listed) { inWindowMenu_ = listed; }
    bool IsInWindowMenu() const { return inWindowMenu_; }

    // The brushed-metal look: a darker textured background instead of the dialog background.
    void SetMetal(bool metal);
    bool IsMetal() const { return metal_; }

    // A window shown for the first time that nothing has placed opens in the middle of its
    // screen, so no window opens off the screen or where the window manager happens to put it.
    void Show();
    void ShowWithoutActivating();
    // Brings the window to the front and gives it the focus.
    void Select();
    void Hide();
    bool IsVisible() const;

    // Shows this window as a sheet of `parent`: modal to that window only.
    void ShowAsSheet(Window& parent);
    Window* SheetParent() const;

    // Closes the window and frees it once control returns to the event loop, so a handler of
    // one of its own controls may release it.
    void Release();

    // Properties: a value is destroyed when it is replaced, removed, or the window goes.
    void SetProperty(FourCharCode creator, FourCharCode tag, std::any value);
    const std::any* GetProperty(FourCharCode creator, FourCharCode tag) const;
    template <typename T>
    T* GetPropertyAs(FourCharCode creator, FourCharCode tag) {
        auto* value = const_cast<std::any*>(GetProperty(creator, tag));
        return value ? std::any_cast<T>(value) : nullptr;
    }
    OSStatus RemoveProperty(FourCharCode creator, FourCharCode tag);

    // The window's event target; its parent is the application target.
    const std::shared_ptr<EventTarget>& Target() const { return target_; }
    // The target of one of its controls (parent: the window's target), made on first use.
    std::shared_ptr<EventTarget> TargetOfControl(QWidget* control);

    // Window services.
    void SetMinimumSize(const QSize& size);
    void SetResizable(bool resizable);
    // In the middle of the screen the window is on (the primary screen while it has none).
    void Centre();
    // Centred on `parent` while that is shown, else on the screen; wholly on the screen.
    void CentreOn(const Window* parent);
    // Where the user last left it when "<name> frame" holds a usable frame, else centred on
    // `parent`; its frame is kept there again each time it closes.
    void PlaceWhereLastLeft(PreferenceDomain& domain, std::string_view name,
                            const Window* parent = nullptr);
    bool IsPlaced() const { return placed_; }
    // Moves the window, and shrinks it when it must, so that it lies on its screen.
    void ConstrainToScreen();
    // The frame is kept under "<name> frame" as "x y width height".
    void SaveFrame(PreferenceDomain& domain, std::string_view name) const;
    // False, with the window as it was, when nothing usable is stored.
    bool RestoreFrame(const PreferenceDomain& domain, std::string_view name);
    // Gives the keyboard focus to one of its controls.
    void SetKeyboardFocus(QWidget* control);
    // The widget the user works in: the one with the window's keyboard focus, or, while the menu
    // bar holds it, the one that had it last. Null when nothing in the window has the focus.
    QWidget* WorkingFocus() const;
    // Gives the keyboard back to the widget that had it last (the control an in-place editor
    // belonged to when the editor is gone), never to the menu bar. The window does so itself
    // each time it comes to the front.
    void RestoreWorkingFocus();
    // A control put into the window after it was made (a list in a placeholder's place) sends
    // its focus, key and value events as the nib's own controls do.
    void AdoptControl(QWidget* control);

    // Runs the window modally until EndModal() and returns the code given there (the cancel
    // code kHICommandCancel when the window goes first). The runtime's timers and main-thread
    // posts keep running meanwhile, so a caller holds its rows by UID and checks them again
    // afterwards.
    std::int32_t RunModal();
    void EndModal(std::int32_t result);
    bool IsRunningModal() const { return modalLoop_ != nullptr; }

    // The standard window handler: a close that no handler refuses releases the window. Without
    // it a closed window is only hidden. Either way the target receives {'wind', closed}.
    void InstallStandardHandler() { standardHandler_ = true; }

    // After the application loop has ended, while the application object can still free them:
    // frees the windows released but not yet freed and those of the standard handler still
    // open (an alert nobody answered), which nothing else owns. No handler hears of it.
    static void FreeWindowsLeftOpen();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit Window(QWidget* widget);
    ~Window() override;

    void ConnectCommandButtons();
    void ConnectControlEvents();
    void ConnectControl(QWidget* control);
    void RememberWorkingFocus();
    QWidget* LastWorkingWidget() const;
    bool FilterControlEvent(QWidget* control, QEvent* event);
    bool FilterWindowEvent(QEvent* event);
    bool HandleKey(QWidget* control, QEvent* event);
    // Clicks the enabled button of the window that sends the command; false when none does.
    bool PressButtonWithCommand(FourCharCode command);
    // The button drawn as the window's default, whatever its command.
    bool PressDefaultButton();
    void Closed();

    std::shared_ptr<EventTarget> target_;
    std::map<const QObject*, std::shared_ptr<EventTarget>> controlTargets_;
    std::map<std::pair<FourCharCode, FourCharCode>, std::any> properties_;
    bool standardHandler_ = false;
    bool releasing_ = false;
    bool floating_ = false;
    bool metal_ = false;
    bool inWindowMenu_ = true;
    bool closed_ = false;
    bool placed_ = false;
    PreferenceDomain* frameDomain_ = nullptr;  // where the frame is kept as the window closes
    std::string frameName_;
    QEventLoop* modalLoop_ = nullptr;
    std::int32_t* modalResult_ = nullptr;  // the running RunModal's own result
    QSize minimumSize_;
    // The widget that last had the keyboard in this window, and the control it belongs to.
    QPointer<QWidget> lastFocus_;
    QPointer<QWidget> lastFocusControl_;
};

}  // namespace zl::gui
