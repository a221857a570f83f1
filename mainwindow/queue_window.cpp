#include "mainwindow/queue_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/command_ids.h"
#include "core/containers.h"
#include "core/event_loop.h"
#include "core/file_helpers.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/services.h"
#include "core/system_actions.h"
#include "core/toolbox_helpers.h"
#include "mainwindow/application_window.h"
#include "mainwindow/bandwidth_slider.h"
#include "mainwindow/dock_tile_badges.h"
#include "mainwindow/icon_ids.h"
#include "mainwindow/main_list_row_helpers.h"
#include "mainwindow/queue_window_commands.h"
#include "mainwindow/queue_window_rules.h"
#include "mainwindow/schedules_window.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/splitter_control.h"
#include "mainwindow/toolbox_helpers.h"
#include "mainwindow/view_options_window.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_events.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/icons.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/search_field.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "platform/strings/localized_strings.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/download_events.h"
#include "queue/folders.h"
#include "queue/queue_operations.h"
#include "sharing/received_file_store.h"
#include "sharing/received_files.h"
#include "sharing/transfer_server.h"
#include "sharing/upload_items.h"

namespace zl {
namespace {

constexpr std::int32_t kMainListControl = FourCC("DtBr");
constexpr std::int32_t kSplitterControl = FourCC("QWSp");
constexpr std::int32_t kSourceListPlaceholder = FourCC("FlQl");
constexpr std::int32_t kNewFolderButton = 27;
constexpr std::int32_t kConnectButton = 32;
constexpr std::int32_t kBandwidthButton = 33;
constexpr std::int32_t kAddItemButton = 34;
constexpr std::int32_t kClearListButton = 35;
constexpr std::int32_t kItemCountText = 28;
constexpr FourCharCode kLastSearchProperty = FourCC("Last");

// Lays the window out again whenever its content area changes size.
class ResizeWatcher : public QObject {
  public:
    ResizeWatcher(QWidget* watched, std::function<void()> resized)
        : QObject(watched), resized_(std::move(resized)) {
        watched->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            resized_();
        }
        return false;
    }

  private:
    std::function<void()> resized_;
};

// Whether the Dock tile shows the counter that the notice changes.
bool DockCounterShown(std::string_view notification) {
    if (notification == kActiveDownloadsChangedNotification) {
        return gSettings.displayJobsInDock;
    }
    if (notification == kActiveUploadsChangedNotification) {
        return gSettings.displayUploadCountInDock;
    }
    return gSettings.displayReceivedFilesInDock;
}

// The font scaled, whether it is given in points or in pixels.
QFont ScaledFont(QFont font, double factor) {
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    } else {
        font.setPixelSize(static_cast<int>(font.pixelSize() * factor));
    }
    return font;
}

// The small system font is the window's font scaled down.
QFont MainListFont(const QWidget& view, std::int32_t fontSize) {
    const QFont standard =
        view.parentWidget() ? view.parentWidget()->font() : QApplication::font(&view);
    return fontSize == 2 ? ScaledFont(standard, 0.85) : standard;
}

std::int32_t SourceListFont(std::int32_t fontSize) {
    return fontSize == kSourceListViewsFont ? kSourceListViewsFont : kSourceListSmallFont;
}

void SetButtonIcon(QWidget* control, FourCharCode icon) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setIcon(gui::IconFor(kAppCreator, icon));
    }
}

// Carbon kept 16-bit window coordinates.
Value WindowSettingsValue(const QRect& frame, double alpha) {
    auto int16 = [](int value) { return Value::Int16(static_cast<std::int16_t>(value)); };
    return Value::MakeDictionary({{"xpos", int16(frame.x())},
                                  {"ypos", int16(frame.y())},
                                  {"xsize", int16(frame.width())},
                                  {"ysize", int16(frame.height())},
                                  {"windowAlpha", Value::Real(alpha)}});
}

}  // namespace

