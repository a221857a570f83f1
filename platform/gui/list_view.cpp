/*
 * Draws a ListModel as a tree view with a header and cell delegate of its own. The ListView
 * constructor installs both; they hold references to the model, the delegate also to the
 * callbacks, and read them while painting, so nothing has to be handed on when a column changes.
 * Drags go the other way: the view writes the row under the pointer into dropTarget_ and repaints,
 * and the delegate reads it back for custom cells.
 */
#include "platform/gui/list_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

#include "platform/gui/controls.h"

namespace zl::gui {
namespace {

// Sends cells of a kCustom column to the owner's drawCell; the style draws the others, and custom
// ones too while no drawCell is set.
class ListDelegate : public QStyledItemDelegate {
  public:
    ListDelegate(ListView& view, const ListModel& model, const ListCallbacks& callbacks)
        : QStyledItemDelegate(&view), view_(view), model_(model), callbacks_(callbacks) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& columns = model_.Columns();
        if (index.column() >= static_cast<int>(columns.size()) ||
            columns[index.column()].kind != CellKind::kCustom || !callbacks_.drawCell) {
            // The option is filled before its text is shortened, and the style is called directly:
            // QStyledItemDelegate::paint would fill a fresh option from the model and lose the
            // shortened text.
            QStyleOptionViewItem shown(option);
            initStyleOption(&shown, index);
            KeepCountWhenCut(shown);
            Style(shown)->drawControl(QStyle::CE_ItemViewItem, &shown, painter, shown.widget);
            return;
        }
        const ItemID item = model_.ItemOf(index);
        std::uint32_t state = 0;
        if (option.state & QStyle::State_Selected) {
            state |= kItemStateSelected;
        }
        if (view_.DropTarget() == item) {
            state |= kItemStateDragTarget;
        }
        if (!(option.state & QStyle::State_Active)) {
            state |= kItemStateInactive;
        }
        painter->save();
        QtPainter drawing(*painter, &view_);
        const bool alternate = option.features & QStyleOptionViewItem::Alternate;
        drawing.SetBackgroundColor(
            option.palette.color(alternate ? QPalette::AlternateBase : QPalette::Base));
        callbacks_.drawCell(drawing, item, columns[index.column()].property, state, option.rect);
        painter->restore();
    }

    // A cut text shows whole in the help tag, above what the tag says otherwise.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() == QEvent::ToolTip && index.isValid()) {
            QStyleOptionViewItem shown(option);
            initStyleOption(&shown, index);
            // Measures the model's text against the same room as KeepCountWhenCut, so the tag
            // appears for texts that paint has to cut. A tag equal to the text isn't repeated.
            if (!shown.text.isEmpty() && TextRoom(shown) < TextWidth(shown, shown.text)) {
                const QString tag = index.data(Qt::ToolTipRole).toString();
                QToolTip::showText(
                    event->globalPos(),
                    tag.isEmpty() || tag == shown.text ? shown.text : shown.text + '\n' + tag,
                    view);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

  private:
    static QStyle* Style(const QStyleOptionViewItem& option) {
        return option.widget ? option.widget->style() : QApplication::style();
    }
    // The style keeps the focus frame's margin plus one pixel free on both sides of the text. With
    // a frame margin of 2 and a rectangle 100 wide, the text gets 100 - 2 * 3 = 94.
    static int TextRoom(const QStyleOptionViewItem& option) {
        QStyle* style = Style(option);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget);
        return style->subElementRect(QStyle::SE_ItemViewItemText, &option, option.widget).width() -
               2 * (margin + 1);
    }
    static int TextWidth(const QStyleOptionViewItem& option, const QString& text) {
        return option.fontMetrics.horizontalAdvance(text);
    }
    // A text ending in a count, "Today (12)", keeps its beginning and its count when cut. Runs
    // for every drawn cell: most texts are passed over before anything is measured.
    static void KeepCountWhenCut(QStyleOptionViewItem& option) {
        // Group 1 ends at the last non-space character before the count: "Today (12)" gives
        // "Today" and " (12)". Built once, at the first call.
        static const QRegularExpression counted(QStringLiteral("^(.*\\S)( \\(\\d+\\))$"));
        if (!option.text.endsWith(QLatin1Char(')'))) {
            return;
        }
        const int room = TextRoom(option);
        if (TextWidth(option, option.text) <= room) {
            return;
        }
        const QRegularExpressionMatch match = counted.match(option.text);
        if (!match.hasMatch()) {
            return;
        }
        const QString count = match.captured(2);
        // The count's width is set aside first: with room for 60 and a count 25 wide, the
        // beginning is cut to 35. The joined text then fits, so the style has no reason to cut it
        // again.
        option.text = option.fontMetrics.elidedText(match.captured(1), Qt::ElideRight,
                                                    room - TextWidth(option, count)) +
                      count;
    }

