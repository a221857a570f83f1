/*
 * Turns row changes posted on the notification center into calls on the list control, and gives
 * the rest of the program one place to reach the list's columns, selection and scroll position. A
 * posted change arrives in the observer set up by the constructor, goes through Apply and ends in
 * one of the public row methods, which can also be called directly. Nothing about the rows is
 * cached: each query asks the control again. Search text and footer count belong to the window and
 * are reached through callbacks that may be empty.
 */
#include "mainwindow/main_list_service.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>

#include "mainwindow/main_list_columns.h"
#include "mainwindow/main_list_row_helpers.h"
#include "platform/runtime/notification_center.h"

namespace zl {

// The callback for rows_ is read from window_, not from the parameter, which has been moved from
// by then. This relies on window_ being declared before rows_ in the class.
MainListService::MainListService(gui::ListControl& list, WindowParts window)
    : list_(list), window_(std::move(window)), rows_(list, window_.lastSearchText) {
    // The queue and the window keep the list's scroll position in pixels.
    list_.View()->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_.View()->setRootIsDecorated(false);
    LocalNotificationCenter::Default().AddObserver(
        this, kMainListChangedNotification, [this](const LocalNotification& note) {
            // A notification that carries no change is ignored.
            if (const MainListChange* change = MainListChangeOf(note)) {
                Apply(*change);
            }
        });
}

// The observer's lambda holds a bare this, so it has to be gone before the object is.
MainListService::~MainListService() {
    LocalNotificationCenter::Default().RemoveObserver(this);
}

void MainListService::Apply(const MainListChange& change) {
    using What = MainListChange::What;
    switch (change.what) {
        case What::kRowsAdded:
            AddMainListRows(change.parent, change.rows);
            break;
        case What::kRowsRemoved:
            RemoveMainListRows(change.rows);
            break;
        case What::kAllRowsRemoved:
            RemoveAllMainListRows();
            break;
        case What::kRowsChanged:
            UpdateChangedRows(change.rows);
            break;
        case What::kAllRowsChanged:
            RedrawMainList();
            break;
        case What::kContainerClosed:
            CloseMainListContainer(change.parent);
            break;
        case What::kCountChanged:
            UpdateItemCount();
            break;
    }
}

void MainListService::RemoveAllMainListColumns() {
    // The columns behind a removed one move up, so the front one is taken until none is left;
    // counting an index upwards would skip every second column.
    while (list_.ColumnCount() > 0) {
        list_.RemoveColumn(list_.ColumnAt(0));
    }
}

void MainListService::RestoreColumnLayout(const Bytes& layout, std::uint32_t sortColumn,
                                          std::uint16_t sortOrder) {
    // The block starts zeroed and takes at most its own size: a shorter layout leaves zeros at the
    // end, and the surplus of a longer one is dropped.
    ColumnLayoutBlock block{};
    std::copy_n(layout.begin(), std::min(layout.size(), block.size()), block.begin());
    // The zl:: is needed here and in the Add...Column methods, since the member of the same name
    // hides the free function.
    zl::RestoreColumnLayout(list_, block, sortColumn, sortOrder);
}

std::optional<MainList::ColumnState> MainListService::CopyColumnLayout() const {
    ColumnLayoutBlock block{};
    SaveColumnLayout(list_, block);
    // Sort column and order travel beside the block, just as RestoreColumnLayout takes them back.
    return ColumnState{Bytes(block.begin(), block.end()), list_.SortProperty(),
                       static_cast<std::uint16_t>(list_.SortOrder())};
}

void MainListService::AddCellButtonsColumn() {
    zl::AddCellButtonsColumn(list_);
}

void MainListService::AddPriorityColumn() {
    zl::AddPriorityColumn(list_);
}

void MainListService::AddIconButtonColumn() {
    zl::AddIconButtonColumn(list_);
}

void MainListService::ScrollMainListToTopLeft() {
    list_.View()->verticalScrollBar()->setValue(0);
    list_.View()->horizontalScrollBar()->setValue(0);
}

void MainListService::ClearSearchField() {
    // Calling an empty std::function throws, hence the test before each window callback.
    if (window_.clearSearchField) {
        window_.clearSearchField();
    }
}

std::string MainListService::LastSearchText() const {
    return window_.lastSearchText ? window_.lastSearchText() : std::string();
}

void MainListService::SetDisclosureColumn(std::uint32_t property) {
    QTreeView* view = list_.View();
    // Property 0 asks for no disclosure triangles and gets the same -1 path as a column that is
    // not in the list.
    const int position = property == 0 ? -1 : list_.ColumnPosition(property);
    view->setRootIsDecorated(position >= 0);
    if (position >= 0) {
        // The position counts columns as they are shown, while the view wants the logical index,
        // and the two differ once columns have been moved.
        view->setTreePosition(view->header()->logicalIndex(position));
    }
}

void MainListService::AddMainListRows(std::uintptr_t parent,
                                      const std::vector<std::uintptr_t>& rows) {
    list_.AddItems(parent, rows);
}

// Searches the direct children of open containers only. A row found in none of them yields
// kNoItem, which RemoveMainListRows passes on as the top level.
gui::ItemID MainListService::ParentOf(gui::ItemID row) const {
    for (gui::ItemID container : list_.Items()) {
        if (!list_.IsContainerOpen(container)) {
            continue;
        }
        const auto children = list_.Items(container, false);
        if (std::find(children.begin(), children.end(), row) != children.end()) {
            return container;
        }
    }
    return gui::kNoItem;
}

void MainListService::RemoveMainListRows(const std::vector<std::uintptr_t>& rows) {
    for (std::uintptr_t row : rows) {
        // Children leave with their parent, so a row named after its parent, or named twice, may
        // be gone by the time its turn comes.
        if (list_.HasItem(row)) {
            list_.RemoveItems(ParentOf(row), {row});
        }
    }
}

void MainListService::RemoveAllMainListRows() {
    list_.RemoveItems(gui::kNoItem);
}

void MainListService::OpenMainListRow(std::uintptr_t row) {
    list_.OpenContainer(row);
}

void MainListService::CloseMainListContainer(std::uintptr_t row) {
    list_.CloseContainer(row);
}

std::vector<std::uintptr_t> MainListService::AllMainListRows() const {
    return list_.Items(gui::kNoItem, true);
}

std::vector<std::uintptr_t> MainListService::SelectedMainListRows() const {
    return list_.SelectedItems();
}

void MainListService::SelectOnlyMainListRow(std::uintptr_t row) {
    list_.SetSelectedItems({row});
}

void MainListService::RevealMainListRow(std::uintptr_t row) {
    list_.RevealItem(row);
    // Comes after the reveal, so the list ends at its left edge whatever the reveal did sideways.
    list_.View()->horizontalScrollBar()->setValue(0);
}

void MainListService::RedrawMainList() {
    list_.UpdateAllItems();
}

void MainListService::UpdateChangedRows(const std::vector<std::uintptr_t>& rows) {
    list_.UpdateItems(rows);
}

void MainListService::UpdateItemCount() {
    if (window_.updateItemCount) {
        window_.updateItemCount();
    }
}

std::optional<MainList::ListGeometry> MainListService::MainListGeometry() const {
    const QTreeView* view = list_.View();
    const auto rows = list_.Items(gui::kNoItem, true);
    ListGeometry geometry;
    geometry.top = view->verticalScrollBar()->value();
    geometry.rowCount = static_cast<std::int32_t>(rows.size());
    // The first row's height stands for all rows; an empty list has no row to measure and reports
    // 0.
    geometry.rowHeight = rows.empty() ? 0 : view->sizeHintForRow(0);
    geometry.viewHeight = view->viewport()->height();
    return geometry;
}

void MainListService::ScrollMainListTo(std::int32_t top) {
    // The scroll bar clamps the value to its range, so a position past the end shows the last
    // rows.
    list_.View()->verticalScrollBar()->setValue(top);
}

}  // namespace zl