QueueWindowService::QueueWindowService(std::shared_ptr<Sidebar> sidebar)
    : sidebar_(std::move(sidebar)), list_(std::make_unique<gui::ListControl>()) {
    mainList_ = std::make_unique<MainListService>(
        *list_, MainListService::WindowParts{[this] { return LastSearchText(); },
                                             [this] { ClearSearchField(); },
                                             [this] { UpdateItemCount(); }});
    toolbarDelegate_.SetSearchContext(
        {[this] { return LastSearchText(); },
         [this](std::string text) { SetLastSearchText(std::move(text)); }});
}

QueueWindowService::~QueueWindowService() {
    handlers_.clear();
    // After the application object has gone (services outlive main) widgets can no longer be
    // freed, and the notification centre may have gone before this piece; the process is ending
    // then.
    if (!QCoreApplication::instance()) {
        (void)mainList_.release();
        (void)list_.release();
        (void)toolbar_.release();
        return;
    }
    GetNotificationCenter().RemoveObserver(this);
    mainList_.reset();
    list_.reset();
    toolbar_.reset();
    // The sidebar keeps its view.
    if (SourceListView* view = sidebar_->View(); view && widget_) {
        view->hide();
        view->setParent(nullptr);
    }
    delete widget_.data();
}

std::shared_ptr<MainListService> QueueWindowService::MainListPiece() {
    return std::shared_ptr<MainListService>(shared_from_this(), mainList_.get());
}

gui::Window* QueueWindowService::Window() const {
    return widget_ ? gui::Window::Of(widget_) : nullptr;
}

gui::Window* InstalledQueueWindow() {
    const auto* piece = dynamic_cast<const QueueWindowService*>(&Service<QueueWindow>());
    return piece ? piece->Window() : nullptr;
}

std::string QueueWindowService::LastSearchText() const {
    gui::Window* window = Window();
    const std::any* text = window ? window->GetProperty(kAppCreator, kLastSearchProperty) : nullptr;
    const auto* value = text ? std::any_cast<std::string>(text) : nullptr;
    return value ? *value : std::string();
}

void QueueWindowService::SetLastSearchText(std::string text) {
    if (gui::Window* window = Window()) {
        window->SetProperty(kAppCreator, kLastSearchProperty, std::move(text));
    }
}

void QueueWindowService::ClearSearchField() {
    if (gui::SearchField* field = toolbar_ ? GetSearchField(*toolbar_) : nullptr) {
        field->SetText({});
    }
    SetLastSearchText({});
}

std::optional<std::int32_t> QueueWindowService::BandwidthSliderValue() const {
    const QSlider* slider = toolbar_ ? GetBandwidthSliderControl(*toolbar_) : nullptr;
    if (!slider) {
        return std::nullopt;
    }
    return slider->value();
}

void QueueWindowService::SetBandwidthSlider(bool enabled, std::int32_t value) {
    gui::ToolbarItem* item = toolbar_ ? toolbar_->ItemByIdentifier(kBandwidthToolbarItem) : nullptr;
    if (!item) {
        return;
    }
    item->SetEnabled(enabled);
    if (QSlider* slider = GetBandwidthSliderControl(*toolbar_)) {
        // Moved by the program: no command of its own.
        const QSignalBlocker quiet(slider);
        slider->setValue(value);
    }
}

void QueueWindowService::UpdateItemCount() {
    if (gui::Window* window = Window()) {
        zl::UpdateItemCount(*list_, *window);
    }
}

