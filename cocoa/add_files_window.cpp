/*
 * Runs the window that collects an address and options, starts a link spider job and shows its
 * status. Load builds a MyWindow, which a MyWindowController owns; Start checks the fields, fills
 * a LinkSpiderRequest and passes it to MyController, which starts the job and keeps its cancel
 * source. The request carries the window as an opaque handle, and AddFilesWindowService turns such
 * handles back into windows to add status text, show alerts, close or clean up. A new job can
 * start only after the cleanup of the previous one, even when that one was stopped.
 */
#include "cocoa/add_files_window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "cocoa/add_files_request.h"
#include "cocoa/cocoa_window_loading.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "platform/files/file_ref.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_bindings.h"
#include "platform/gui/controls.h"
#include "platform/gui/key_value.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/modal_dialog.h"
#include "platform/gui/user_defaults_controller.h"
#include "platform/gui/value_transformers.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "platform/prefs/user_defaults.h"
#include "queue/link_spider_job.h"

namespace zl {

namespace {

// The numbers under which GetControl finds the controls, so they have to agree with the window
// that kNibName loads.
constexpr std::int32_t kURLComboControl = 1;
constexpr std::int32_t kExtensionComboControl = 2;
constexpr std::int32_t kUseExtensionListControl = 3;
constexpr std::int32_t kFollowIMGLinksControl = 4;
constexpr std::int32_t kPathControl = 5;
constexpr std::int32_t kChangeLocationControl = 6;
constexpr std::int32_t kTriangleControl = 7;
constexpr std::int32_t kAdvancedBoxControl = 8;
constexpr std::int32_t kRefererControl = 9;
constexpr std::int32_t kConnectionsControl = 10;
constexpr std::int32_t kUseScanLevelsControl = 11;
constexpr std::int32_t kLevelsControl = 12;
constexpr std::int32_t kFollowLinksControl = 13;
constexpr std::int32_t kUserControl = 14;
constexpr std::int32_t kPassControl = 15;
constexpr std::int32_t kStatusControl = 16;
constexpr std::int32_t kStartControl = 17;
constexpr std::int32_t kStopControl = 18;

constexpr char kNibName[] = "caddfiles";
// Saving at close and restoring at opening both use this name; if they differed, the window would
// forget its place.
constexpr char kFrameAutosaveName[] = "caddfiles";

// The window's own Carbon events: kind 1 ends the working state, kind 2 closes the window.
constexpr FourCharCode kEventClassAddFiles = FourCC("CZep");
constexpr std::uint32_t kEventAddFilesNotWorking = 1;
constexpr std::uint32_t kEventAddFilesClose = 2;

// Both keys are used by the bindings in BindControls and compared in MyController, which answers
// an unknown key with an empty value.
constexpr char kWorkingKey[] = "working";
constexpr char kStatusLogKey[] = "statusLog";

class MyWindow;

// The job's controller: whether a job runs, its cancel source and the status log. Key-value
// observable, so Start follows "working" through its binding.
class MyController : public gui::KeyValueCoding {
  public:
    Value ValueForKey(std::string_view key) const override {
        if (key == kWorkingKey) {
            return Value::Boolean(working_);
        }
        if (key == kStatusLogKey) {
            return Value::String(statusLog_);
        }
        return Value();
    }
    // Goes through the setters rather than the fields, so that observers hear of the change. A
    // status log value that is not a string is ignored, and so is an unknown key.
    void SetValueForKey(std::string_view key, Value value) override {
        if (key == kWorkingKey) {
            SetWorking(gui::IntegerValueOf(value) != 0);
        } else if (key == kStatusLogKey && value.AsString()) {
            SetStatusLog(*value.AsString());
        }
    }

    void AddFilesFromURL(const LinkSpiderRequest& request);
    void Abort();
    void Cleanup();

    bool Working() const { return working_; }
    void SetWorking(bool working) {
        if (working == working_) {
            return;
        }
        working_ = working;
        // Past the early return the two states differ, so the old value is simply the opposite of
        // the new one. The field is set first, so an observer that reads the key back gets the new
        // state.
        DidChangeValue(kWorkingKey, Value::Boolean(!working), Value::Boolean(working));
    }
    // A job whose end has not been reported yet, running or stopping.
    bool HoldsJob() const { return cancelSource_ != nullptr; }

