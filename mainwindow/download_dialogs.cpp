/*
 * Runs the two modeless dialogs in which a download is entered or changed. A shared base class
 * fills the pop-ups, routes keys and folder drops, and reads the controls into a form struct. The
 * Add and Edit classes keep the chosen folder and file name themselves, because the window shows
 * them merely as a shortened label. On OK the form goes to AddDownloadsFromForm or
 * ApplyEditDownloadForm, and the window is released only if that succeeded, so a refused entry
 * stays on screen. The Edit dialog holds the download's uid rather than a pointer and looks it up
 * when needed, since the download can vanish while the dialog is open.
 */
#include "mainwindow/download_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>

#include "core/command_ids.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "core/system_actions.h"
#include "mainwindow/download_form.h"
#include "mainwindow/transfer_log_window.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_events.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/nib.h"
#include "platform/gui/window_controller.h"
#include "queue/scheduler.h"

namespace zl {
namespace {

// Control IDs as the nibs assign them, so a change here needs the same change there. The position
// field has a different ID in each dialog, which is why ReadFields takes it as a parameter.
constexpr std::int32_t kOKButton = 1;
constexpr std::int32_t kURLText = 3;
constexpr std::int32_t kConnectionsField = 4;
constexpr std::int32_t kActionPopup = 7;
constexpr std::int32_t kDestinationText = 10;
constexpr std::int32_t kLineModePopup = 14;
constexpr std::int32_t kEditPositionField = 16;
constexpr std::int32_t kAddPositionField = 18;
constexpr std::int32_t kPriorityPopup = 1024;
constexpr std::int32_t kUseAuthCheckBox = 5000;
constexpr std::int32_t kUserField = 5001;
constexpr std::int32_t kPasswordField = 5002;
constexpr std::int32_t kRememberCheckBox = 5003;
constexpr std::int32_t kAuthGroup = 5004;
constexpr std::int32_t kRefererField = 9000;
// A width in pixels for shortening the destination path, not a control ID.
constexpr int kDestinationWidth = 300;

// A folder (or the folder of a file) dropped anywhere on the dialog.
class FolderDropTarget : public QObject {
  public:
    // The window's widget becomes the parent and so deletes this object; the dialog's constructor
    // can create it with new and keep no pointer.
    FolderDropTarget(QWidget* window, std::function<void(const std::filesystem::path&)> dropped)
        : QObject(window), window_(window), dropped_(std::move(dropped)) {
        window->setAcceptDrops(true);
        window->installEventFilter(this);
    }

  protected:
    // Returning true ends the event here; false or the base class lets the widget handle it as
    // usual. The highlight is switched on at DragEnter, so both ways a drag can end, DragLeave and
    // Drop, must switch it off again.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter: {
                auto* drag = static_cast<QDragEnterEvent*>(event);
                // A drag without a local file, such as a web link, is neither accepted nor
                // highlighted.
                const bool file = FirstFile(drag->mimeData()).has_value();
                if (file) {
                    drag->acceptProposedAction();
                }
                Highlight(file);
                return file;
            }
            case QEvent::DragLeave:
                Highlight(false);
                return false;
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                Highlight(false);
                if (const auto file = FirstFile(drop->mimeData())) {
                    // A dropped file stands for the folder it lies in: dropping /a/b.zip chooses
                    // /a, while dropping the folder /a/b chooses /a/b itself.
                    dropped_(std::filesystem::is_directory(*file) ? *file : file->parent_path());
                    drop->acceptProposedAction();
                    return true;
                }
                return false;
            }
            default:
                return QObject::eventFilter(watched, event);
        }
    }

  private:
    // The first local file wins; further files in the same drag are ignored, as are URLs that are
    // not local.
    static std::optional<std::filesystem::path> FirstFile(const QMimeData* data) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                return std::filesystem::path(url.toLocalFile().toStdString());
            }
        }
        return std::nullopt;
    }
    void Highlight(bool on) {
        window_->setBackgroundRole(on ? QPalette::Highlight : QPalette::Window);
        window_->setAutoFillBackground(on);
    }

    QWidget* window_;
    std::function<void(const std::filesystem::path&)> dropped_;
};

