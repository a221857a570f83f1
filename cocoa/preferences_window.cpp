/*
 * Builds the preferences window from its nib, fills it from a model and carries the user's actions
 * back to that model. One state object, a child of the window's widget, owns the model, the
 * control bindings and the list tables, so they end together with the window. Plain controls reach
 * the model through the bindings, while lists, colour swatches and folder choices are wired by
 * hand and must be refreshed by hand after a revert. The free functions at the end act on the open
 * window through two globals and do nothing, or answer null, when none is open.
 */
#include "cocoa/preferences_window.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <memory>

#include "cocoa/cocoa_window_loading.h"
#include "cocoa/prefs_commit.h"
#include "cocoa/prefs_list_tables.h"
#include "cocoa/prefs_window_controller.h"
#include "platform/desktop/sound.h"
#include "platform/gui/control_bindings.h"
#include "platform/gui/nib.h"
#include "platform/gui/number_fields.h"
#include "platform/gui/value_transformers.h"
#include "platform/gui/window.h"
#include "platform/strings/localized_strings.h"

namespace zl {

namespace {

constexpr const char* kNibName = "CPrefs";
// These numbers identify controls in the nib and must agree with it; a control that is not found
// is skipped by the code that uses it.
constexpr std::int32_t kPaneListControl = 1;
constexpr std::int32_t kPaneStackControl = 2;
constexpr std::int32_t kRevertControl = 3;
constexpr std::int32_t kCancelControl = 4;
constexpr std::int32_t kOKControl = 5;

QColor QtColour(const Colour& colour) {
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.alpha));
}

Colour ModelColour(const QColor& colour) {
    return {colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF()};
}

// Does nothing for a null button, so callers can pass the result of findChild directly. The colour
// is written as #AARRGGBB to keep its alpha: opaque red becomes #ffff0000.
void ShowColourSwatch(QAbstractButton* button, const Colour& colour) {
    if (button) {
        button->setStyleSheet(
            QString("background-color: %1;").arg(QtColour(colour).name(QColor::HexArgb)));
    }
}

// What the open window holds; a child of its widget, so it ends with the window.
class PreferencesWindowState : public QObject {
  public:
    PreferencesWindowState(gui::Window& window, std::int32_t pane);

    PrefsWindowController& Model() { return model_; }
    gui::Window& Window() { return window_; }
    PreferenceListTables* Tables() { return tables_.get(); }
    std::int32_t CurrentPane() const;
    void SelectPane(std::int32_t ident);
    void RevertCurrentPane();
    void Commit();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildPanes();
    void FillSoundPopups();
    void ConnectActions();
    void Button(const char* name, std::function<void()> action);
    void ChooseFolder(bool download);
    void ChooseColour(bool foreground);

    gui::Window& window_;
    // Declared ahead of the bindings and the tables, which are both given references into it, so
    // it is destroyed after them.
    PrefsWindowController model_;
    gui::ControlBindings bindings_;
    std::unique_ptr<PreferenceListTables> tables_;
    // The widgets belong to the window, not to this object. A QPointer turns null if its widget
    // goes first.
    QPointer<QListWidget> paneList_;
    QPointer<QStackedWidget> stack_;
    bool committed_ = false;
};

// Turns null by itself when the widget is destroyed. The plain state pointer below does not, and
// is cleared by a handler set in ShowPreferencesWindow.
QPointer<QWidget> gOpenWindow;
PreferencesWindowState* gOpenState = nullptr;

// The order matters here. The model is loaded first because the sound lists come from it, and the
// pages are built before anything looks up controls by name, since the popups, buttons and list
// placeholders may lie inside them.
PreferencesWindowState::PreferencesWindowState(gui::Window& window, std::int32_t pane)
    : QObject(window.Widget()), window_(window) {
    model_.LoadFromCore(pane);
    paneList_ = qobject_cast<QListWidget*>(window.GetControl(kPaneListControl));
    stack_ = qobject_cast<QStackedWidget*>(window.GetControl(kPaneStackControl));
    BuildPanes();
    FillSoundPopups();
    const std::optional<std::size_t> first = model_.AwakeFromNib();
    // Maps the object names used in the nib's bindings to live objects: "values" is the defaults
    // controller and "controller" the model. Other names resolve to null.
    bindings_.BindTree(window.Widget(), [this](std::string_view object) -> gui::KeyValueCoding* {
        if (object == "values") {
            return &model_.defaultsController();
        }
        if (object == "controller") {
            return &model_;
        }
        return nullptr;
    });
    gui::ExplainRefusedNumbersIn(window.Widget());
    tables_ = std::make_unique<PreferenceListTables>(window.Widget(), model_);
    ConnectActions();
    if (paneList_) {
        // Selected only now that the pages exist and the list drives the stack, so changing the
        // row also brings its page to the front. Without a remembered position the first pane is
        // shown.
        paneList_->setCurrentRow(static_cast<int>(first.value_or(0)));
    }
    // Lets eventFilter see the window's close event, where the pane in front is recorded.
    window.Widget()->installEventFilter(this);
}