    const std::string& StatusLog() const { return statusLog_; }
    void SetStatusLog(std::string log) {
        if (log == statusLog_) {
            return;
        }
        // The old text is moved out for the notice, which is why the comparison with the new one
        // has to come before this.
        const Value old = Value::String(std::move(statusLog_));
        statusLog_ = std::move(log);
        DidChangeValue(kStatusLogKey, old, Value::String(statusLog_));
    }
    // Replaces the whole text with a longer one, so a bound control gets the complete log and not
    // just the addition. Empty text changes nothing and sends no notice.
    void AppendStringToStatusLog(std::string_view text) {
        SetStatusLog(statusLog_ + std::string(text));
    }

  private:
    bool working_ = false;
    // Set from the start of a job until Cleanup or a failed start. It is the mark of an unfinished
    // job as well as the means to stop it.
    std::shared_ptr<RunLoopSource> cancelSource_;
    std::string statusLog_;
};

// Marks the controller as working and empties the log before the job starts, so text from the new
// job never lands behind that of the last one. When the start fails, both the cancel source and
// the working state are taken back here, since otherwise HoldsJob would block every later Start.
void MyController::AddFilesFromURL(const LinkSpiderRequest& request) {
    SetWorking(true);
    SetStatusLog({});
    std::shared_ptr<LinkSpiderJob> job = MakeLinkSpiderJob(request);
    // Taken before the job is moved into StartLinkSpiderJob, after which the local pointer is
    // empty.
    cancelSource_ = job->cancelSource;
    if (const OSStatus status = StartLinkSpiderJob(std::move(job)); status != noErr) {
        AddLogMessage(true,
                      "The link grabber could not start: error " + std::to_string(status) + "\r");
        cancelSource_.reset();
        SetWorking(false);
    }
}

// Only asks the job to stop and does not wait for it. The cancel source stays, so HoldsJob remains
// true until Cleanup; the Start button is enabled again at once through its binding, but
// DoWindowStuff returns early until then.
void MyController::Abort() {
    SetWorking(false);
    if (cancelSource_ && cancelSource_->IsValid()) {
        cancelSource_->Signal();
    }
}

// Ends the job for the controller, whether it was stopped or ran to its end. Dropping the cancel
// source is what lets DoWindowStuff start another one.
void MyController::Cleanup() {
    SetWorking(false);
    // The worker lets go of the job record itself once it has reported its end.
    cancelSource_.reset();
}

// A label that shows a path cut in the middle when it is too long for its width.
class MiddleTruncation : public QObject {
  public:
    // The label is the parent and so deletes this object. SetText runs before the filter is
    // installed, so the text is already there at the first resize event.
    MiddleTruncation(QLabel* label, QString text) : QObject(label), label_(label) {
        SetText(std::move(text));
        label->installEventFilter(this);
    }
    void SetText(QString text) {
        text_ = std::move(text);
        label_->setToolTip(text_);
        Elide();
    }

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            Elide();
        }
        // The resize is only watched; passing it on lets the label do its own work too.
        return false;
    }

  private:
    void Elide() {
        // Cuts from the full path each time, not from what the label shows, so a widened label
        // gets back what was cut. A width under 40 pixels counts as 40.
        label_->setText(label_->fontMetrics().elidedText(text_, Qt::ElideMiddle,
                                                         std::max(label_->width(), 40)));
    }
    QLabel* label_;
    QString text_;
};

// The window's outlets and actions; it lives as long as its window, and longer while a job
// holds it.
class MyWindow : public std::enable_shared_from_this<MyWindow> {
  public:
    static std::shared_ptr<MyWindow> Load();

    QWidget* Widget() const { return widget_; }
    MyController& Controller() { return *controller_; }

    void DoWindowStuff();
    void StopStuff();
    void TriangleToggled();
    void ChangeLocation();
    void SetLocation(const std::string& path);
    void ScrollStatusToEnd();
    void Close();
    void ShowAlert(std::string_view text);

  private:
    // Private, so that Load makes the objects and a shared pointer owns them from the start;
    // weak_from_this and shared_from_this depend on that.
    MyWindow(gui::Window& window, std::shared_ptr<gui::UserDefaultsController> defaults);