// What both dialogs share: the fields, the keys, the pop-ups, the destination.
class DownloadDialog : public gui::WindowController {
  public:
    // Runs before the Add or Edit constructor body, which relies on the pop-up items and scripts_
    // being in place when it selects values. FolderChosen is merely captured here, not called,
    // because the derived part does not exist yet.
    explicit DownloadDialog(gui::Window& window) : WindowController(window) {
        // Both position fields are tried although a dialog uses one of them; the cast gives null
        // for a control that is not there. The pattern also matches an empty field, so the form
        // code has to cope with empty text.
        for (const std::int32_t id : {kConnectionsField, kEditPositionField, kAddPositionField}) {
            if (auto* field = qobject_cast<QLineEdit*>(Control(id))) {
                field->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(QStringLiteral("[0-9]*")), field));
            }
        }
        // The pop-up's own items are read back and the scripts put after them, because
        // SetPopupItems gets the whole list. The scripts must stay last and in this order:
        // ActionFromItem treats items from kFirstScriptItem on as scripts, and ItemFromAction
        // computes an item number from a script's index in scripts_.
        scripts_ = AfterDownloadScripts(ScriptsFolder());
        std::vector<std::string> actions;
        auto* popup = qobject_cast<QComboBox*>(Control(kActionPopup));
        for (int i = 0; popup && i < popup->count(); ++i) {
            actions.push_back(popup->itemText(i).toStdString());
        }
        actions.insert(actions.end(), scripts_.begin(), scripts_.end());
        gui::SetPopupItems(popup, actions);
        gui::SetControlValue(Control(kPriorityPopup), kDefaultPriorityItem);
        HandleEvents({{gui::kEventClassKeyboard, gui::kEventRawKeyDown}},
                     [this](HandlerCall&, Event& event) { return Key(event); });
        HandleCommandStatus([](FourCharCode command) { return Status(command); });
        new FolderDropTarget(window.Widget(),
                             [this](const std::filesystem::path& folder) { FolderChosen(folder); });
    }

  protected:
    QWidget* Control(std::int32_t id) const { return GetWindow().GetControl(id); }
    std::string Text(std::int32_t id) const { return gui::GetControlText(Control(id)); }
    int Value(std::int32_t id) const { return gui::GetControlValue(Control(id)); }

    // The label shows the path cut in the middle, so its start and file name stay readable, and
    // the tooltip has it in full. Since the label's text may be shortened, the path must never be
    // read back from it; the dialogs keep folder_ for that.
    void ShowDestination(const std::filesystem::path& path) {
        auto* label = qobject_cast<QLabel*>(Control(kDestinationText));
        if (label) {
            const QString full = QString::fromStdString(path.string());
            label->setText(
                label->fontMetrics().elidedText(full, Qt::ElideMiddle, kDestinationWidth));
            label->setToolTip(full);
        }
    }
    // Flips the group's present state without looking at the check box, so the two must agree when
    // the dialog opens. The Edit dialog sets both from the same useAuth value for this reason.
    void ToggleAuthGroup() {
        gui::SetControlEnabled(Control(kAuthGroup), !Control(kAuthGroup)->isEnabled());
    }
    // Copies the controls as they stand, without checking them; numbers stay text until the form
    // functions parse them. The action's title is read besides its item number because for a
    // script the title is what gets stored.
    void ReadFields(DownloadFormFields& form, std::int32_t positionField,
                    const std::filesystem::path& folder) const {
        form.urls = Text(kURLText);
        form.connections = Text(kConnectionsField);
        form.actionItem = Value(kActionPopup);
        form.actionTitle = Text(kActionPopup);
        form.position = Text(positionField);
        form.priorityItem = Value(kPriorityPopup);
        form.useAuth = Value(kUseAuthCheckBox) != 0;
        form.user = Text(kUserField);
        form.password = Text(kPasswordField);
        form.rememberPassword = Value(kRememberCheckBox) != 0;
        form.referer = Text(kRefererField);
        form.folder = folder;
    }
    const std::vector<std::string>& Scripts() const { return scripts_; }

    void FillCommon(const std::string& connections, int priorityItem, int actionItem) {
        gui::SetControlText(Control(kConnectionsField), connections);
        gui::SetControlValue(Control(kPriorityPopup), priorityItem);
        gui::SetControlValue(Control(kActionPopup), actionItem);
    }

    // Called after a drop. The override has to store the folder as well as show it, since Form()
    // takes it from the member.
    virtual void FolderChosen(const std::filesystem::path& folder) = 0;

  private:
    // Enter confirms; Return starts a line in the URL text and does nothing elsewhere.
    OSStatus Key(Event& event) {
        const auto code = event.FindParameterValue<std::int32_t>(gui::kEventParamKeyMacCharCodes);
        if (code == gui::kEnterCharCode) {
            // Going through the button's click() sends Enter down the same path as a mouse click,
            // and a disabled button ignores it.
            if (auto* ok = qobject_cast<QAbstractButton*>(Control(kOKButton))) {
                ok->click();
            }
            return noErr;
        }
        // Outside the URL text Return is reported as handled and so goes no further. Inside it the
        // event is passed on, and the text field inserts the line break itself.
        if (code == gui::kReturnCharCode && QApplication::focusWidget() != Control(kURLText)) {
            return noErr;
        }
        return eventNotHandledErr;
    }

    // Enables the editing commands and Close while the dialog handles command status; other
    // commands are left to the next handler.
    static OSStatus Status(FourCharCode command) {
        for (const FourCharCode enabled :
             {kCopyCommand, kClearCommand, kCutCommand, kPasteCommand, kCloseCommand}) {
            if (command == enabled) {
                gui::CommandStatus::Instance().SetEnabled(command, true);
                return noErr;
            }
        }
        return eventNotHandledErr;
    }

    std::vector<std::string> scripts_;
};

