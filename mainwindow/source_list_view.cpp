/*
 * Draws the source list in a Qt scroll area and turns Qt's mouse, key, focus, drag and scroll
 * events into calls on the list model. The model answers through the display methods here, which
 * repaint, move the scroll bar or run the rename field. Positions are viewport coordinates on both
 * sides. A rename opens a line edit over the label; a closing key or the loss of focus posts its
 * end to the event loop, where the model is told to end it. A serial number ties each posted end
 * to the rename it was meant for.
 */
#include "mainwindow/source_list_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <cmath>

#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/icons.h"
#include "platform/gui/list_model.h"
#include "platform/gui/menu.h"
#include "platform/gui/nib.h"
#include "platform/gui/painter.h"

namespace zl {
namespace {

constexpr QColor kPillColor{153, 153, 153};  // 0.6 grey
constexpr int kFocusRingWidth = 2;
constexpr int kFieldInset = 6;
// Room beside the text in the rename field; twice this is the field's least width.
constexpr int kFieldSlack = 24;

QRectF ToQ(const ListRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

QString ToQ(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Missing data gives an empty drag. URLs that are not local files are dropped, and the others stay
// percent-encoded, so a space arrives as %20.
SourceListDrag DragOf(const QMimeData* data) {
    SourceListDrag drag;
    if (!data) {
        return drag;
    }
    drag.queueRows = gui::ListModel::ReadDragData(*data).rows;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            drag.fileURLs.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        }
    }
    return drag;
}

// Returns 0 for a key the list has no use for, which keyPressEvent takes as a sign to pass it on.
int CharCodeOf(int key) {
    switch (key) {
        case Qt::Key_Home:
            return kHomeCharCode;
        case Qt::Key_End:
            return kEndCharCode;
        case Qt::Key_PageUp:
            return kPageUpCharCode;
        case Qt::Key_PageDown:
            return kPageDownCharCode;
        case Qt::Key_Up:
            return kUpArrowCharCode;
        case Qt::Key_Down:
            return kDownArrowCharCode;
        default:
            return 0;
    }
}

// Escape ends the rename just as Return does: the field's text is read and handed back either way.
bool EndsRename(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab ||
           key == Qt::Key_Escape;
}

}  // namespace

SourceListView::SourceListView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(kSourceListClassName);
    gui::SetControlNumber(this, static_cast<std::int32_t>(kSourceListControlID));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the viewport's width the same whether or not the rows
    // overflow.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);  // Tab reaches it too
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // paintEvent fills the whole viewport itself.
    viewport()->setAutoFillBackground(false);
    setFrameShape(QFrame::StyledPanel);
}

SourceListView::~SourceListView() = default;

// The row only decides whether to repaint at all; the repaint covers the whole viewport.
void SourceListView::SetNeedsDisplay(const RowRef& row) {
    if (row) {
        NeedsDisplay();
    }
}

void SourceListView::NeedsDisplay() {
    viewport()->update();
}

void SourceListView::ScrollInfoChanged() {
    // Setting the range or value can call scrollContentsBy at once. The flag keeps that echo from
    // reaching the list, which would otherwise get its own origin back cut to a whole number, or
    // clamped by a range that is half updated.
    updatingScrollBar_ = true;
    QScrollBar* bar = verticalScrollBar();
    const double height = list_.ViewHeight();
    // A content height of 600 in a view of 250 gives the range 0 to 350; content that fits gives 0
    // to 0.
    bar->setRange(0, static_cast<int>(std::max(0.0, list_.ContentHeight() - height)));
    bar->setPageStep(static_cast<int>(height));
    bar->setSingleStep(static_cast<int>(list_.RowHeight()));
    bar->setValue(static_cast<int>(list_.OriginY()));
    updatingScrollBar_ = false;
}

void SourceListView::FrameNeedsDisplay() {
    update();
    viewport()->update();
}

void SourceListView::TakeFocus() {
    setFocus(Qt::MouseFocusReason);
}

void SourceListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    list_.SetViewSize(viewport()->width(), viewport()->height());
}

// The deltas are not used, as the list takes the bar's absolute value.
void SourceListView::scrollContentsBy(int, int) {
    if (!updatingScrollBar_) {
        list_.ScrollFromBar(verticalScrollBar()->value());
    }
}

void SourceListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::white);
    const auto [first, last] = list_.VisibleRange();
    const RowArray& rows = *list_.Rows();
    // With no row to draw, a last index of -1 ends the loop before it starts.
    for (int index = std::max(first, 0); index <= last; ++index) {
        DrawRow(painter, rows[index], list_.RowRect(index));
    }
    if (hasFocus() || list_.IsDragInside()) {
        QPen ring(gui::ThemeHighlightColor(true), kFocusRingWidth);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the rectangle's edge, so an inset of 1 keeps its 2 pixels inside:
        // in a viewport 200 wide, the sides cover 0 to 2 and 198 to 200.
        painter.drawRect(viewport()->rect().adjusted(1, 1, -1, -1));
    }
}