    // Null once the widget is gone or when the number is unknown to the window. Callers either
    // test the result, mostly through qobject_cast, or pass it to the gui helpers.
    QWidget* Control(std::int32_t number) const {
        return widget_ ? gui::Window::Of(widget_)->GetControl(number) : nullptr;
    }
    std::string ControlText(std::int32_t number) const {
        return gui::GetControlText(Control(number));
    }
    void AwakeFromNib();
    void BindControls();
    void ConnectActions();
    void InstallHandlers(gui::WindowController& controller);
    OSStatus WindowShouldClose();
    // With `grow` the advanced box shows and the window grows by its height.
    void ShowAdvancedBox(bool show);

    // Becomes null by itself when the widget is destroyed. A job's handle can keep this object
    // beyond that moment, so methods that need the window test it first.
    QPointer<QWidget> widget_;
    std::shared_ptr<MyController> controller_ = std::make_shared<MyController>();
    std::shared_ptr<gui::UserDefaultsController> defaultsController_;
    std::string location_;
    // Belongs to the label it was made for; null when the path control is not a label.
    MiddleTruncation* path_ = nullptr;
};

MyWindow::MyWindow(gui::Window& window, std::shared_ptr<gui::UserDefaultsController> defaults)
    : widget_(window.Widget()), defaultsController_(std::move(defaults)) {}

// Owns the window's handlers and its MyWindow for as long as the window is there.
class MyWindowController : public gui::WindowController {
  public:
    // Shares ownership of the contents. After Load's caller lets go of its pointer, this is what
    // keeps the MyWindow while the window is open.
    MyWindowController(gui::Window& window, std::shared_ptr<MyWindow> contents)
        : WindowController(window), contents_(std::move(contents)) {}
    const std::shared_ptr<MyWindow>& Contents() const { return contents_; }

  private:
    std::shared_ptr<MyWindow> contents_;
};

// Builds in two steps, because the actions connected in AwakeFromNib take weak_from_this, which is
// still empty inside a constructor. The handlers come last, since installing them needs the window
// controller that takes over ownership. Gives null when the window cannot be loaded.
std::shared_ptr<MyWindow> MyWindow::Load() {
    gui::Window* window = LoadCocoaWindow(kNibName);
    if (!window) {
        return nullptr;
    }
    auto defaults = std::make_shared<gui::UserDefaultsController>(UserDefaults::Standard());
    // DoWindowStuff reads the switches straight from the user defaults, so a change made through a
    // binding has to be there without a separate save.
    defaults->SetAppliesImmediately(true);
    // Uses new because std::make_shared cannot reach the private constructor.
    std::shared_ptr<MyWindow> loaded(new MyWindow(*window, std::move(defaults)));
    window->InstallStandardHandler();
    loaded->AwakeFromNib();
    loaded->InstallHandlers(gui::MakeController<MyWindowController>(*window, loaded));
    return loaded;
}

// Tries the configured download folder, then the home folder, then the root, so the result is
// never empty unless the conversion of the first one is.
std::string DefaultLocation() {
    std::filesystem::path folder;
    if (GetDefaultDownloadFolder(folder) && !folder.empty()) {
        return folder.string();
    }
    const char* home = std::getenv("HOME");
    return home ? std::string(home) + "/" : std::string("/");
}

// The triangle is closed before TriangleToggled runs, so the advanced box starts out hidden. The
// location has to be known before the path label is given its text.
void MyWindow::AwakeFromNib() {
    gui::SetControlValue(Control(kTriangleControl), 0);
    TriangleToggled();
    location_ = DefaultLocation();
    if (auto* path = qobject_cast<QLabel*>(Control(kPathControl))) {
        path_ = new MiddleTruncation(path, QString::fromStdString(location_));
    }
    BindControls();
    ConnectActions();
    if (auto* status = qobject_cast<QPlainTextEdit*>(Control(kStatusControl))) {
        status->setReadOnly(true);
    }
}