class AddDownloadDialog : public DownloadDialog {
  public:
    // The proposed position is one past the end of the queue: with 4 downloads the field shows 5.
    // AddDialogPosition recognises that value and turns it into 0, so leaving the field alone
    // places nothing at a fixed position.
    AddDownloadDialog(gui::Window& window, std::string_view urls) : DownloadDialog(window) {
        FillCommon(std::to_string(gSettings.defaultPorts), kDefaultPriorityItem, 1);
        gui::SetControlText(Control(kURLText), urls);
        gui::SetControlText(Control(kAddPositionField), std::to_string(gQueueOrder.size() + 1));
        GetDefaultDownloadFolder(folder_);
        ShowDestination(folder_);
        HandleCommands([this](FourCharCode command) { return Command(command); });
    }

  private:
    void FolderChosen(const std::filesystem::path& folder) override {
        folder_ = folder;
        ShowDestination(folder_);
    }

    AddDownloadForm Form() const {
        AddDownloadForm form;
        ReadFields(form, kAddPositionField, folder_);
        // Item 1 of the pop-up makes a download of each line; any other item makes the lines
        // mirrors of one download.
        form.oneDownloadPerLine = Value(kLineModePopup) == 1;
        form.chosenName = name_;
        return form;
    }

    // Proposes the name chosen earlier, or else the one derived from the first usable URL line;
    // with no line that parses, the proposal is empty. Nothing changes when the file dialog is
    // cancelled or gives no folder.
    void Choose() {
        std::string name = name_;
        if (name.empty()) {
            const auto lines = URLLinesFromText(Text(kURLText));
            const auto url = lines.empty() ? std::nullopt : Url::Parse(lines.front());
            name = url ? CopyFileNameForURL(*url) : std::string();
        }
        const auto choice = Service<ScriptingWindows>().RunPutFileDialog(name, folder_);
        if (!choice || !choice->folder) {
            return;
        }
        name_ = choice->name;
        folder_ = *choice->folder;
        ShowDestination(folder_ / name_);
    }

