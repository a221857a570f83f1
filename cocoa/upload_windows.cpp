/*
 * Shows the windows that belong to one upload: a retry after a refused login, an editor for its
 * target, and its growing log. Each window's controller shares ownership of the upload, so the
 * upload cannot vanish while its window is open. Button actions read the controls first, write to
 * the upload, close the window, and only then start the upload. UploadWindowService is the
 * entrance by row key and forwards to the free functions, which work on the upload itself.
 */
#include "cocoa/upload_windows.h"

#include "core/keychain_notice.h"

#include <QAbstractButton>
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <functional>
#include <memory>
#include <string>

#include "cocoa/cocoa_window_loading.h"
#include "events/application_events.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_bindings.h"
#include "platform/gui/control_events.h"
#include "platform/gui/controls.h"
#include "platform/gui/key_value.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/log_view.h"
#include "platform/gui/validating_dictionary.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "sharing/upload_items.h"
#include "sharing/uploads_archive.h"

namespace zl {

namespace {

constexpr std::int32_t kMessageControl = 1;
constexpr std::int32_t kUsernameControl = 2;
constexpr std::int32_t kPasswordControl = 3;
constexpr std::int32_t kOKControl = 4;
constexpr std::int32_t kCancelControl = 5;

// Control numbers count per nib: 1 is the message of the login window, the host field of the
// editor and the text view of the log window.
constexpr std::int32_t kHostNameControl = 1;
constexpr std::int32_t kRendezvousControl = 2;
constexpr std::int32_t kSaveControl = 3;
constexpr std::int32_t kEditCancelControl = 4;
constexpr std::int32_t kStartControl = 5;

constexpr std::int32_t kLogTextControl = 1;

constexpr char kHostNameKey[] = "hostName";
constexpr char kHostIsRendezvousKey[] = "hostIsRendezvous";

// Holds the upload for as long as its window is there.
class UploadWindowController : public gui::WindowController {
  public:
    UploadWindowController(gui::Window& window, std::shared_ptr<UploadItem> upload)
        : WindowController(window), upload_(std::move(upload)) {}
    UploadItem& Upload() const { return *upload_; }
    std::shared_ptr<UploadItem> SharedUpload() const { return upload_; }

  private:
    std::shared_ptr<UploadItem> upload_;
};

// Shows the log as it grows while the window is the upload's newest; every activation but
// the first after the newest window opened brings it to the front.
class UploadLogWindowController : public UploadWindowController {
  public:
    UploadLogWindowController(gui::Window& window, std::shared_ptr<UploadItem> upload,
                              QPlainTextEdit& text)
        : UploadWindowController(window, std::move(upload)), text_(text) {
        // shown_ keeps how far the log has been displayed, and each ShowLogTail continues from it
        // and returns the new position.
        shown_ = gui::ShowWholeLog(text_, Upload().Log());
        HandleCommands(
            [this](FourCharCode command) { return gui::ProcessLogViewCommand(text_, command); });
        HandleCommandStatus(gui::LogViewCommandStatus);
        HandleEvents(
            {{kEventClassZeph, kEventZephRefreshTransferLog},
             {gui::kEventClassWindow, gui::kEventWindowActivated}},
            [this](HandlerCall&, Event& event) {
                if (event.Class() == gui::kEventClassWindow) {
                    // Reported as unhandled so that the window's usual activation handling still
                    // takes place.
                    Activated();
                    return eventNotHandledErr;
                }
                Refresh(event.FindParameterValue<bool>(kEventParamLogEmptied).value_or(false));
                return noErr;
            });
    }

  private:
    void Refresh(bool emptied) {
        if (emptied) {
            text_.clear();
            // The position must go back to 0 together with the text; otherwise the next refresh
            // would continue from a place in the log that no longer exists.
            shown_ = 0;
            return;
        }
        shown_ = gui::ShowLogTail(text_, Upload().Log(), shown_);
    }

    void Activated() {
        // While First() is false, an activation only sets it and leaves the window order alone;
        // from the next one on, the window is raised. The flag lives in the upload, not in this
        // controller.
        if (!Upload().First()) {
            Upload().SetFirst(true);
            return;
        }
        GetWindow().Widget()->raise();
    }