// Adds one list row and one stack page per pane in the same order, so a row number is also a page
// index. The connection at the end relies on this.
void PreferencesWindowState::BuildPanes() {
    if (!paneList_ || !stack_) {
        return;
    }
    gui::Nib* nib = gui::GetNibReference(kNibName);
    for (const PaneEntry& pane : PreferencePanes()) {
        paneList_->addItem(QString::fromStdString(LocalizedString(pane.name)));
        std::unique_ptr<QWidget> page;
        if (!nib || nib->LoadWidget("pane" + std::to_string(pane.ident), page) != noErr) {
            // An empty page stands in for one that fails to load. Skipping it would shift the
            // later pages against their rows.
            page = std::make_unique<QWidget>();
        }
        gui::LocalizeWidgetTexts(page.get());
        // The page carries its pane number because that number need not equal its position;
        // CurrentPane reads it back.
        page->setProperty("zephPane", pane.ident);
        stack_->addWidget(page.release());
    }
    QObject::connect(paneList_, &QListWidget::currentRowChanged, stack_,
                     &QStackedWidget::setCurrentIndex);
}

// Fills both sound popups from the model's one list of sounds. A separator takes up an index in
// the popup as it does in the list, so positions in the two agree. The activated signal comes only
// from a choice by the user, so setting a popup from code plays nothing.
void PreferencesWindowState::FillSoundPopups() {
    for (const char* name : {"downloadSound", "queueSound"}) {
        auto* popup = window_.Widget()->findChild<QComboBox*>(name);
        if (!popup) {
            continue;
        }
        popup->clear();
        for (const Sound& sound : model_.sounds()) {
            // Both tests are needed: a sound that has a file stays a normal entry even if its name
            // looks like a separator.
            if (gui::IsSeparatorTitle(sound.name) && sound.path.empty()) {
                popup->insertSeparator(popup->count());
            } else {
                popup->addItem(QString::fromStdString(sound.name));
            }
        }
        const bool queue = std::string_view(name) == "queueSound";
        // Choosing a sound plays it once.
        QObject::connect(popup, &QComboBox::activated, popup, [this, queue](int) {
            const Sound& sound =
                queue ? model_.selectedQueueSound() : model_.selectedDownloadSound();
            if (!sound.path.empty()) {
                PlaySoundFile(sound.path, [] {});
            }
        });
    }
}

// Connects a named button if the window has one; a missing button is passed over. Using this
// object as the context ends the connection when the state is destroyed.
void PreferencesWindowState::Button(const char* name, std::function<void()> action) {
    if (auto* button = window_.Widget()->findChild<QAbstractButton*>(name)) {
        QObject::connect(button, &QAbstractButton::clicked, this, std::move(action));
    }
}

void PreferencesWindowState::ConnectActions() {
    Button("chooseDownloadFolder", [this] { ChooseFolder(true); });
    Button("chooseUploadFolder", [this] { ChooseFolder(false); });
    Button("resetPostProcessTypes", [this] { model_.resetPostProcessTypes(); });
    Button("fgColour", [this] { ChooseColour(true); });
    Button("bgColour", [this] { ChooseColour(false); });
    ShowColourSwatch(window_.Widget()->findChild<QAbstractButton*>("fgColour"), model_.fgColour());
    ShowColourSwatch(window_.Widget()->findChild<QAbstractButton*>("bgColour"), model_.bgColour());
    if (auto* popup = window_.Widget()->findChild<QComboBox*>("connectionType")) {
        // Popup indexes start at 0 while the model is given numbers from 1, so the third entry,
        // index 2, is passed on as 3.
        QObject::connect(popup, &QComboBox::activated, this,
                         [this](int index) { model_.bwSelectionChanged(index + 1); });
    }
    if (auto* revert = qobject_cast<QAbstractButton*>(window_.GetControl(kRevertControl))) {
        QObject::connect(revert, &QAbstractButton::clicked, this, [this] { RevertCurrentPane(); });
    }
    if (auto* cancel = qobject_cast<QAbstractButton*>(window_.GetControl(kCancelControl))) {
        // Cancel only releases the window; CommitPreferences is not run.
        QObject::connect(cancel, &QAbstractButton::clicked, this, [this] { window_.Release(); });
    }
    if (auto* ok = qobject_cast<QAbstractButton*>(window_.GetControl(kOKControl))) {
        QObject::connect(ok, &QAbstractButton::clicked, this, [this] { Commit(); });
    }
}