// Ties the recent lists and several switches to the user defaults, and Start and the log to the
// controller. The address text, image switch, referer, connections, levels, user and password have
// no value binding here; DoWindowStuff reads them from the controls.
void MyWindow::BindControls() {
    gui::BindContentValues(Control(kURLComboControl), defaultsController_, "lastURLs");
    gui::BindContentValues(Control(kExtensionComboControl), defaultsController_, "lastExtensions");
    gui::BindValue(Control(kExtensionComboControl), defaultsController_, "lastExtension");
    gui::BindValue(Control(kUseExtensionListControl), defaultsController_, "addFilesUseExtensions");
    gui::BindEnabled(Control(kExtensionComboControl), defaultsController_, "addFilesUseExtensions");
    gui::BindValue(Control(kUseScanLevelsControl), defaultsController_, "useScanLevels");
    gui::BindEnabled(Control(kLevelsControl), defaultsController_, "useScanLevels");
    gui::BindValue(Control(kFollowLinksControl), defaultsController_, "followLinks");
    // The transformer turns working into its opposite: Start is enabled while no job is running.
    gui::BindEnabled(Control(kStartControl), controller_, kWorkingKey,
                     gui::kNegateBooleanTransformerName);
    // The status log shows the controller's text (its updateStatusWithString:).
    gui::BindValue(Control(kStatusControl), controller_, kStatusLogKey);
}

void MyWindow::ConnectActions() {
    auto connect = [this](std::int32_t number, void (MyWindow::*action)()) {
        auto* button = qobject_cast<QAbstractButton*>(Control(number));
        if (!button) {
            return;
        }
        // The weak pointer keeps the button from holding the window's object alive. The lock holds
        // it for the length of the action, which matters when the action closes the window.
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [weak = weak_from_this(), action] {
                             if (const auto window = weak.lock()) {
                                 ((*window).*action)();
                             }
                         });
    };
    connect(kStartControl, &MyWindow::DoWindowStuff);
    connect(kStopControl, &MyWindow::StopStuff);
    connect(kTriangleControl, &MyWindow::TriangleToggled);
    connect(kChangeLocationControl, &MyWindow::ChangeLocation);
}

// All handlers but the last capture a weak pointer, because the controller they are given to
// already owns the MyWindow and a shared one would form a cycle. An event that comes after the
// object is gone is reported as not handled.
void MyWindow::InstallHandlers(gui::WindowController& controller) {
    const std::weak_ptr<MyWindow> weak = weak_from_this();
    controller.HandleEvents({{kEventClassAddFiles, kEventAddFilesNotWorking},
                             {kEventClassAddFiles, kEventAddFilesClose}},
                            [weak](HandlerCall&, Event& event) -> OSStatus {
                                const auto self = weak.lock();
                                if (!self) {
                                    return eventNotHandledErr;
                                }
                                if (event.Kind() == kEventAddFilesNotWorking) {
                                    self->Controller().SetWorking(false);
                                } else {
                                    self->Close();
                                }
                                return noErr;
                            });
    controller.HandleEvents({{gui::kEventClassWindow, gui::kEventWindowClose}},
                            [weak](HandlerCall&, Event&) -> OSStatus {
                                const auto self = weak.lock();
                                return self ? self->WindowShouldClose() : eventNotHandledErr;
                            });
    // Saves the frame when the window closes, under the domain and name that
    // ShowAddFilesFromURLWindow restores from.
    controller.HandleClosed([&window = controller.GetWindow()] {
        window.SaveFrame(UserDefaults::Standard().Domain(), kFrameAutosaveName);
    });
}

// Decides whether a close request may proceed. During a job it answers noErr, which claims the
// event and leaves the window open, and puts the decision to the user in a sheet. Choosing Close
// there stops the job before releasing the window; Cancel changes nothing.
OSStatus MyWindow::WindowShouldClose() {
    if (!controller_->Working()) {
        return eventNotHandledErr;  // the close goes ahead
    }
    gui::ShowInformationalAlertSheet(widget_, "Closing this window will stop the operation.",
                                     {"Close", "Cancel"},
                                     [weak = weak_from_this()](int returnCode) {
                                         // The sheet's answer arrives later, when the window may
                                         // already have gone.
                                         const auto self = weak.lock();
                                         if (self && returnCode == gui::kAlertFirstButtonReturn) {
                                             self->Controller().Abort();
                                             self->Close();
                                         }
                                     });
    return noErr;
}

void MyWindow::ShowAdvancedBox(bool show) {
    if (widget_) {
        SetBoxShown(widget_, Control(kAdvancedBoxControl), show);
    }
}