    ListView& view_;
    const ListModel& model_;
    const ListCallbacks& callbacks_;
};

// Column headers whose titles sit at their column's title offset from the usual place.
class ListHeader : public QHeaderView {
  public:
    ListHeader(const ListModel& model, QWidget* parent)
        : QHeaderView(Qt::Horizontal, parent), model_(model) {
        // A title too long for its column keeps its beginning; its help tag shows it whole.
        setTextElideMode(Qt::ElideRight);
    }

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
        const int offset = TitleOffset(logical);
        if (offset == 0 || !rect.isValid()) {
            QHeaderView::paintSection(painter, rect, logical);
            return;
        }
        // Background, label and arrow are drawn one by one, because the style's drawing of a whole
        // header would put the label in its usual place.
        QStyleOptionHeader option = SectionOption(logical, rect);
        style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
        QStyleOptionHeader label = option;
        label.rect = LabelRect(option, offset);
        label.text = option.fontMetrics.elidedText(Title(logical), Qt::ElideRight,
                                                   label.rect.width(), Qt::TextShowMnemonic);
        painter->save();
        // A label moved to the right may reach past its section; the clip keeps it off the next
        // column.
        painter->setClipRect(rect);
        style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
        painter->restore();
        if (option.sortIndicator != QStyleOptionHeader::None) {
            QStyleOptionHeader arrow = option;
            arrow.rect = style()->subElementRect(QStyle::SE_HeaderArrow, &option, this);
            style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
        }
    }