    OSStatus Command(FourCharCode command) {
        if (command == gui::kHICommandOK) {
            // With nothing added, for instance because no line held a usable URL, the dialog stays
            // open with its text intact.
            if (AddDownloadsFromForm(Form()) > 0) {
                GetWindow().Release();
            }
        } else if (command == gui::kHICommandCancel || command == kCloseCommand) {
            GetWindow().Release();
        } else if (command == kChooseCommand) {
            Choose();
        } else if (command == kAuthCommand) {
            ToggleAuthGroup();
        } else {
            return eventNotHandledErr;
        }
        return noErr;
    }

    std::filesystem::path folder_;
    std::string name_;
};

class EditDownloadDialog : public DownloadDialog {
  public:
    // The base constructor has already collected the scripts, which EditFormFromElement needs to
    // find the item of a script action. The element reference is used during construction only;
    // afterwards uid_ stands for it.
    EditDownloadDialog(gui::Window& window, DownloadQueueElement& element)
        : DownloadDialog(window), uid_(element.uid) {
        const EditDownloadForm form = EditFormFromElement(element, Scripts());
        folder_ = form.folder;
        name_ = form.name;
        FillCommon(form.connections, form.priorityItem, form.actionItem);
        gui::SetControlText(Control(kURLText), form.urls);
        gui::SetControlText(Control(kEditPositionField), form.position);
        gui::SetControlText(Control(kRefererField), form.referer);
        gui::SetControlValue(Control(kUseAuthCheckBox), form.useAuth ? 1 : 0);
        gui::SetControlText(Control(kUserField), form.user);
        gui::SetControlText(Control(kPasswordField), form.password);
        gui::SetControlEnabled(Control(kAuthGroup), form.useAuth);
        ShowTitleAndDestination();
        HandleCommands([this](FourCharCode command) { return Command(command); });
        // Takes the editing mark off however the window goes away, Cancel included; otherwise the
        // download could not be opened for editing again. The uid is captured by value and looked
        // up, so neither this controller nor the download has to exist any more at that point.
        HandleClosed([uid = uid_] {
            if (DownloadQueueElement* edited = FindElement(uid)) {
                edited->editing = false;
            }
        });
        element.editing = true;
    }

  private:
    void ShowTitleAndDestination() {
        GetWindow().SetTitle(gui::LocalizedString("Edit Download: ") + name_);
        ShowDestination(folder_ / name_);
    }

    // A drop changes the folder and keeps the name. nameChosen_ stays as it was, so a drop alone
    // does not count as choosing a name.
    void FolderChosen(const std::filesystem::path& folder) override {
        folder_ = folder;
        ShowDestination(folder_ / name_);
    }

    EditDownloadForm Form() const {
        EditDownloadForm form;
        ReadFields(form, kEditPositionField, folder_);
        form.name = name_;
        form.nameChosen = nameChosen_;
        return form;
    }

    void Choose() {
        const auto choice = Service<ScriptingWindows>().RunPutFileDialog(name_, folder_);
        if (!choice || !choice->folder) {
            return;
        }
        folder_ = *choice->folder;
        name_ = choice->name;
        // Tells ApplyEditDownloadForm that the name came from the user, not merely from the
        // element when the dialog opened.
        nameChosen_ = true;
        ShowTitleAndDestination();
    }