void QueueWindowService::CreateQueueWindow() {
    if (widget_) {
        return;
    }
    RegisterSplitterControl();
    gui::Window* window = nullptr;
    gui::Nib* nib = GetNibReference("MainC");
    if (!nib || nib->CreateWindow("Queue Window", window) != noErr) {
        return;
    }
    widget_ = window->Widget();
    content_ = static_cast<QMainWindow*>(widget_.data())->centralWidget();
    PlaceBevelButtons();
    PlaceToolbar();
    InstallWindowHandlers();
    window->SetOpacity(gSettings.mainWindow.windowAlpha);
    SetToolbarVisible(gSettings.showToolbar);

    splitter_ = static_cast<SplitterControl*>(window->GetControl(kSplitterControl));
    if (splitter_) {
        splitter_->setVisible(true);
        splitter_->SetDragHandler([this](SplitterControl::DragPhase phase, int x) {
            SplitterDragged(static_cast<int>(phase), x);
        });
    }
    SetLastSearchText({});
    PlaceMainList();
    InstallListHandlers();

    gCurrentContainer = ContainerShownAtStart(
        gCurrentContainer, [](std::uint32_t id) { return FindFolder(id) != nullptr; });
    PlaceSourceList();
    sidebar_->View()->SetFont(SourceListFont(gSettings.fontSize));
    sidebar_->BuildSidebarRows();
    ObserveBadges();
    ObserveStateChanges();
    gNextFolderUID = kFirstUserFolder;
    // Selecting the row shows its container in the main list with its columns.
    CreateShownContainerSet();
    sidebar_->SelectSourceListRow(gCurrentContainer);
    if (!IsContainerShown(gCurrentContainer)) {
        sidebar_->SelectSourceListRow(kMyDownloadsContainer);
    }
    window->SetKeyboardFocus(list_->View());
    MoveSplitterTo(gSettings.splitterXpos);
    new ResizeWatcher(content_, [this] { LayOut(); });
    RestoreGeometry();
    UpdateItemCount();
    if (GetAppearanceType() == kMetalAppearance) {
        window->SetMetal(true);
    }
    // Stopped until start-up decides about the queues, which logs what it decided, once.
    SetQueueStatusIcon(kDownloadQueueStatusControl, false);
    SetQueueStatusIcon(kUploadQueueStatusControl, false);
    if (!gSettings.hideOnStartup) {
        ShowAndSelect();
    }
}

void QueueWindowService::PlaceBevelButtons() {
    gui::Window* window = Window();
    SetButtonIcon(window->GetControl(kConnectButton), kConnectIcon);
    SetButtonIcon(window->GetControl(kBandwidthButton), kBandwidthIcon);
    SetButtonIcon(window->GetControl(kNewFolderButton), kAddIcon);
    SetButtonIcon(window->GetControl(kAddItemButton), kAddIcon);
    SetButtonIcon(window->GetControl(kClearListButton), kClearIcon);
    if (QWidget* add = window->GetControl(kAddItemButton)) {
        add->setFont(ScaledFont(add->font(), 1.25));
    }
}

void QueueWindowService::PlaceToolbar() {
    toolbar_ = CreateMainToolbar(toolbarDelegate_);
    toolbar_->SetCommandTarget(Window()->Target());
    toolbar_->SetVisibilityCommand(kToolbarSwitchCommand);
    QToolBar* bar = toolbar_->Widget();
    bar->setMovable(false);
    static_cast<QMainWindow*>(widget_.data())->addToolBar(Qt::TopToolBarArea, bar);
}

void QueueWindowService::SetToolbarVisible(bool visible) {
    if (toolbar_) {
        toolbar_->Widget()->setVisible(visible);
    }
    gui::CommandStatus::Instance().SetTitle(
        kToolbarSwitchCommand, LocalizedString(visible ? "Hide Toolbar" : "Show Toolbar"));
}

bool QueueWindowService::IsToolbarVisible() const {
    return toolbar_ && !toolbar_->Widget()->isHidden();
}

// The list takes the placeholder's place; the standard (alternating) background, and the small
// font unless the settings ask for the nib's.
void QueueWindowService::PlaceMainList() {
    QWidget* placeholder = Window()->GetControl(kMainListControl);
    QTreeView* view = list_->View();
    view->setParent(content_);
    if (placeholder) {
        view->setGeometry(placeholder->geometry());
        delete placeholder;
    }
    gui::SetControlNumber(view, kMainListControl);
    view->setAlternatingRowColors(true);
    view->setFont(MainListFont(*view, gSettings.fontSize));
    view->show();
    Window()->AdoptControl(view);
}

void QueueWindowService::PlaceSourceList() {
    SourceListView* view = sidebar_->View();
    if (!view) {
        return;
    }
    delete Window()->GetControl(kSourceListPlaceholder);
    view->setParent(content_);
    gui::SetControlNumber(view, static_cast<std::int32_t>(kSourceListControlID));
    view->show();
    Window()->AdoptControl(view);
    sidebar_->InstallEventHandlers();
}