    QPlainTextEdit& text_;
    std::size_t shown_ = 0;
};

// A window of the nib with its upload; null when the nib is missing.
UploadWindowController* LoadUploadWindow(std::string_view nibName, UploadItem& upload) {
    gui::Window* window = LoadCocoaWindow(nibName);
    if (!window) {
        return nullptr;
    }
    window->InstallStandardHandler();
    // shared_from_this needs an upload that a shared_ptr already owns; for any other object it
    // throws.
    return &gui::MakeController<UploadWindowController>(*window, upload.shared_from_this());
}

// Runs `action` with the window's controller when the button is clicked, while both are there.
void OnClick(gui::Window& window, std::int32_t control,
             std::function<void(UploadWindowController&)> action) {
    auto* button = qobject_cast<QAbstractButton*>(window.GetControl(control));
    if (!button) {
        return;
    }
    // The button is also the connection's context, so the connection ends with it. The QPointer
    // turns null when the window's widget is destroyed, and the controller is looked up at each
    // click instead of being captured, so no stale pointer is used.
    QObject::connect(
        button, &QAbstractButton::clicked, button,
        [widget = QPointer<QWidget>(window.Widget()), action = std::move(action)] {
            if (auto* controller = ControllerOfWidget<UploadWindowController>(widget)) {
                action(*controller);
            }
        });
}

void Open(gui::Window& window, std::string_view titleFormat, const UploadItem& upload) {
    window.SetTitle(gui::FormatString(gui::LocalizedString(titleFormat), {upload.FileName()}));
    window.Centre();
    window.Select();
}

// What the user edits until Save or Start writes it to the upload.
std::shared_ptr<gui::ValidatingDictionary> EditedTarget(const UploadItem& upload) {
    // The fields work on this separate dictionary, so Cancel needs no undo: closing the window
    // drops the edits and the upload was never touched.
    return gui::ValidatingDictionary::WithDictionary(
        {{kHostNameKey, Value::String(upload.Host())},
         {kHostIsRendezvousKey, Value::Boolean(upload.Rendezvous())}});
}

// As typed: no port is added and nothing is trimmed.
void WriteEditedTarget(const gui::ValidatingDictionary& target, UploadItem& upload) {
    const Value hostName = target.ValueForKey(kHostNameKey);
    // A host value that is no string, such as a cleared field's null, is written as an empty host.
    upload.SetHost(hostName.AsString() ? *hostName.AsString() : std::string());
    upload.SetRendezvous(gui::IntegerValueOf(target.ValueForKey(kHostIsRendezvousKey)) != 0);
    MarkUploadsChanged();
}

void CloseWindow(UploadWindowController& controller) {
    // The controller (and the upload it holds) goes with the window.
    controller.GetWindow().Release();
}

}  // namespace

QWidget* ShowUploadAuthFailureWindow(UploadItem& upload, bool userWasValid) {
    UploadWindowController* controller = LoadUploadWindow("UploadAuthFailed", upload);
    if (!controller) {
        return nullptr;
    }
    gui::Window& window = controller->GetWindow();
    // Both texts take the user first and the host second, so one FormatString call serves either;
    // a translation has to suit that order.
    const char* message =
        userWasValid ? "The user %@ is not allowed to upload to %@. You may try again with a "
                       "different user name."
                     : "The password for %@ was rejected by %@, please try again.";
    gui::SetControlText(
        window.GetControl(kMessageControl),
        gui::FormatString(gui::LocalizedString(message), {upload.User(), upload.Host()}));
    gui::SetControlText(window.GetControl(kUsernameControl), upload.User());
    OnClick(window, kOKControl, [](UploadWindowController& shown) {
        gui::Window& window = shown.GetWindow();
        // This reference keeps the upload alive past CloseWindow, which lets go of the
        // controller's own; StartUpload still needs it afterwards.
        const std::shared_ptr<UploadItem> upload = shown.SharedUpload();
        // Both fields are read before the window closes, because their controls go with it.
        upload->SetUser(gui::GetControlText(window.GetControl(kUsernameControl)));
        upload->SetPass(gui::GetControlText(window.GetControl(kPasswordControl)));
        MarkUploadsChanged();
        {
            // The braces limit `storing` to this one call, so it is over before the window closes
            // and the upload starts.
            const PasswordsStoredByUser storing;
            KeepUploadPassword(*upload);
        }
        CloseWindow(shown);
        StartUpload(*upload);
    });
    OnClick(window, kCancelControl, CloseWindow);
    Open(window, "Upload of %@ failed", upload);
    return window.Widget();
}

QWidget* ShowEditUploadWindow(UploadItem& upload) {
    // The target of a running transfer cannot be edited. The caller gets null, just as for a
    // missing nib.
    if (upload.State() == UploadState::kUploading) {
        return nullptr;
    }
    UploadWindowController* controller = LoadUploadWindow("EditUpload", upload);
    if (!controller) {
        return nullptr;
    }
    gui::Window& window = controller->GetWindow();
    // Both controls are bound to the same dictionary, and the Save and Start actions share it, so
    // they see what the user last entered.
    auto target = EditedTarget(upload);
    gui::BindValue(window.GetControl(kHostNameControl), target, kHostNameKey);
    gui::BindValue(window.GetControl(kRendezvousControl), target, kHostIsRendezvousKey);
    OnClick(window, kSaveControl, [target](UploadWindowController& shown) {
        // Unlike Start, Save does not use the upload once the window is closed, so the
        // controller's reference is enough.
        WriteEditedTarget(*target, shown.Upload());
        CloseWindow(shown);
    });
    OnClick(window, kEditCancelControl, CloseWindow);
    OnClick(window, kStartControl, [target](UploadWindowController& shown) {
        // The window's controller lets go of the upload as the window closes.
        const std::shared_ptr<UploadItem> upload = shown.SharedUpload();
        WriteEditedTarget(*target, *upload);
        CloseWindow(shown);
        StartUpload(*upload);
    });
    Open(window, "Edit Upload: %@", upload);
    return window.Widget();
}

QWidget* ShowUploadLogWindow(UploadItem& upload) {
    gui::Window* loaded = LoadCocoaWindow("uploadlog");
    auto* text =
        loaded ? qobject_cast<QPlainTextEdit*>(loaded->GetControl(kLogTextControl)) : nullptr;
    if (!text) {
        if (loaded) {
            // A window that loaded without its text view is released here, as no controller or
            // caller would ever do it.
            loaded->Release();
        }
        return nullptr;
    }
    gui::Window& window = *loaded;
    window.InstallStandardHandler();
    // The controller keeps a reference to the text view, which is why the view is checked before
    // this point.
    gui::MakeController<UploadLogWindowController>(window, upload.shared_from_this(), *text);
    // Set after the controller is made, so a refresh sent to this target finds its handler
    // installed. A further log window of the same upload takes over as the target.
    upload.SetLogWindow(window.Target());
    // The title in the nib is itself the format here, whereas the other two windows get theirs
    // from Open.
    window.SetTitle(gui::FormatString(window.Title(), {upload.FileName()}));
    window.Centre();
    window.Select();
    return window.Widget();
}

void UploadWindowService::ShowEditUploadWindow(const RowKey& row) {
    // The key is looked up at the moment of the call, so a row whose upload is gone shows no
    // window. The zl:: below is needed because the method's own name hides the free function.
    if (UploadItem* upload = UploadOfKey(row)) {
        zl::ShowEditUploadWindow(*upload);
    }
}

void UploadWindowService::ShowUploadAuthFailureWindow(const RowKey& row, bool userWasValid) {
    if (UploadItem* upload = UploadOfKey(row)) {
        zl::ShowUploadAuthFailureWindow(*upload, userWasValid);
    }
}

void UploadWindowService::ShowUploadLogWindow(const RowKey& row) {
    if (UploadItem* upload = UploadOfKey(row)) {
        zl::ShowUploadLogWindow(*upload);
    }
}

}  // namespace zl
