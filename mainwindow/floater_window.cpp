#include "mainwindow/floater_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <algorithm>
#include <limits>
#include <memory>

#include "core/application.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/services.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_events.h"
#include "platform/gui/controls.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "queue/add_urls.h"
#include "queue/download_element.h"
#include "queue/scheduler.h"

namespace zl {
namespace {

void BringQueueWindowBack() {
    Service<QueueWindow>().ReopenQueueWindow();
    Service<ScriptingWindows>().BringApplicationToFront();
}

bool AnyWindowShown() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* widget) {
        const Qt::WindowType type = widget->windowType();
        return (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool) &&
               widget->isVisible() && !widget->isMinimized();
    });
}

// Without a tray icon, closing the last shown window would leave nothing to reach the
// application by: the main window comes back. Looked at once the loop turns, so a floater that
// is only being made again does not count as closed.
void KeepApplicationReachable() {
    QTimer::singleShot(0, qApp, [] {
        if (!ApplicationQuitting() && !gui::DockTile::Instance().HasTrayIcon() &&
            !AnyWindowShown()) {
            BringQueueWindowBack();
        }
    });
}

// Lines of dropped text this short are no URL.
constexpr std::size_t kShortestDroppedLine = 4;
constexpr int kDropFrameWidth = 2;
// The nib's place for the floater, in the screen's available area (the nib loader keeps only
// a window's size).
constexpr QPoint kNibPlace{40, 60};
// Between the floater and the screen's edge when it stands aside for a question.
constexpr int kCornerMargin = 20;