void QueueWindowService::InstallWindowHandlers() {
    const auto target = Window()->Target();
    handlers_.emplace_back();
    InstallEventHandler(
        target,
        {{gui::kEventClassWindow, gui::kEventWindowClose},
         {gui::kEventClassKeyboard, gui::kEventRawKeyDown},
         {gui::kEventClassWindow, gui::kEventWindowActivated}},
        [this](HandlerCall& /*call*/, Event& event) -> OSStatus {
            if (event.Class() == gui::kEventClassWindow && event.Kind() == gui::kEventWindowClose) {
                HideQueueWindow();
                return noErr;
            }
            if (event.Class() == gui::kEventClassWindow) {
                UpdateQueueWindowCommandState(*this);
                return eventNotHandledErr;
            }
            const auto code =
                event.FindParameterValue<std::int32_t>(gui::kEventParamKeyMacCharCodes);
            if (code && (*code == gui::kReturnCharCode || *code == gui::kEnterCharCode)) {
                gui::SendCommand(kStartCommand, MainEventTarget());
                return noErr;
            }
            return eventNotHandledErr;
        },
        handlers_.back());
    InstallCommandTableHandlers(target, CommandPlace::kWindow);
    // The queue's commands also come from the other windows and, while this one is hidden, from
    // the menu bar's keys.
    InstallCommandTableHandlers(MainEventTarget(), CommandPlace::kAnyWindow);
}

void QueueWindowService::InstallCommandTableHandlers(const std::shared_ptr<EventTarget>& target,
                                                     CommandPlace place) {
    handlers_.emplace_back();
    gui::InstallCommandHandler(
        target,
        [this, place](FourCharCode command) {
            return ProcessQueueWindowCommand(*this, place, command);
        },
        handlers_.back());
    handlers_.emplace_back();
    gui::InstallCommandStatusHandler(
        target,
        [this, place](FourCharCode command) {
            return UpdateQueueWindowCommandStatus(*this, place, command);
        },
        handlers_.back());
}

void QueueWindowService::InstallListHandlers() {
    const auto target = gui::ControlTarget(list_->View());
    if (!target) {
        return;
    }
    handlers_.emplace_back();
    InstallEventHandler(
        target, {{gui::kEventClassControl, gui::kEventControlSetFocusPart}},
        [](HandlerCall& /*call*/, Event& event) -> OSStatus {
            const auto part = event.FindParameterValue<std::int32_t>(gui::kEventParamControlPart);
            if (part && *part != 0) {
                MainListGainedFocus();
            }
            return eventNotHandledErr;
        },
        handlers_.back());
    InstallCommandTableHandlers(target, CommandPlace::kMainList);
}

void QueueWindowService::ObserveBadges() {
    LocalNotificationCenter& center = GetNotificationCenter();
    for (const char* name : {kActiveDownloadsChangedNotification, kActiveUploadsChangedNotification,
                             kUploadServersChangedNotification}) {
        center.AddObserver(this, name, [this](const LocalNotification& note) {
            sidebar_->UpdateSidebarBadges(note.name);
            if (DockCounterShown(note.name)) {
                gDockTileDirty = true;
            }
        });
    }
}

// The toolbar and the menus follow the selected rows' states and the list's rows as they
// change, not only when the selection does. A burst of changes (a whole queue started) costs one
// update.
void QueueWindowService::ObserveStateChanges() {
    LocalNotificationCenter& center = GetNotificationCenter();
    for (const char* name :
         {kDownloadStateChangedNotification, kUploadStateChangedNotification,
          kReceivedFileStateChangedNotification, kQueueRunningChangedNotification}) {
        center.AddObserver(this, name,
                           [this](const LocalNotification& /*note*/) { UpdateCommandStateSoon(); });
    }
    // What the user selects or focuses: the keys and the toolbar follow at once.
    center.AddObserver(this, kCommandInputsChangedNotification,
                       [this](const LocalNotification& /*note*/) {
                           if (widget_) {
                               UpdateQueueWindowCommandState(*this);
                           }
                       });
    // The list refresh redraws running rows many times a second; that changes no command.
    center.AddObserver(this, kMainListChangedNotification, [this](const LocalNotification& note) {
        if (const MainListChange* change = MainListChangeOf(note);
            change && change->ChangesWhichRows()) {
            UpdateCommandStateSoon();
        }
    });
}