    // Falls back in steps: the downloaded file itself if its alias resolves, then the download's
    // destination folder, then the default folder. It goes by the stored download, so a folder
    // newly chosen in the dialog has no effect here until the edit is applied.
    void Reveal() {
        DownloadQueueElement* element = FindElement(uid_);
        if (!element) {
            return;
        }
        if (const std::filesystem::path* file = ResolveItemAlias(*element)) {
            RevealInFinder(*file);
            return;
        }
        std::filesystem::path folder;
        if (!element->destination || element->destination->Resolve(folder) != noErr) {
            GetDefaultDownloadFolder(folder);
        }
        RevealInFinder(folder);
    }

    // True when the edit was applied and the dialog is going.
    bool Confirm() {
        // Any other result, such as no mirrors or an invalid scheme, leaves the window open so
        // that the entry can be corrected.
        if (ApplyEditDownloadForm(uid_, Form()) != EditResult::kApplied) {
            return false;
        }
        GetWindow().Release();
        return true;
    }

    OSStatus Command(FourCharCode command) {
        if (command == gui::kHICommandOK) {
            Confirm();
        } else if (command == kDownloadNowCommand) {
            const std::uint32_t uid = uid_;  // the controller goes with the window
            // The download is started only after a successful edit, when its new fields are stored
            // and ApplyEditDownloadForm has taken the editing mark off. It is looked up afresh, as
            // the release of the window comes in between.
            if (Confirm()) {
                if (DownloadQueueElement* element = FindElement(uid)) {
                    StartQueueItem(*element);
                }
            }
        } else if (command == gui::kHICommandCancel) {
            GetWindow().Release();
        } else if (command == kChooseCommand) {
            Choose();
        } else if (command == kAuthCommand) {
            ToggleAuthGroup();
        } else if (command == kRevealEditedCommand) {
            Reveal();
        } else {
            return eventNotHandledErr;
        }
        return noErr;
    }

    std::uint32_t uid_;
    std::filesystem::path folder_;
    std::string name_;
    bool nameChosen_ = false;
};

// The nib and the window inside it share one name. On failure the result is null and a log line is
// written, so callers need only test the pointer.
gui::Window* MakeDialog(std::string_view nibName) {
    gui::Window* window = nullptr;
    gui::Nib* nib = gui::GetNibReference(nibName);
    if (!nib || nib->CreateWindow(nibName, window) != noErr || !window) {
        AddLogMessage(true, "The dialog \"" + std::string(nibName) + "\" could not be made.\r");
        return nullptr;
    }
    window->InstallStandardHandler();
    return window;
}

void Present(gui::Window& window) {
    window.Centre();
    window.Select();
    window.SetKeyboardFocus(window.GetControl(kURLText));
}

}  // namespace

gui::Window* ShowAddDownloadDialog(std::string_view urlText) {
    gui::Window* window = MakeDialog("Add dl");
    if (window) {
        // The controller fills the fields before Present selects the window and puts the focus in
        // the URL text.
        gui::MakeController<AddDownloadDialog>(*window, urlText);
        Present(*window);
    }
    return window;
}

gui::Window* ShowEditDownloadDialog(std::uint32_t uid) {
    DownloadQueueElement* element = FindElement(uid);
    // The editing mark is what limits a download to one Edit dialog; a non-zero hostID marks a
    // remote download, which is not edited here.
    if (!element || element->editing || element->hostID != 0) {
        return nullptr;
    }
    gui::Window* window = MakeDialog("Edit dl");
    if (window) {
        gui::MakeController<EditDownloadDialog>(*window, *element);
        Present(*window);
    }
    return window;
}

void DownloadWindowCommands::ShowAddDownloadDialog() {
    // The zl:: is needed: inside the class the plain name finds this member function first, which
    // would then call itself without end. The same holds for the two functions below.
    zl::ShowAddDownloadDialog();
}

void DownloadWindowCommands::ShowEditDownloadDialog(std::uint32_t uid) {
    zl::ShowEditDownloadDialog(uid);
}

void DownloadWindowCommands::ShowTransferLogWindow(std::uint32_t uid) {
    zl::ShowTransferLogWindow(uid);
}

}  // namespace zl