std::int16_t ClampToInt16(int value) {
    return static_cast<std::int16_t>(std::clamp<int>(
        value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// The frame that shows a text drag over the floater.
class DropFrame : public QWidget {
  public:
    explicit DropFrame(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    void ShowOver(const QRect& area) {
        setGeometry(area);
        raise();
        show();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const qreal inset = kDropFrameWidth / 2.0;
        painter.setPen(QPen(palette().color(QPalette::Highlight), kDropFrameWidth));
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
};

// The floater's clicks and drags, which the window layer does not route; a child of the floater.
class FloaterEvents : public QObject {
  public:
    explicit FloaterEvents(QWidget* floater) : QObject(floater), frame_(new DropFrame(floater)) {
        floater->setAcceptDrops(true);
        floater->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                Clicked(static_cast<QMouseEvent*>(event)->timestamp());
                return true;  // the content does not see the click
            case QEvent::DragEnter:
                return DragEntered(static_cast<QDragEnterEvent*>(event),
                                   static_cast<QWidget*>(watched));
            case QEvent::DragLeave:
                frame_->hide();
                return true;
            case QEvent::Drop:
                frame_->hide();
                Dropped(static_cast<QDropEvent*>(event));
                return true;
            default:
                return false;
        }
    }

  private:
    void Clicked(std::uint64_t now) {
        if (IsSecondClick(lastClick_, now,
                          static_cast<std::uint64_t>(QApplication::doubleClickInterval()))) {
            // With no Dock to click, the floater is where a closed main window comes back from.
            BringQueueWindowBack();
        }
        lastClick_ = now;
    }

    bool DragEntered(QDragEnterEvent* event, QWidget* floater) {
        if (!event->mimeData() || !IsTextDrag(*event->mimeData())) {
            event->ignore();
            return true;
        }
        event->acceptProposedAction();
        frame_->ShowOver(floater->rect());
        return true;
    }

    static void Dropped(QDropEvent* event) {
        if (event->mimeData() && IsTextDrag(*event->mimeData())) {
            AddURLTextLines(event->mimeData()->text().toStdString(), kShortestDroppedLine);
        }
        PostMainListChange(MainListChange::CountChanged());
        MarkQueueDirty();
        event->acceptProposedAction();
    }

    DropFrame* frame_;  // a child of the floater
    std::uint64_t lastClick_ = 0;
};

// What the floater must leave in sight, in global coordinates: the questions on screen (their
// frames: the modal windows and the sheets), and the menu bars and toolbars of the other windows,
// which the user reaches for first.
std::vector<QRect> KeptInSight(const QWidget* floater) {
    std::vector<QRect> kept;
    const auto keep = [&kept](const QWidget* bar) {
        if (bar->isVisible()) {
            kept.emplace_back(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        }
    };
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == floater || !widget->isVisible()) {
            continue;
        }
        if (widget->windowModality() != Qt::NonModal) {
            kept.push_back(widget->frameGeometry());
        }
        for (const QMenuBar* bar : widget->findChildren<QMenuBar*>()) {
            keep(bar);
        }
        for (const QToolBar* bar : widget->findChildren<QToolBar*>()) {
            keep(bar);
        }
    }
    return kept;
}

QMargins FrameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect content = window->geometry();
    return {content.left() - frame.left(), content.top() - frame.top(),
            frame.right() - content.right(), frame.bottom() - content.bottom()};
}

// The window manager frames the floater only once it is shown, and it is placed before: another
// shown window's frame stands for its own.
QMargins ShownWindowFrameMargins() {
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        const QMargins margins = widget->isVisible() ? FrameMargins(widget) : QMargins();
        if (!margins.isNull()) {
            return margins;
        }
    }
    return {};
}

std::vector<QRect> AvailableAreas() {
    std::vector<QRect> available;
    for (const QScreen* screen : QGuiApplication::screens()) {
        available.push_back(screen->availableGeometry());
    }
    return available;
}

// At the saved place, else where the nib puts it (never centred, where questions stand), and
// off any question the program asks meanwhile and the menus and toolbars.
void PlaceFloater(gui::Window& window) {
    const WindowSettings& saved = gSettings.floater;
    QRect content = window.Bounds();
    if (saved.xpos != 0 && saved.ypos != 0) {
        content.moveTopLeft(QPoint(saved.xpos, saved.ypos));
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        content.moveTopLeft(screen->availableGeometry().topLeft() + kNibPlace);
    }
    window.SetBounds(content);
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(screen->geometry());
    }
    if (NeedsBringingOnScreen(content, screens, AvailableAreas())) {
        window.ConstrainToScreen();
    }
    const QMargins frame = ShownWindowFrameMargins();
    const QRect clear = PlaceClearOf(window.Bounds().marginsAdded(frame), AvailableAreas(),
                                     KeptInSight(window.Widget()))
                            .marginsRemoved(frame);
    if (clear != window.Bounds()) {
        window.SetBounds(clear);
    }
}

}  // namespace

QRect PlaceClearOf(const QRect& frame, const std::vector<QRect>& available,
                   const std::vector<QRect>& kept) {
    const auto clear = [&](const QRect& place) {
        return std::none_of(kept.begin(), kept.end(),
                            [&](const QRect& other) { return other.intersects(place); });
    };
    if (clear(frame)) {
        return frame;
    }
    for (const QRect& area : available) {
        const QRect inside =
            area.adjusted(kCornerMargin, kCornerMargin, -kCornerMargin, -kCornerMargin);
        QRect topRight = frame, topLeft = frame, bottomRight = frame, bottomLeft = frame;
        topRight.moveTopRight(inside.topRight());
        topLeft.moveTopLeft(inside.topLeft());
        bottomRight.moveBottomRight(inside.bottomRight());
        bottomLeft.moveBottomLeft(inside.bottomLeft());
        for (const QRect& place : {topRight, topLeft, bottomRight, bottomLeft}) {
            if (area.contains(place) && clear(place)) {
                return place;
            }
        }
    }
    return frame;
}

bool IsSecondClick(std::uint64_t previousClick, std::uint64_t now, std::uint64_t interval) {
    return previousClick != 0 && now - previousClick <= interval;
}