    // Tool tips end here and don't reach QHeaderView. Pointing at a title that fits, or past the
    // last section (index -1), takes an open tag away.
    bool viewportEvent(QEvent* event) override {
        if (event->type() != QEvent::ToolTip) {
            return QHeaderView::viewportEvent(event);
        }
        const auto* help = static_cast<QHelpEvent*>(event);
        const int logical = logicalIndexAt(help->pos());
        if (logical >= 0 && IsTitleCut(logical)) {
            QToolTip::showText(help->globalPos(), Title(logical), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }

  private:
    int TitleOffset(int logical) const {
        const auto& columns = model_.Columns();
        return logical >= 0 && logical < static_cast<int>(columns.size())
                   ? columns[logical].titleOffset
                   : 0;
    }

    QString Title(int logical) const {
        return model()->headerData(logical, orientation(), Qt::DisplayRole).toString();
    }

    QStyleOptionHeader SectionOption(int logical, const QRect& rect) const {
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = rect;
        initStyleOptionForIndex(&option, logical);
        option.rect = rect;
        return option;
    }

    // The usual place of the title moved by the offset, never out of its own column.
    QRect LabelRect(const QStyleOptionHeader& option, int offset) const {
        QRect label =
            style()->subElementRect(QStyle::SE_HeaderLabel, &option, this).translated(offset, 0);
        // setLeft leaves the right edge where it is, so a title held at the column's edge gets
        // narrower. Column at 100, label at 104 and 80 wide, offset -10: the label would run from
        // 94 to 173, and after the clamp has 74 pixels from 100.
        label.setLeft(std::max(label.left(), option.rect.left()));
        return label;
    }

    bool IsTitleCut(int logical) const {
        const QRect rect(sectionViewportPosition(logical), 0, sectionSize(logical), height());
        const QStyleOptionHeader option = SectionOption(logical, rect);
        const QString title = Title(logical);
        return option.fontMetrics.horizontalAdvance(title) >
               LabelRect(option, TitleOffset(logical)).width();
    }

    const ListModel& model_;
};

}  // namespace

ListView::ListView(ListModel& model, const ListCallbacks& callbacks, QWidget* parent)
    : QTreeView(parent), model_(model) {
    // The header goes in first: header() below would otherwise return the one QTreeView made, and
    // these settings would be lost with it.
    setHeader(new ListHeader(model, this));
    setModel(&model);
    setItemDelegate(new ListDelegate(*this, model, callbacks));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    // Clicks and keys open no editor; OpenEditor passes AllEditTriggers itself, which Qt takes as
    // a forced edit.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setMouseTracking(false);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(true);
    header()->setDefaultSectionSize(kDefaultColumnWidth);
    header()->setMinimumSectionSize(1);

    QPalette colors = palette();
    colors.setColor(QPalette::Active, QPalette::Highlight, ThemeHighlightColor(true));
    colors.setColor(QPalette::Inactive, QPalette::Highlight, ThemeHighlightColor(false));
    colors.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
    colors.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    setPalette(colors);
}

// The tree column, the first on screen when treePosition() is negative, also holds the indent. A
// cell with two ancestors, a decorated root, an indentation of 20 and a hint of 80 wants 80 + 3 *
// 20 = 140.
int ListView::CellWidth(const QModelIndex& cell) const {
    const int tree = treePosition() < 0 ? header()->logicalIndex(0) : treePosition();
    if (cell.column() != tree) {
        return sizeHintForIndex(cell).width();
    }
    int level = rootIsDecorated() ? 1 : 0;
    for (QModelIndex parent = cell.parent(); parent.isValid(); parent = parent.parent()) {
        ++level;
    }
    return sizeHintForIndex(cell).width() + level * indentation();
}

// Item IDs may be addresses, as in ListTable, so a new row could get a removed row's ID and show
// as the target in the middle of a drag.
void ListView::ForgetRow(ItemID item) {
    if (dropTarget_ == item) {
        dropTarget_ = kNoItem;
    }
}

ItemID ListView::ItemAt(QPoint point) const {
    const QModelIndex index = indexAt(point);
    return index.isValid() ? model_.ItemOf(index) : kNoItem;
}

void ListView::contextMenuEvent(QContextMenuEvent* event) {
    if (contextMenuRequested) {
        contextMenuRequested(ItemAt(event->pos()), event->globalPos());
    }
}

// The base class goes first, as it handles acceptance and scrolling near the edges. Moves come in
// quick succession, so the repaint waits for a change of row; it covers the whole viewport because
// the old row must lose its mark too.
void ListView::dragMoveEvent(QDragMoveEvent* event) {
    QTreeView::dragMoveEvent(event);
    const ItemID target = ItemAt(event->position().toPoint());
    if (target != dropTarget_) {
        dropTarget_ = target;
        viewport()->update();
    }
}

void ListView::dragLeaveEvent(QDragLeaveEvent* event) {
    dropTarget_ = kNoItem;
    QTreeView::dragLeaveEvent(event);
}

// Cleared before the base class handles the drop, so that a repaint during it no longer finds the
// row marked. Qt takes the drop's row from the event, not from dropTarget_.
void ListView::dropEvent(QDropEvent* event) {
    dropTarget_ = kNoItem;
    QTreeView::dropEvent(event);
}

}  // namespace zl::gui