// Paints from back to front: highlight, badge, label, icon. The painter is shared by the rows of
// one paint pass, so each part sets the pen and font it needs.
void SourceListView::DrawRow(QPainter& painter, const RowRef& rowRef, const ListRect& rect) {
    const ZLCustomListRow& row = *rowRef;
    const QRectF rowRect = ToQ(rect);
    if (row.IsSeparator()) {
        painter.setPen(QColor(200, 200, 200));
        // Puts the line at the middle of a pixel row: a row from 40 to 60 has its centre at 50 and
        // the line at 50.5.
        const double middle = std::floor(rowRect.center().y()) + 0.5;
        painter.drawLine(QPointF(rowRect.left() + 4, middle), QPointF(rowRect.right() - 4, middle));
        return;
    }
    const bool selected = list_.IsSelected(rowRef);
    const bool highlighted = selected || (row.State() & kRowDropTarget);
    // White text only on a dark highlight; the pale one keeps black text.
    const QColor fill = gui::ThemeHighlightColor(isActiveWindow());
    const bool darkHighlight = highlighted && fill.lightness() < 160;
    if (highlighted) {
        painter.fillRect(rowRect, fill);
    }
    const bool hasBadge = row.BadgeValue() >= 0;
    const QString badge = QString::number(row.BadgeValue());
    const QFont badgeFont = gui::ThemeFontOf(gui::ThemeFont::kSmallSystem);
    // Measured in the font the badge is drawn with, since the pill is laid out from this width.
    const double badgeWidth = hasBadge ? QFontMetricsF(badgeFont).horizontalAdvance(badge) : 0;
    const RowLayout layout = ZLCustomListRowLayout(rect, hasBadge, badgeWidth);
    if (hasBadge) {
        const QRectF pill = ToQ(layout.pill);
        // Half the height makes the ends full half circles.
        const double radius = pill.height() / 2;
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kPillColor);
        painter.drawRoundedRect(pill, radius, radius);
        // The brush and antialiasing are put back, so that they don't carry over to the rows drawn
        // after this one.
        painter.setBrush(Qt::NoBrush);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::white);
        painter.setFont(badgeFont);
        painter.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, badge);
    }
    // While a rename covers the label, drawing it would let the old text show beside a shorter
    // field.
    if (!(row.State() & kRowLabelHidden)) {
        const QFont font = gui::ThemeFontOf(list_.UsesViewsFont() ? gui::ThemeFont::kViews
                                                                  : gui::ThemeFont::kSmallSystem);
        painter.setFont(font);
        painter.setPen(darkHighlight ? Qt::white : Qt::black);
        const QRectF label = ToQ(layout.label);
        const QString text =
            QFontMetricsF(font).elidedText(ToQ(row.Label()), Qt::ElideMiddle, label.width());
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    const QIcon icon = gui::IconFor(row.Icon().creator, row.Icon().type);
    if (!icon.isNull()) {
        // A drop target gets the highlight fill but keeps its normal icon; the selected look is
        // for selected rows.
        icon.paint(&painter, ToQ(layout.icon).toRect(), Qt::AlignCenter,
                   selected ? QIcon::Selected : QIcon::Normal);
    }
}

void SourceListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    list_.Click(event->position().y(), modifiers.testFlag(Qt::ControlModifier),
                modifiers.testFlag(Qt::ShiftModifier));
}

// The first click of the two has selected the row.
void SourceListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const ZLCustomListData::Hit hit = list_.HitTest(event->position().y());
    // A row that did not end up selected, for instance because the owner refused it, is not
    // opened.
    if (hit.row && hit.selectable && list_.IsSelected(hit.row)) {
        list_.Owner().RowOpened(hit.row);
    }
}

void SourceListView::contextMenuEvent(QContextMenuEvent* event) {
    // Comes before the menu is asked for, so the owner builds it with the click's selection
    // already settled. The row may be none, and the owner is asked even then.
    const RowRef row = list_.ContextClick(event->pos().y());
    ZLCustomListOwner& owner = list_.Owner();
    const std::shared_ptr<gui::Menu> menu = owner.ContextMenuForRow(row);
    if (!menu || menu->ItemCount() == 0) {
        return;
    }
    QMenu popup;
    // exec() runs its own event loop, in which the view may be destroyed; the guarded pointer
    // turns a later choice into nothing.
    QPointer<SourceListView> self(this);
    menu->Realize(popup, [self](const gui::MenuItem& item) {
        if (!self || item.command == 0) {
            return;
        }
        const auto target = gui::ControlTarget(self);
        if (target) {
            gui::SendCommand(item.command, target);
        } else {
            // Without a command target of its own, the view leaves the command to whatever has the
            // user focus.
            gui::SendCommandToUserFocus(item.command);
        }
    });
    popup.exec(event->globalPos());
}

void SourceListView::keyPressEvent(QKeyEvent* event) {
    const int character = CharCodeOf(event->key());
    // Keys the list doesn't know or declines go to the base class.
    if (character == 0 ||
        !list_.KeyDown(character, event->modifiers().testFlag(Qt::ShiftModifier))) {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void SourceListView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    list_.SetFocusPart(1);
}

void SourceListView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // The rename field taking the focus is part of the rename, not the list losing it.
    if (field_ && QApplication::focusWidget() == field_) {
        return;
    }
    list_.SetFocusPart(0);
}

