#pragma once

// The list control's view: a tree view with the toolbox's look (whole-row selection, the
// theme's highlight, headers whose titles sit at their column's offset), custom cells drawn by
// the owner's callback, and the row under a drag marked as the drop target.

#include <QTreeView>
#include <functional>

#include "platform/gui/list_control.h"
#include "platform/gui/list_model.h"

namespace zl::gui {

class ListView : public QTreeView {
  public:
    static constexpr int kDefaultColumnWidth = 100;

    // The model and the callbacks are the control's and outlive the view.
    ListView(ListModel& model, const ListCallbacks& callbacks, QWidget* parent);

    // The row a drag hovers over, kNoItem when none.
    ItemID DropTarget() const { return dropTarget_; }
    // The width the shown rows' cells of the column want, their indent included.
    int ContentWidth(int logical) const { return sizeHintForColumn(logical); }
    // The width the cell wants, its indent included; at least what ContentWidth counts for it.
    int CellWidth(const QModelIndex& cell) const;
    // Called before a row goes away.
    void ForgetRow(ItemID item);
    // Opens the cell's editor when the model lets it be edited; false, and no warning, when not.
    bool OpenEditor(const QModelIndex& cell) { return edit(cell, AllEditTriggers, nullptr); }

    // Asked for the contextual menu of a click on `item` (kNoItem: the empty part of the list).
    std::function<void(ItemID item, QPoint globalPosition)> contextMenuRequested;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    ItemID ItemAt(QPoint point) const;

    ListModel& model_;
    ItemID dropTarget_ = kNoItem;
};

}  // namespace zl::gui