// Reads the state the triangle already has rather than flipping it, so AwakeFromNib can call this
// too, to bring the box in line. Any value but 0 counts as open and is written back as 1.
void MyWindow::TriangleToggled() {
    QWidget* triangle = Control(kTriangleControl);
    const bool open = gui::GetControlValue(triangle) != 0;
    gui::SetControlValue(triangle, open ? 1 : 0);  // points down while open
    ShowAdvancedBox(open);
}

// Returns at once; open() shows the chooser and a folder picked later reaches SetLocation through
// the signal. The chooser deletes itself on closing, and cancelling leaves the location as it was.
void MyWindow::ChangeLocation() {
    auto* chooser = new QFileDialog(widget_, QString(), QString::fromStdString(location_));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setWindowModality(Qt::WindowModal);
    QObject::connect(chooser, &QFileDialog::fileSelected, chooser,
                     [weak = weak_from_this()](const QString& folder) {
                         if (const auto self = weak.lock()) {
                             self->SetLocation(folder.toStdString());
                         }
                     });
    chooser->open();
}

// Keeps the full path for the next job and the next chooser; the label may show it shortened.
void MyWindow::SetLocation(const std::string& path) {
    location_ = path;
    if (path_) {
        path_->SetText(QString::fromStdString(path));
    }
}

void MyWindow::ScrollStatusToEnd() {
    if (auto* status = qobject_cast<QPlainTextEdit*>(Control(kStatusControl))) {
        status->moveCursor(QTextCursor::End);
        status->ensureCursorVisible();
    }
}

// Does nothing once the widget is gone, so a job that outlives its window can still ask for the
// close.
void MyWindow::Close() {
    if (widget_) {
        gui::Window::Of(widget_)->Release();
    }
}

void MyWindow::ShowAlert(std::string_view text) {
    gui::ShowInformationalAlertSheet(widget_, text);
}

// One button with two uses: it stops a running job, and otherwise closes the window. Since Abort
// clears the working state at once, a second press closes the window even if the stopped job has
// not reported its end.
void MyWindow::StopStuff() {
    if (controller_->Working()) {
        controller_->Abort();
    } else {
        Close();
    }
}

// A field's integer as the platform reads a text field's intValue.
std::int32_t IntegerOfText(const std::string& text) {
    return gui::IntegerValueOf(Value::String(text));
}

// Checks everything that can be refused before it stores or starts anything: an unfinished job,
// the folder, then the address. A refused address therefore never enters the recent list. Options
// are gathered afterwards, and the request goes to the controller last.
void MyWindow::DoWindowStuff() {
    // A stopped job that has not reported its end yet is still the controller's.
    if (controller_->HoldsJob()) {
        return;
    }
    LinkSpiderRequest request;
    request.folder = FileRef::Create(location_);
    // A folder gone since it was chosen would send the files to the default folder unsaid.
    if (!location_.empty() && !request.folder) {
        const std::string text =
            gui::FormatString(gui::LocalizedString("The folder \"%@\" no longer exists. Choose "
                                                   "where the files go with Change."),
                              {location_});
        // Told twice, in the log, where it remains readable, and in the alert.
        controller_->AppendStringToStatusLog(text + "\n");
        ShowAlert(text);
        return;
    }
    const auto address = ParseStartAddress(ControlText(kURLComboControl));
    if (const auto* refusal = std::get_if<std::string>(&address)) {
        ShowAlert(*refusal);
        return;
    }
    const StartAddress& start = std::get<StartAddress>(address);
    request.url = start.url;
    // Remembers the cleaned and escaped text, not the raw field, so the same address typed with a
    // stray space does not make a second entry.
    defaultsController_->SetValueForKey(
        "lastURLs", RememberRecent(defaultsController_->ValueForKey("lastURLs"), start.typed));

    // ".JPG; .png;" becomes "jpg;png;", which is what the recent list keeps, while the request
    // gets "jpg" and "png". With the switch off or a text of one character or less, the request's
    // extensions stay at their default and the recent list is unchanged.
    const std::string extensions = CleanExtensionText(ControlText(kExtensionComboControl));
    const auto list = SplitExtensionList(extensions);
    if (list && UserDefaults::Standard().Bool("addFilesUseExtensions")) {
        defaultsController_->SetValueForKey(
            "lastExtensions",
            RememberRecent(defaultsController_->ValueForKey("lastExtensions"), extensions));
        request.extensions = *list;
    }

    const std::string referer = ControlText(kRefererControl);
    // An empty field leaves the request's referer at its default instead of setting it to an empty
    // string.
    if (!referer.empty()) {
        request.referer = referer;
    }
    request.followImages = gui::GetControlValue(Control(kFollowIMGLinksControl)) != 0;
    request.connections = IntegerOfText(ControlText(kConnectionsControl));
    // Without the switch the levels field is disabled and its text is ignored in favour of 1.
    request.levels = UserDefaults::Standard().Bool("useScanLevels")
                         ? IntegerOfText(ControlText(kLevelsControl))
                         : 1;
    request.user = ControlText(kUserControl);
    request.password = ControlText(kPassControl);
    request.followOtherHosts = UserDefaults::Standard().Bool("followLinks");
    // A shared pointer, so the job's reports find a living object even after the user has closed
    // the window.
    request.window = shared_from_this();
    controller_->AddFilesFromURL(request);
}