void SourceListView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // DrawRow picks the highlight colour by whether the window is active.
    if (event->type() == QEvent::ActivationChange) {
        NeedsDisplay();
    }
}

void SourceListView::dragEnterEvent(QDragEnterEvent* event) {
    list_.DragEnter();
    // Accepted whatever is dragged, because Qt sends no move events after a refused enter;
    // dragMoveEvent then decides row by row.
    event->acceptProposedAction();
}

void SourceListView::dragMoveEvent(QDragMoveEvent* event) {
    // Must come before the test, as it brings DropRow() up to date for this position.
    list_.DragWithin(event->position().y(), DragOf(event->mimeData()));
    if (list_.DropRow()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void SourceListView::dragLeaveEvent(QDragLeaveEvent*) {
    list_.DragLeave();
}

void SourceListView::dropEvent(QDropEvent* event) {
    if (list_.DragReceive(DragOf(event->mimeData()))) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void SourceListView::OpenRenameField(const RowRef& row) {
    // A child of the viewport, so list coordinates place it directly. The member is set before the
    // field takes the focus, because focusOutEvent uses it to recognise the rename.
    field_ = new QLineEdit(viewport());
    field_->setFont(gui::ThemeFontOf(list_.UsesViewsFont() ? gui::ThemeFont::kViews
                                                           : gui::ThemeFont::kSmallSystem));
    field_->setText(ToQ(row->Label()));
    field_->selectAll();
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textEdited, field_, [this] { FitRenameField(); });
    MoveRenameField(row);
    field_->show();
    field_->setFocus(Qt::OtherFocusReason);
    // Makes ends still posted for an earlier rename stale.
    ++renameSerial_;
}

void SourceListView::FitRenameField() {
    if (!field_) {
        return;
    }
    const QFontMetrics metrics(field_->font());
    const int wanted = metrics.horizontalAdvance(field_->text()) + kFieldSlack;
    const int room = viewport()->width() - field_->x();
    // Text 100 wide asks for 124 and gets 90 if that is the room left; the minimum of 48 holds
    // even where the room is smaller.
    field_->resize(std::max(std::min(wanted, room), 2 * kFieldSlack), field_->sizeHint().height());
}

void SourceListView::MoveRenameField(const RowRef& row) {
    if (!field_) {
        return;
    }
    const auto [x, y] = list_.GetLabelOrigin(row);
    const int height = field_->sizeHint().height();
    // Counted from the top of the label text: 9 below it for rows of 20 points, 7 for rows of 18.
    // A field 22 high then starts 2 above the text in the taller rows.
    const double rowMiddle = y + list_.RowHeight() / 2 - (list_.UsesViewsFont() ? 1 : 2);
    field_->move(static_cast<int>(x) - kFieldInset / 2, static_cast<int>(rowMiddle - height / 2.0));
    // The room to the right depends on the new x, so the width is fitted after the move.
    FitRenameField();
}

// The end is posted, as a deactivation ends the rename on a later turn of the loop.
void SourceListView::DeactivateRenameField() {
    QPointer<SourceListView> self(this);
    const std::uint64_t serial = renameSerial_;
    QTimer::singleShot(0, this, [self, serial] {
        // An end posted under serial 3 does nothing once another rename has opened as 4.
        if (self && self->renameSerial_ == serial) {
            self->list_.EndRename();
        }
    });
}

std::string SourceListView::CloseRenameField() {
    if (!field_) {
        return {};
    }
    const std::string text = field_->text().toStdString();
    QLineEdit* field = field_;
    // Cleared, and the filter removed, before the field is hidden: hiding takes its focus away,
    // and that loss would otherwise post another end.
    field_ = nullptr;
    field->removeEventFilter(this);
    // Read before hide(), which drops the focus. The list takes the focus back only from the
    // field, so a widget the user has moved to keeps it.
    const bool hadFocus = field->hasFocus();
    field->hide();
    // Deferred, so the field outlives any event handler of its own that is still running.
    field->deleteLater();
    if (hadFocus) {
        setFocus(Qt::OtherFocusReason);
    }
    return text;
}

bool SourceListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress &&
            EndsRename(static_cast<QKeyEvent*>(event)->key())) {
            DeactivateRenameField();
            // The key is swallowed, so Tab doesn't also move the focus; a focus loss, below, still
            // reaches the field.
            return true;
        }
        if (event->type() == QEvent::FocusOut) {
            DeactivateRenameField();
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void RegisterSourceListWidget() {
    gui::RegisterCustomWidget(kSourceListClassName, [](QWidget* parent, const QString& name) {
        auto* view = new SourceListView(parent);
        // Replaces the object name set in the constructor. The parent, if there is one, owns the
        // view.
        view->setObjectName(name);
        return view;
    });
}

}  // namespace zl
