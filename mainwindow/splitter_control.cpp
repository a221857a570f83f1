/*
 * Turns a left-button drag on a small grip into start, move and end reports for a handler, and
 * paints the grip's icon. A press sets dragging_, which lets moves through until a release clears
 * it. The control does not move itself: positions go out in the parent's coordinates and the
 * handler acts on them.
 */
#include "mainwindow/splitter_control.h"

#include <QMouseEvent>
#include <QPainter>

#include "mainwindow/icon_ids.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/icons.h"
#include "platform/gui/nib.h"

namespace zl {

SplitterControl::SplitterControl(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::OpenHandCursor);
}

QRect SplitterControl::IconBox(const QRect& bounds) {
    // A height of 29 gives an inset of 5 and a box 19 high; 30 also gives 5, as the division drops
    // the half, and a box 20 high.
    const int inset = (bounds.height() - 19) / 2;
    return QRect(QPoint(bounds.left() + 1, bounds.top() + inset),
                 QPoint(bounds.right() - 1, bounds.bottom() - inset));
}

void SplitterControl::paintEvent(QPaintEvent* /*event*/) {
    const QIcon icon = gui::IconFor(kAppCreator, kDividerIcon);
    if (icon.isNull()) {
        return;
    }
    QPainter painter(this);
    const QRect box = IconBox(rect());
    const int side = std::min(box.width(), box.height());
    const QRect square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    icon.paint(&painter, square);
}

int SplitterControl::PointerX(const QMouseEvent& event) const {
    // The parent's coordinates hold still while this control is moved under the pointer; local
    // ones would shift with it.
    return mapToParent(event.position().toPoint()).x();
}

void SplitterControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    dragging_ = true;
    setCursor(Qt::ClosedHandCursor);
    if (dragHandler_) {
        dragHandler_(DragPhase::kStart, PointerX(*event));
    }
}

void SplitterControl::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && dragHandler_) {
        dragHandler_(DragPhase::kMove, PointerX(*event));
    }
}

void SplitterControl::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) {
        return;
    }
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    if (dragHandler_) {
        dragHandler_(DragPhase::kEnd, PointerX(*event));
    }
}

void RegisterSplitterControl() {
    gui::RegisterCustomWidget(kSplitterClassName, [](QWidget* parent, const QString&) {
        return new SplitterControl(parent);
    });
}

}  // namespace zl