bool NeedsBringingOnScreen(const QRect& content, const std::vector<QRect>& screens,
                           const std::vector<QRect>& available) {
    std::size_t best = screens.size();
    qint64 bestArea = 0;
    for (std::size_t index = 0; index < screens.size(); ++index) {
        const QRect shown = screens[index].intersected(content);
        const qint64 area = shown.isEmpty() ? 0 : qint64{shown.width()} * shown.height();
        if (area > bestArea) {
            best = index;
            bestArea = area;
        }
    }
    return best == screens.size() || best >= available.size() ||
           !available[best].intersects(content);
}

void FloaterWindowService::ShowFloaterWindow() {
    Discard();  // one floater at a time
    gui::Window* window = nullptr;
    {
        auto nib = gui::Nib::Open("floater");
        if (!nib || nib->CreateWindow("Floater", window) != noErr || !window) {
            return;
        }
    }
    // "global" floats it over every application; otherwise it stays over ours and remains
    // visible while another application is in front.
    window->SetFloating(true, gSettings.floater.global);
    window->SetInWindowMenu(false);
    window->InstallStandardHandler();
    floater_ = window->Widget();
    new FloaterEvents(floater_);  // owned by the floater
    InstallHandlers(*window);
    PlaceFloater(*window);
    window->SetOpacity(gSettings.floater.windowAlpha);
    UpdateFloater();
    window->ShowWithoutActivating();
}

void FloaterWindowService::InstallHandlers(gui::Window& window) {
    gui::WindowController& controller = gui::MakeController<gui::WindowController>(window);
    controller.HandleEvents({{gui::kEventClassWindow, gui::kEventWindowBoundsChanged}},
                            [this](HandlerCall&, Event&) {
                                if (const auto position = FloaterWindowPosition()) {
                                    gSettings.floater.xpos = position->first;
                                    gSettings.floater.ypos = position->second;
                                }
                                return eventNotHandledErr;
                            });
    controller.HandleClosed([this] {
        floater_ = nullptr;
        KeepApplicationReachable();
    });
}

void FloaterWindowService::ReleaseFloaterWindow() {
    const bool wasOpen = IsFloaterOpen();
    Discard();
    if (wasOpen) {
        KeepApplicationReachable();
    }
}

void FloaterWindowService::Discard() {
    const QPointer<QWidget> floater = floater_;
    if (gui::Window* window = Floater()) {
        window->Release();
    }
    floater_ = nullptr;
    // Deleted now rather than later: at quit no event loop runs again to carry out a later delete.
    delete floater.data();
}

gui::Window* FloaterWindowService::Floater() const {
    return floater_ ? gui::Window::Of(floater_) : nullptr;
}

std::optional<std::pair<std::int16_t, std::int16_t>> FloaterWindowService::FloaterWindowPosition()
    const {
    const gui::Window* window = Floater();
    if (!window) {
        return std::nullopt;
    }
    const QPoint topLeft = window->Bounds().topLeft();
    return std::pair{ClampToInt16(topLeft.x()), ClampToInt16(topLeft.y())};
}

bool FloaterWindowService::IsFloaterOpen() const {
    return Floater() != nullptr;
}

QWidget* FloaterWindowService::Control(std::uint32_t controlID) const {
    const gui::Window* window = Floater();
    return window ? window->GetControl(static_cast<std::int32_t>(controlID)) : nullptr;
}

void FloaterWindowService::SetFloaterControlText(std::uint32_t controlID, std::string_view text) {
    if (QWidget* control = Control(controlID)) {
        gui::SetControlText(control, text);
    }
}

void FloaterWindowService::SetFloaterControlValue(std::uint32_t controlID, std::int32_t value) {
    if (QWidget* control = Control(controlID)) {
        gui::SetControlValue(control, value);
    }
}

void FloaterWindowService::DrawFloaterControls() {
    if (floater_) {
        floater_->update();
    }
}

}  // namespace zl