// Gives null for a null widget, for one without a window and for a window whose controller is of
// another kind, so the public functions can be given any widget.
std::shared_ptr<MyWindow> MyWindowOf(QWidget* widget) {
    gui::Window* window = widget ? gui::Window::Of(widget) : nullptr;
    const auto* controller = window ? gui::ControllerOf<MyWindowController>(*window) : nullptr;
    return controller ? controller->Contents() : nullptr;
}

// The handles that jobs carry are always this window's objects.
MyWindow& FromHandle(const std::shared_ptr<void>& handle) {
    // Works only for a handle converted from a shared pointer to MyWindow, as in DoWindowStuff and
    // AddFilesWindowHandle. The handle must not be null; the service methods test that before they
    // call this.
    return *static_cast<MyWindow*>(handle.get());
}

}  // namespace

QWidget* ShowAddFilesFromURLWindow() {
    const std::shared_ptr<MyWindow> loaded = MyWindow::Load();
    if (!loaded) {
        return nullptr;
    }
    QWidget* widget = loaded->Widget();
    gui::Window* window = gui::Window::Of(widget);
    // Measured before the frame is restored. The saved frame may come from a window with its
    // advanced box open, while a new one starts with the box hidden and would be too tall.
    const int height = widget->height();
    if (window->RestoreFrame(UserDefaults::Standard().Domain(), kFrameAutosaveName)) {
        // Where the user left it, at the height of the window as it opens.
        widget->resize(widget->width(), height);
    } else {
        gui::Window::Of(widget)->Centre();
    }
    window->Select();
    return widget;
}

void SetAddFilesLocation(QWidget* window, const std::string& path) {
    if (const auto found = MyWindowOf(window)) {
        found->SetLocation(path);
    }
}

// The returned handle shares ownership, so whoever keeps it keeps the MyWindow, though not the
// widget. It is null when the widget is not an add-files window.
std::shared_ptr<void> AddFilesWindowHandle(QWidget* window) {
    return MyWindowOf(window);
}

void AddFilesWindowService::ShowAddFilesFromURLWindow() {
    // The namespace is needed: the plain name would find this method again and call itself without
    // end.
    zl::ShowAddFilesFromURLWindow();
}

void AddFilesWindowService::AppendAddFilesStatus(const std::shared_ptr<void>& window,
                                                 std::string_view text) {
    if (!window) {
        return;
    }
    MyWindow& shown = FromHandle(window);
    shown.Controller().AppendStringToStatusLog(text);
    // Comes after the append, because the end to scroll to is that of the new text.
    shown.ScrollStatusToEnd();
}

void AddFilesWindowService::ShowAddFilesAlert(const std::shared_ptr<void>& window,
                                              std::string_view text) {
    if (window) {
        FromHandle(window).ShowAlert(text);
    }
}

void AddFilesWindowService::CloseAddFilesWindow(const std::shared_ptr<void>& window) {
    if (window) {
        FromHandle(window).Close();
    }
}

// Until this call the controller counts the job as its own and Start does nothing. A null handle
// is ignored, as in the other service methods.
void AddFilesWindowService::CleanUpAddFilesJob(const std::shared_ptr<void>& window) {
    if (window) {
        FromHandle(window).Controller().Cleanup();
    }
}

}  // namespace zl