void QueueWindowService::UpdateCommandStateSoon() {
    if (commandStatePending_ || !widget_) {
        return;
    }
    commandStatePending_ = true;
    QTimer::singleShot(0, widget_, [this] {
        commandStatePending_ = false;
        UpdateQueueWindowCommandState(*this);
    });
}

void QueueWindowService::MoveSplitterTo(int left) {
    // The main list keeps at least 20 points to its left.
    splitterLeft_ = std::max(left, 20 - kSplitterToMainList);
    if (gui::Window* window = Window()) {
        window->SetMinimumSize(MinimumQueueWindowSize(splitterLeft_));
    }
    LayOut();
}

void QueueWindowService::OpenCollapsedSourceList() {
    if (splitterLeft_ <= kCollapsedSplitterLeft) {
        MoveSplitterTo(kReopenedSplitterLeft);
    }
}

void QueueWindowService::LayOut() {
    gui::Window* window = Window();
    if (!window || !content_) {
        return;
    }
    const QueueWindowFrames frames = LayOutQueueWindow(content_->size(), splitterLeft_);
    const auto place = [&](QWidget* control, const QRect& frame) {
        if (control) {
            control->setGeometry(frame);
        }
    };
    place(sidebar_->View(), frames.sourceList);
    place(list_->View(), frames.mainList);
    place(splitter_, frames.splitter);
    place(window->GetControl(kNewFolderButton), frames.newFolderButton);
    place(window->GetControl(kConnectButton), frames.connectButton);
    place(window->GetControl(kBandwidthButton), frames.bandwidthButton);
    place(window->GetControl(kAddItemButton), frames.addItemButton);
    place(window->GetControl(kClearListButton), frames.clearListButton);
    place(window->GetControl(kItemCountText), frames.itemCount);
    place(window->GetControl(kDownloadQueueStatusControl), frames.downloadQueueStatus);
    place(window->GetControl(kUploadQueueStatusControl), frames.uploadQueueStatus);
}

void QueueWindowService::SplitterDragged(int phase, int pointerX) {
    using Phase = SplitterControl::DragPhase;
    if (static_cast<Phase>(phase) == Phase::kStart) {
        dragPointerX_ = pointerX;
        return;
    }
    const int delta = SplitterDragStep(dragPointerX_, pointerX, splitterLeft_ + kSplitterToMainList,
                                       content_ ? content_->width() : 0);
    if (delta != 0) {
        MoveSplitterTo(splitterLeft_ + delta);
    }
}

void QueueWindowService::RestoreGeometry() {
    const WindowSettings& stored = gSettings.mainWindow;
    QRect frame = widget_->geometry();
    if (stored.xsize != 0 && stored.ysize != 0) {
        frame.setSize(QSize(stored.xsize, stored.ysize).expandedTo(widget_->minimumSize()));
    }
    if (stored.xpos != 0 && stored.ypos != 0) {
        frame.moveTopLeft(QPoint(stored.xpos, stored.ypos));
    }
    widget_->setGeometry(frame);
    if (stored.xpos == 0 || stored.ypos == 0) {
        // The nib's place would be the screen's corner, the title bar above it out of reach.
        Window()->Centre();
    }
    Window()->ConstrainToScreen();
    LayOut();
}

void QueueWindowService::ShowAndSelect() {
    if (gui::Window* window = Window()) {
        gui::MenuBar::Instance().SetHost(widget_);
        HideApplicationWindow();
        widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
        window->Show();
        window->Select();
    }
}

bool QueueWindowService::IsQueueWindowVisible() const {
    gui::Window* window = Window();
    return window && window->IsVisible() && !widget_->isMinimized();
}

void QueueWindowService::HideQueueWindow() {
    if (gui::DockTile::Instance().HasTrayIcon()) {
        Window()->Hide();
    } else {
        widget_->showMinimized();
    }
}