// Opens the dialog and returns at once; the pick arrives later through fileSelected, and a
// cancelled dialog leaves the model as it was. The dialog deletes itself on closing, and the
// connection ends with this object, so a late pick cannot reach a destroyed state.
void PreferencesWindowState::ChooseFolder(bool download) {
    const auto& start = download ? model_.downloadFolderPath() : model_.uploadFolderPath();
    auto* dialog =
        new QFileDialog(window_.Widget(), QString(), QString::fromStdString(start.value_or("")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::fileSelected, this,
                     [this, download](const QString& path) {
                         if (download) {
                             model_.downloadFolderPicked(path.toStdString());
                         } else {
                             model_.uploadFolderPicked(path.toStdString());
                         }
                     });
    dialog->open();
}

// Works like ChooseFolder: the dialog starts with the current colour, and the model changes only
// when the user accepts one.
void PreferencesWindowState::ChooseColour(bool foreground) {
    const Colour current = foreground ? model_.fgColour() : model_.bgColour();
    auto* dialog = new QColorDialog(QtColour(current), window_.Widget());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(
        dialog, &QColorDialog::colorSelected, this, [this, foreground](const QColor& chosen) {
            if (foreground) {
                model_.setFgColour(ModelColour(chosen));
            } else {
                model_.setBgColour(ModelColour(chosen));
            }
            // The swatch is painted from the model after the change, so it shows the colour the
            // model holds.
            ShowColourSwatch(
                window_.Widget()->findChild<QAbstractButton*>(foreground ? "fgColour" : "bgColour"),
                foreground ? model_.fgColour() : model_.bgColour());
        });
    dialog->open();
}

// Answers the number of the pane in front, not its row, and -1 when there is no stack or no page.
std::int32_t PreferencesWindowState::CurrentPane() const {
    return stack_ && stack_->currentWidget() ? stack_->currentWidget()->property("zephPane").toInt()
                                             : -1;
}

// The lookup takes the number as text. An unknown number leaves the current pane in front; a known
// one moves the list row, and the stack follows through its connection.
void PreferencesWindowState::SelectPane(std::int32_t ident) {
    if (const auto position = FindPaneWithIdent(std::to_string(ident)); position && paneList_) {
        paneList_->setCurrentRow(static_cast<int>(*position));
    }
}

void PreferencesWindowState::RevertCurrentPane() {
    // A field being edited hands over its text first, which the revert then replaces.
    if (QWidget* focus = window_.Widget()->focusWidget()) {
        focus->clearFocus();
    }
    // The model goes first, as the steps after it read from it. The swatches are repainted
    // separately because ShowColourSwatch sets them, not the bindings.
    model_.revertPane(CurrentPane());
    bindings_.Refresh();
    tables_->Reload();
    ShowColourSwatch(window_.Widget()->findChild<QAbstractButton*>("fgColour"), model_.fgColour());
    ShowColourSwatch(window_.Widget()->findChild<QAbstractButton*>("bgColour"), model_.bgColour());
}

void PreferencesWindowState::Commit() {
    // Taking the focus away makes a field still being edited hand over its text before the values
    // are stored.
    if (QWidget* focus = window_.Widget()->focusWidget()) {
        focus->clearFocus();
    }
    committed_ = true;
    CommitPreferences(model_, [this] { window_.Release(); });
}

// Stores the pane in front as text when the window is closed. The event is then passed on, so the
// window still closes.
bool PreferencesWindowState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.Widget() && event->type() == QEvent::Close) {
        model_.userDefaults().Set("last pref pane", Value::String(std::to_string(CurrentPane())));
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace

// While a window is open it is only brought to the front, and the pane number is ignored;
// SelectPreferencesPane changes the pane of an open window.
void PreferencesWindowService::ShowPreferencesWindow(std::int32_t pane) {
    if (gOpenWindow) {
        gui::Window::Of(gOpenWindow)->Select();
        return;
    }
    gui::Window* window = LoadCocoaWindow(kNibName);
    if (!window) {
        return;
    }
    auto* state = new PreferencesWindowState(*window, pane);  // owned by the window's widget
    gOpenWindow = window->Widget();
    gOpenState = state;
    // Only pointers are compared, because the state's own members are already gone when destroyed
    // is sent. The comparison keeps the end of an older state from clearing the pointer to a newer
    // one.
    QObject::connect(state, &QObject::destroyed, [state] {
        if (gOpenState == state) {
            gOpenState = nullptr;
        }
    });
    window->InstallStandardHandler();
    window->Centre();
    window->Select();
}

QWidget* OpenPreferencesWindow() {
    return gOpenWindow;
}

// Both globals are tested because Qt clears the QPointer before the widget deletes its children.
// For that short time gOpenState is still set although the window is going away.
PrefsWindowController* OpenPreferencesController() {
    return gOpenState && gOpenWindow ? &gOpenState->Model() : nullptr;
}

void RevertCurrentPreferencesPane() {
    if (gOpenState && gOpenWindow) {
        gOpenState->RevertCurrentPane();
    }
}

void CommitPreferencesWindow() {
    if (gOpenState && gOpenWindow) {
        gOpenState->Commit();
    }
}

PreferenceListTables* OpenPreferenceListTables() {
    return gOpenState && gOpenWindow ? gOpenState->Tables() : nullptr;
}

void SelectPreferencesPane(std::int32_t ident) {
    if (gOpenState && gOpenWindow) {
        gOpenState->SelectPane(ident);
    }
}

}  // namespace zl