void QueueWindowService::ReopenQueueWindow() {
    if (!IsQueueWindowVisible()) {
        ShowAndSelect();
    }
}

void QueueWindowService::ShowViewOptionsWindow() {
    OpenViewOptionsWindow(*list_);
}

void QueueWindowService::ToggleQueueWindow() {
    if (IsQueueWindowVisible()) {
        HideQueueWindow();
    } else {
        ShowAndSelect();
        Window()->SetKeyboardFocus(list_->View());
    }
}

void QueueWindowService::SaveWindowState() {
    gui::Window* window = Window();
    if (!window) {
        return;
    }
    PreferenceDomain& domain = Preferences();
    domain.Set("use metal", Value::Boolean(window->IsMetal()));
    domain.Set("main window settings",
               WindowSettingsValue(widget_->geometry(), widget_->windowOpacity()));
    domain.Set("Show toolbar", Value::Boolean(IsToolbarVisible()));
    domain.Set("Splitter xpos", Value::Int16(static_cast<std::int16_t>(splitterLeft_)));
    sidebar_->SaveShownViewLayout();
}

// Without a shown search field the bounds read at start are kept.
void QueueWindowService::SaveSearchFieldBounds() {
    const gui::SearchField* field = toolbar_ ? GetSearchField(*toolbar_) : nullptr;
    if (field && widget_) {
        gSettings.searchBounds =
            Rect16FromRect(QRect(field->mapTo(widget_, QPoint(0, 0)), field->size()));
    }
    SaveRectPreference(gSettings.searchBounds, "searchBounds");
}

void QueueWindowService::SetHelpTagsEnabled(bool enabled) {
    mainList_->Rows().SetHelpTagsEnabled(enabled);
}

void QueueWindowService::ApplyQueueWindowAppearance(bool metal, std::string_view switchItemTitle) {
    if (gui::Window* window = Window()) {
        window->SetMetal(metal);
    }
    gui::CommandStatus::Instance().SetTitle(kSwitchAppearanceCommand,
                                            LocalizedString(switchItemTitle));
}

void QueueWindowService::ApplyListFonts(std::int32_t fontSize) {
    if (!widget_) {
        return;
    }
    list_->View()->setFont(MainListFont(*list_->View(), fontSize));
    list_->UpdateAllItems();
    if (SourceListView* view = sidebar_->View()) {
        view->SetFont(SourceListFont(fontSize));
    }
}

void QueueWindowService::SetQueueWindowAlpha(double alpha) {
    if (gui::Window* window = Window()) {
        window->SetOpacity(alpha);
    }
}

void QueueWindowService::UpdateDockTile() {
    zl::UpdateDockTile();
}

void QueueWindowService::SetQueueStatusIcon(std::uint32_t controlID, bool running) {
    gui::Window* window = Window();
    auto* label =
        window ? qobject_cast<QLabel*>(window->GetControl(static_cast<std::int32_t>(controlID)))
               : nullptr;
    if (label) {
        const QIcon icon = gui::IconFor(kAppCreator, running ? kGreenIcon : kRedIcon);
        label->setPixmap(icon.pixmap(label->size()));
        label->show();
    }
}

void QueueWindowService::SetWindowControlEnabled(std::uint32_t controlID, bool enabled) {
    gui::Window* window = Window();
    if (QWidget* control =
            window ? window->GetControl(static_cast<std::int32_t>(controlID)) : nullptr) {
        gui::SetControlEnabled(control, enabled);
    }
}

void QueueWindowService::ShowSchedulesWindow(const std::array<std::uint8_t, 64>& record) {
    OpenSchedulesWindow(record);
}

void QueueWindowService::OpenDownloadFolder() {
    std::filesystem::path folder;
    if (GetDefaultDownloadFolder(folder)) {
        OpenItemsInFinder({folder});
    }
}

void QueueWindowService::OpenIncomingFolder() {
    std::filesystem::path folder;
    if (GetIncomingFolder(folder, true)) {
        OpenItemsInFinder({folder});
    }
}

}  // namespace zl
