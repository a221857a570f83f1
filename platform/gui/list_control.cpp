/*
 * Runs a tree list with columns on a Qt tree view. Rows are item numbers held as nodes of a
 * ListModel; the callbacks compare items, test and track presses in cells, and are told what
 * happens to rows. A node's open flag leads and the view's expanded state follows it. Since Qt
 * sends the same signals for changes by the program and by the user, the flags changingTree,
 * sizingColumn and placingColumn mark the program's own. Columns in the set fitted take their
 * width from their content, measured in a deferred pass.
 */
#include "platform/gui/list_control.h"

#include <unordered_set>

#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "platform/gui/controls.h"
#include "platform/gui/list_control_impl.h"
#include "platform/gui/menu.h"

namespace zl::gui {

void ListControl::Impl::Notify(ItemID item, ItemNotification message) {
    if (callbacks.notification) {
        callbacks.notification(item, message);
    }
}

// Decreasing order swaps the arguments instead of negating the answer: negation would make equal
// items each less than the other, which a sort must not be given. Property, order and callback are
// captured by value, so the function stays the same if they change later.
std::function<bool(ItemID, ItemID)> ListControl::Impl::Less() const {
    const PropertyID property = sortProperty;
    const bool decreasing = sortOrder == 2;
    const auto compare = callbacks.compare;
    return [=](ItemID a, ItemID b) {
        return decreasing ? compare(b, a, property) : compare(a, b, property);
    };
}

void ListControl::Impl::SortBelow(ListNode* node) {
    // Without a comparison or a sort property the rows keep the order they have.
    if (!callbacks.compare || sortProperty == 0) {
        return;
    }
    model->SortChildren(node, Less());
    for (auto& child : node->children) {
        if (!child->children.empty()) {
            SortBelow(child.get());
        }
    }
}

void ListControl::Impl::EndTracking(bool releasedInside) {
    if (!tracking) {
        return;
    }
    // Moved out and cleared before any callback runs, so that a callback which removes the tracked
    // row, and so leads back here, finds no tracking and returns at once. The releasedInside
    // action comes first; ended follows however the press finished.
    Tracking ended = std::move(*tracking);
    tracking.reset();
    if (releasedInside && ended.cell.releasedInside) {
        ended.cell.releasedInside();
    }
    if (ended.cell.ended) {
        ended.cell.ended();
    }
    view->viewport()->update();
}

// Removes a row and everything below it, children first; each is out of the view before
// its removal is reported.
void ListControl::Impl::RemoveNode(ListNode* node) {
    while (!node->children.empty()) {
        RemoveNode(node->children.back().get());
    }
    // Copied now, because the notice needs the number after Erase has taken the node away.
    const ItemID id = node->id;
    // A press still held on this row is ended as if released outside, so its action does not run
    // for a row that is going.
    if (tracking && tracking->item == id) {
        EndTracking(false);
    }
    view->ForgetRow(id);
    model->Erase(node);
    Notify(id, ItemNotification::kItemRemoved);
}

// Closing removes the rows below, so the container is empty when it opens again and has to be
// filled anew. The closing notice comes while the children still exist, the closed notice when
// they are gone.
void ListControl::Impl::Close(ListNode* node, bool byUser) {
    if (!node->open) {
        return;
    }
    Notify(node->id, ItemNotification::kContainerClosing);
    while (!node->children.empty()) {
        RemoveNode(node->children.back().get());
    }
    node->open = false;
    // The view's collapsed signal arrives during this call; the flag keeps it from being taken for
    // an act of the user.
    changingTree = true;
    view->collapse(model->IndexOf(node));
    changingTree = false;
    Notify(node->id, ItemNotification::kContainerClosed);
    if (byUser) {
        Notify(node->id, ItemNotification::kUserToggledContainer);
    }
}

void ListControl::Impl::Open(ListNode* node, bool byUser) {
    if (node->open || !node->container) {
        return;
    }
    // Set before the notice, because AddItems refuses rows for a container that is not open, and
    // the notice is the moment at which the client can add them.
    node->open = true;
    Notify(node->id, ItemNotification::kContainerOpened);
    // The client may have closed the container again from within the notice; the view must then
    // stay collapsed.
    if (node->open) {
        changingTree = true;
        view->expand(model->IndexOf(node));
        changingTree = false;
    }
    if (byUser) {
        Notify(node->id, ItemNotification::kUserToggledContainer);
    }
}

void ListControl::Impl::Collect(const ListNode& node, bool recurse,
                                std::vector<ItemID>& out) const {
    // Each row comes right before the rows below it, which is the order shown on screen when
    // everything is listed.
    for (const auto& child : node.children) {
        out.push_back(child->id);
        if (recurse) {
            Collect(*child, recurse, out);
        }
    }
}

// Wide enough for the title, so that a column nobody sized shows its title whole.
int ListControl::Impl::DefaultWidth(int logical) const {
    return std::max(ListView::kDefaultColumnWidth, view->header()->sectionSizeHint(logical));
}

// As wide as the widest shown cell (its indent included) and the title, never narrower than
// the default, within the column's bounds.
void ListControl::Impl::FitToContent() {
    for (const PropertyID property : fitted) {
        const int logical = LogicalOf(property);
        if (!Follows(logical)) {
            continue;
        }
        // The bounds have the last word: with a default width of 100, content 140 wide and a
        // maximum of 120, the column becomes 120 wide. A column also shrinks here when its widest
        // content has gone.
        const int width =
            Clamped(logical, std::max(DefaultWidth(logical), view->ContentWidth(logical)));
        if (width != view->header()->sectionSize(logical)) {
            Resize(logical, width);
        }
    }
}

// A stretched last column takes the room that is left instead of following its content.
bool ListControl::Impl::Follows(int logical) const {
    const QHeaderView* header = view->header();
    return logical >= 0 &&
           !(header->stretchLastSection() && header->visualIndex(logical) == header->count() - 1);
}

// Changed rows are measured alone, so that the list refresh stays cheap: the columns are
// fitted again only when one of their cells no longer fits and the column may grow.
void ListControl::Impl::FitIfWider(const QModelIndex& first, const QModelIndex& last) {
    // A pending fit will measure everything anyway, so measuring single cells now would be wasted
    // work.
    if (fitPending || !view) {
        return;
    }
    for (const PropertyID property : fitted) {
        const int logical = LogicalOf(property);
        if (logical < first.column() || logical > last.column() || !Follows(logical)) {
            continue;
        }
        for (int row = first.row(); row <= last.row(); ++row) {
            const QModelIndex cell = first.siblingAtRow(row).siblingAtColumn(logical);
            // The needed width is cut to the bounds before the comparison. A cell 300 wide in a
            // column already at its maximum of 200 gives 200 > 200, which is false, so it does not
            // ask for a fit at every change.
            if (Clamped(logical, view->CellWidth(cell)) > view->header()->sectionSize(logical)) {
                FitLater();
                return;
            }
        }
    }
}

void ListControl::Impl::FitLater() {
    // Many changes in a row lead to one fit: the first starts the timer and the others return here
    // until it has fired. With the view as context the timer does nothing once the view is
    // deleted.
    if (fitPending || fitted.empty() || !view) {
        return;
    }
    fitPending = true;
    QTimer::singleShot(0, view, [this] {
        // Cleared before the work, so that a change made during the fit can ask for another one.
        fitPending = false;
        FitToContent();
    });
}

int ListControl::Impl::Clamped(int logical, int width) const {
    const ListColumn& column = model->Columns()[logical];
    // std::clamp requires a lower bound that does not exceed the upper one, so a maximum below the
    // minimum gives way to it: bounds of 50 and 20 always give 50.
    return std::clamp(width, column.minimumWidth,
                      std::max(column.minimumWidth, column.maximumWidth));
}

void ListControl::Impl::ClampWidth(int logical) {
    const int width = view->header()->sectionSize(logical);
    // Resize makes the header send sectionResized, which leads back here; the width is within the
    // bounds by then, and this test ends the round.
    if (Clamped(logical, width) != width) {
        Resize(logical, width);
    }
}

// Sized by the program, within the column's bounds.
void ListControl::Impl::Resize(int logical, int width) {
    // resizeSection sends sectionResized before it returns, and the handler may come back here
    // through ClampWidth. The flag is therefore put back to its earlier value, not to false, so
    // that the outer call still counts as the program's.
    const bool outer = std::exchange(sizingColumn, true);
    view->header()->resizeSection(logical, Clamped(logical, width));
    sizingColumn = outer;
}

void ListControl::Impl::UpdateSortIndicator() {
    const int logical = LogicalOf(sortProperty);
    // No arrow is shown while the sort property has no column, be it 0 or a property whose column
    // was removed.
    view->header()->setSortIndicatorShown(logical >= 0);
    if (logical >= 0) {
        view->header()->setSortIndicator(logical,
                                         sortOrder == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

// Follows a press inside a cell from button down to release. True swallows the event, and false
// leaves it to the view, which then selects rows as usual. A press is taken over only if the hit
// test accepts it and trackCell does not answer kContentHit; moves and releases matter here only
// while a tracking exists.
bool ListControl::Impl::HandleViewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !callbacks.hitTest || !callbacks.trackCell) {
                return false;
            }
            const QPoint point = mouse->position().toPoint();
            ItemID item = kNoItem;
            PropertyID property = 0;
            if (!owner.HitCell(point, item, property)) {
                return false;
            }
            const QRect cell = owner.CellRect(item, property);
            if (!callbacks.hitTest(item, property, cell, QRect(point, QSize(1, 1)))) {
                return false;
            }
            CellTracking cellTracking;
            const TrackResult result =
                callbacks.trackCell(item, property, cell, point, mouse->modifiers(), cellTracking);
            if (result == TrackResult::kContentHit) {
                return false;
            }
            // The callback may have removed the row, and tracking never starts for a row that is
            // gone. Any result other than kContentHit still swallows the press.
            if (result == TrackResult::kTrack && model->Find(item)) {
                // The press counts as inside from the start, which is why pressedChanged is told
                // true at once.
                tracking = Tracking{item, std::move(cellTracking), true};
                if (tracking->cell.pressedChanged) {
                    tracking->cell.pressedChanged(true);
                }
                view->viewport()->update();
            }
            return true;
        }
        case QEvent::MouseMove: {
            if (!tracking) {
                return false;
            }
            // What counts from here on is the region trackCell has filled in, which need not be
            // the whole cell.
            const bool inside = tracking->cell.region.contains(
                static_cast<QMouseEvent*>(event)->position().toPoint());
            // Only crossing the edge is reported, not each move, so pressedChanged gets true and
            // false in turn.
            if (inside != tracking->inside) {
                tracking->inside = inside;
                if (tracking->cell.pressedChanged) {
                    tracking->cell.pressedChanged(inside);
                }
                view->viewport()->update();
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (!tracking) {
                return false;
            }
            const bool inside = tracking->cell.region.contains(
                static_cast<QMouseEvent*>(event)->position().toPoint());
            // The pressed look is taken back before EndTracking runs the action. If the mouse had
            // already left the region, the last move has done this.
            if (tracking->inside && tracking->cell.pressedChanged) {
                tracking->cell.pressedChanged(false);
            }
            EndTracking(inside);
            return true;
        }
        default:
            return false;
    }
}

namespace {
// Passes the viewport's events to HandleViewportEvent before the viewport sees them. It is a child
// of the view and is deleted with it, so its reference to the Impl is not used after that.
class ViewportFilter : public QObject {
  public:
    ViewportFilter(ListControl::Impl& impl, QObject* parent) : QObject(parent), impl_(impl) {}
    bool eventFilter(QObject*, QEvent* event) override { return impl_.HandleViewportEvent(event); }

  private:
    ListControl::Impl& impl_;
};
}  // namespace

// ---------------------------------------------------------------------------------------------

ListControl::ListControl(QWidget* parent) : impl_(std::make_unique<Impl>(*this)) {
    impl_->model = std::make_unique<ListModel>(impl_->callbacks);
    impl_->view = new ListView(*impl_->model, impl_->callbacks, parent);
    ListView* view = impl_->view.data();
    view->viewport()->installEventFilter(new ViewportFilter(*impl_, view));

    // The handlers below hold a plain pointer to the Impl. The view is the context of their
    // connections, and the destructor deletes it while the Impl still exists, so none of them
    // outlives the pointer.
    Impl* impl = impl_.get();
    view->contextMenuRequested = [impl](ItemID item, QPoint globalPosition) {
        impl->ShowContextualMenu(item, globalPosition);
    };
    QObject::connect(
        view->header(), &QHeaderView::sectionResized, view, [impl](int logical, int, int) {
            // A handle dragged with the mouse: the user's width stays.
            if (!impl->sizingColumn && (QGuiApplication::mouseButtons() & Qt::LeftButton)) {
                impl->fitted.erase(impl->model->Columns()[logical].property);
            }
            // The header has just one minimum and one maximum for all its sections, so the bounds
            // of each column are enforced here, after the change. For a width set by Resize this
            // changes nothing.
            impl->ClampWidth(logical);
        });
    // Rows shown, opened or changed may need more room in the columns that follow their content.
    const auto fit = [impl] { impl->FitLater(); };
    QObject::connect(impl_->model.get(), &QAbstractItemModel::rowsInserted, view, fit);
    QObject::connect(impl_->model.get(), &QAbstractItemModel::modelReset, view, fit);
    QObject::connect(impl_->model.get(), &QAbstractItemModel::layoutChanged, view, fit);
    QObject::connect(impl_->model.get(), &QAbstractItemModel::dataChanged, view,
                     [impl](const QModelIndex& first, const QModelIndex& last) {
                         impl->FitIfWider(first, last);
                     });
    QObject::connect(view, &QTreeView::expanded, view, fit);
    QObject::connect(
        view->header(), &QHeaderView::sectionMoved, view, [impl](int logical, int oldVisual, int) {
            // A column that is not movable goes back to where it was. The flag exempts the move by
            // which AddColumn puts a new column in its place.
            if (!impl->placingColumn && !(impl->model->Columns()[logical].flags & kColumnMovable)) {
                // Moving the column back would send sectionMoved again and lead straight back into
                // this handler.
                const QSignalBlocker block(impl->view->header());
                impl->view->header()->moveSection(impl->view->header()->visualIndex(logical),
                                                  oldVisual);
            }
        });
    QObject::connect(view->header(), &QHeaderView::sectionClicked, view, [impl](int logical) {
        const ListColumn& column = impl->model->Columns()[logical];
        if (!(column.flags & kColumnSortable)) {
            // The click may have moved the header's arrow to this column; it goes back to the
            // column the list is really sorted by.
            impl->UpdateSortIndicator();
            return;
        }
        // A second click on the same column switches between 1 and 2; a click on another column
        // keeps the present order and changes only the property.
        if (impl->sortProperty == column.property) {
            impl->sortOrder = impl->sortOrder == 2 ? 1 : 2;
        } else {
            impl->sortProperty = column.property;
        }
        impl->owner.Sort();
    });
    // A double click anywhere on a container's row opens or closes it, not only on the
    // disclosure column.
    view->setExpandsOnDoubleClick(false);
    QObject::connect(view, &QTreeView::doubleClicked, view, [impl](const QModelIndex& index) {
        // Only the number is kept across the notice, since the client may remove the row in answer
        // to it. The node is then looked up again and may be missing.
        const ItemID id = impl->model->NodeOf(index)->id;
        impl->Notify(id, ItemNotification::kItemDoubleClicked);
        if (ListNode* node = impl->model->Find(id); node && node->container) {
            if (node->open) {
                impl->Close(node, true);
            } else {
                impl->Open(node, true);
            }
        }
    });
    QObject::connect(view, &QTreeView::expanded, view, [impl](const QModelIndex& index) {
        // Without the flag the change began in the view itself, so the node has yet to follow it.
        // This counts as an act of the user.
        if (!impl->changingTree) {
            impl->Open(impl->model->NodeOf(index), true);
        }
    });
    QObject::connect(view, &QTreeView::collapsed, view, [impl](const QModelIndex& index) {
        if (!impl->changingTree) {
            impl->Close(impl->model->NodeOf(index), true);
        }
    });
    QObject::connect(
        view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
        [impl](const QItemSelection& selected, const QItemSelection& deselected) {
            // The selection lists every cell, so column 0 stands for its row and each row is
            // reported once. Deselected rows come first, then the selected ones, and last a single
            // notice for the whole change, with no item.
            for (const QModelIndex& index : deselected.indexes()) {
                if (index.column() == 0) {
                    impl->Notify(impl->model->NodeOf(index)->id, ItemNotification::kItemDeselected);
                }
            }
            for (const QModelIndex& index : selected.indexes()) {
                if (index.column() == 0) {
                    impl->Notify(impl->model->NodeOf(index)->id, ItemNotification::kItemSelected);
                }
            }
            impl->Notify(kNoItem, ItemNotification::kSelectionSetChanged);
        });
    impl_->ConnectEditing();
}

ListControl::~ListControl() {
    // The view belongs to its parent widget, which may have deleted it already; the pointer is
    // then null and nothing is left to do.
    if (impl_->view) {
        impl_->EndTracking(false);
        // The view goes first: it refers to the model.
        delete impl_->view.data();
    }
}

// Puts a new list where the placeholder stood and gives it the name, geometry, size policy,
// control number, layout slot and visibility of that widget. The placeholder is deleted, so
// pointers to it must not be used afterwards. Without a placeholder or a parent the result is null
// and nothing changes.
std::unique_ptr<ListControl> ListControl::ReplacePlaceholder(QWidget* placeholder) {
    if (!placeholder || !placeholder->parentWidget()) {
        return nullptr;
    }
    QWidget* parent = placeholder->parentWidget();
    auto list = std::make_unique<ListControl>(parent);
    QTreeView* view = list->View();
    view->setObjectName(placeholder->objectName());
    view->setGeometry(placeholder->geometry());
    view->setSizePolicy(placeholder->sizePolicy());
    if (const QVariant number = placeholder->property(kControlIDProperty); number.isValid()) {
        view->setProperty(kControlIDProperty, number);
    }
    if (parent->layout()) {
        // replaceWidget hands back the layout item of the old widget, which then belongs to the
        // caller; it is null if the widget was not in the layout, and deleting null does nothing.
        delete parent->layout()->replaceWidget(placeholder, view, Qt::FindChildrenRecursively);
    }
    // isHidden tells whether the widget itself was hidden. isVisible would also be false for a
    // window not yet on screen, and the list would stay hidden in it.
    view->setVisible(!placeholder->isHidden());
    delete placeholder;
    return list;
}

QTreeView* ListControl::View() const {
    return impl_->view.get();
}
void ListControl::SetCallbacks(ListCallbacks callbacks) {
    impl_->callbacks = std::move(callbacks);
    // Rows already present are only drawn again; they are not sorted by the new comparison until
    // Sort runs.
    UpdateAllItems();
}
const ListCallbacks& ListControl::Callbacks() const {
    return impl_->callbacks;
}

OSStatus ListControl::AddColumn(const ListColumn& column, int position) {
    // Property 0 stands for none, and a property has at most one column, since columns are found
    // by their property.
    if (column.property == 0 || impl_->LogicalOf(column.property) >= 0) {
        return paramErr;
    }
    impl_->model->AddColumn(column);
    QHeaderView* header = impl_->view->header();
    const int logical = ColumnCount() - 1;
    // The new column starts out last. A negative position, or one at or beyond the end, leaves it
    // there: with three columns before it, logical is 3 and only positions 0 to 2 cause a move.
    if (position >= 0 && position < logical) {
        impl_->placingColumn = true;
        header->moveSection(header->visualIndex(logical), position);
        impl_->placingColumn = false;
    }
    // Equal bounds leave a single possible width, so such a column cannot be dragged and does not
    // follow its content.
    const bool fixed = column.minimumWidth == column.maximumWidth;
    header->setSectionResizeMode(logical, fixed ? QHeaderView::Fixed : QHeaderView::Interactive);
    impl_->Resize(logical, fixed ? column.minimumWidth : impl_->DefaultWidth(logical));
    if (!fixed) {
        impl_->fitted.insert(column.property);
        impl_->FitLater();
    }
    // The sort property may have been set before its column existed; the arrow can appear only
    // now.
    impl_->UpdateSortIndicator();
    return noErr;
}

OSStatus ListControl::RemoveColumn(PropertyID property) {
    impl_->fitted.erase(property);
    const int logical = impl_->LogicalOf(property);
    if (logical < 0) {
        return errDataBrowserPropertyNotFound;
    }
    impl_->model->RemoveColumn(logical);
    impl_->UpdateSortIndicator();
    return noErr;
}

int ListControl::ColumnCount() const {
    return static_cast<int>(impl_->model->Columns().size());
}

PropertyID ListControl::ColumnAt(int position) const {
    // Columns can be moved, so the place on screen and the index in the model differ; the header
    // translates one into the other.
    const int logical = impl_->view->header()->logicalIndex(position);
    return logical < 0 || logical >= ColumnCount() ? 0 : impl_->model->Columns()[logical].property;
}

const ListColumn* ListControl::Column(PropertyID property) const {
    const int logical = impl_->LogicalOf(property);
    // Points into the model's own list of columns, so it should not be kept across AddColumn or
    // RemoveColumn.
    return logical < 0 ? nullptr : &impl_->model->Columns()[logical];
}

int ListControl::ColumnPosition(PropertyID property) const {
    const int logical = impl_->LogicalOf(property);
    return logical < 0 ? -1 : impl_->view->header()->visualIndex(logical);
}

int ListControl::ColumnWidth(PropertyID property) const {
    const int logical = impl_->LogicalOf(property);
    return logical < 0 ? 0 : impl_->view->header()->sectionSize(logical);
}

OSStatus ListControl::SetColumnWidth(PropertyID property, int width) {
    const int logical = impl_->LogicalOf(property);
    if (logical < 0) {
        return errDataBrowserPropertyNotFound;
    }
    // A width set by the program stays: the column no longer follows its content until
    // AutoSizeColumns takes it in again.
    impl_->fitted.erase(property);
    impl_->Resize(logical, width);
    return noErr;
}

bool ListControl::FollowsContent(PropertyID property) const {
    return impl_->fitted.contains(property);
}

void ListControl::AutoSizeColumns() {
    // All widths chosen by the user or the program are given up. Every column first gets its
    // default width, which is also the final one for a stretched last column, since FitToContent
    // passes over it.
    impl_->fitted.clear();
    for (int logical = 0; logical < ColumnCount(); ++logical) {
        impl_->fitted.insert(impl_->model->Columns()[logical].property);
        impl_->Resize(logical, impl_->DefaultWidth(logical));
    }
    impl_->FitToContent();
}

void ListControl::SetSortProperty(PropertyID property) {
    // With 0 the arrow goes away and the rows stay in their present order.
    impl_->sortProperty = property;
    Sort();
}
PropertyID ListControl::SortProperty() const {
    return impl_->sortProperty;
}
void ListControl::SetSortOrder(int order) {
    // Only 2 means decreasing; any other number is taken as 1, increasing.
    impl_->sortOrder = order == 2 ? 2 : 1;
    Sort();
}
int ListControl::SortOrder() const {
    return impl_->sortOrder;
}

void ListControl::Sort() {
    impl_->UpdateSortIndicator();
    impl_->SortBelow(&impl_->model->Root());
}

OSStatus ListControl::AddItems(ItemID container, const std::vector<ItemID>& items) {
    ListNode* parent = container == kNoItem ? &impl_->model->Root() : impl_->model->Find(container);
    if (!parent) {
        return errDataBrowserItemNotFound;
    }
    // A closed container holds no rows; they are added while it is open. The root has no such
    // condition.
    if (parent != &impl_->model->Root() && !parent->open) {
        return errDataBrowserItemNotAdded;
    }
    OSStatus status = noErr;
    std::vector<ItemID> added;
    for (ItemID id : items) {
        // Item numbers are unique in the whole tree, not just within a container. A refused item
        // does not stop the others: 5, 5, 7 added to an empty list give rows 5 and 7, and the
        // status says that something was not added.
        if (id == kNoItem || impl_->model->Find(id)) {
            status = errDataBrowserItemNotAdded;
            continue;
        }
        impl_->model->Insert(parent, id,
                             impl_->model->BooleanProperty(id, kItemIsContainerProperty, false));
        added.push_back(id);
    }
    // One sort after all insertions instead of one for each. Only this level needs it, since the
    // new rows have no children yet.
    if (!added.empty() && impl_->callbacks.compare && impl_->sortProperty) {
        impl_->model->SortChildren(parent, impl_->Less());
    }
    // Told only when all rows are in and sorted, so a client that looks at the list from the
    // notice sees it complete.
    for (ItemID id : added) {
        impl_->Notify(id, ItemNotification::kItemAdded);
    }
    return status;
}

OSStatus ListControl::RemoveItems(ItemID container, const std::vector<ItemID>& items) {
    ListNode* parent = container == kNoItem ? &impl_->model->Root() : impl_->model->Find(container);
    if (!parent) {
        return errDataBrowserItemNotFound;
    }
    // An empty list means all rows of the container, not none.
    if (items.empty()) {
        while (!parent->children.empty()) {
            impl_->RemoveNode(parent->children.back().get());
        }
        return noErr;
    }
    OSStatus status = noErr;
    for (ItemID id : items) {
        ListNode* node = impl_->model->Find(id);
        // Only direct children of the container are removed; a row deeper down or elsewhere counts
        // as not found, and the remaining items are still handled.
        if (!node || node->parent != parent) {
            status = errDataBrowserItemNotFound;
            continue;
        }
        impl_->RemoveNode(node);
    }
    return status;
}

bool ListControl::HasItem(ItemID item) const {
    return impl_->model->Find(item) != nullptr;
}

void ListControl::UpdateItems(const std::vector<ItemID>& items) {
    for (ItemID id : items) {
        if (const ListNode* node = impl_->model->Find(id)) {
            impl_->model->RowChanged(node);
        }
    }
}

void ListControl::UpdateAllItems() {
    impl_->view->viewport()->update();
}

std::vector<ItemID> ListControl::Items(ItemID container, bool recurse) const {
    std::vector<ItemID> out;
    const ListNode* node =
        container == kNoItem ? &impl_->model->Root() : impl_->model->Find(container);
    if (node) {
        impl_->Collect(*node, recurse, out);
    }
    return out;
}

std::vector<ItemID> ListControl::SelectedItems() const {
    // One pass over the selection and one over the rows, in the rows' order.
    std::unordered_set<ItemID> selected;
    for (const QModelIndex& index : impl_->view->selectionModel()->selectedRows()) {
        selected.insert(impl_->model->ItemOf(index));
    }
    std::vector<ItemID> out;
    if (selected.empty()) {
        return out;
    }
    // The selection model does not promise the order of the rows, so the order is taken from the
    // full list of items.
    for (ItemID id : Items()) {
        if (selected.count(id) > 0) {
            out.push_back(id);
        }
    }
    return out;
}

bool ListControl::IsSelected(ItemID item) const {
    const ListNode* node = impl_->model->Find(item);
    return node && impl_->view->selectionModel()->isRowSelected(
                       RowOf(node), impl_->model->IndexOf(node->parent));
}

void ListControl::SetSelectedItems(const std::vector<ItemID>& items, SelectionMode mode) {
    // Neighbouring rows become one range, so a large selection is a few ranges, not one each.
    std::vector<const ListNode*> nodes;
    for (ItemID id : items) {
        // Items that are not in the list are passed over. If nothing is left, kAssign still clears
        // the present selection.
        if (const ListNode* node = impl_->model->Find(id)) {
            nodes.push_back(node);
        }
    }
    // Puts siblings next to each other in row order, which the search for runs below relies on.
    // std::less is used because a plain comparison of unrelated pointers has no guaranteed order.
    std::sort(nodes.begin(), nodes.end(), [](const ListNode* a, const ListNode* b) {
        return a->parent != b->parent ? std::less<const ListNode*>()(a->parent, b->parent)
                                      : a->row < b->row;
    });
    // An item given twice would break a run, as its row is not one more than the row before it.
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    QItemSelection selection;
    const int lastColumn = std::max(0, ColumnCount() - 1);
    for (std::size_t first = 0; first < nodes.size();) {
        std::size_t last = first;
        // Extends the run while the next node is the following row of the same parent: rows 1, 2,
        // 3 and 7 give the ranges 1 to 3 and 7 to 7.
        while (last + 1 < nodes.size() && nodes[last + 1]->parent == nodes[first]->parent &&
               nodes[last + 1]->row == nodes[last]->row + 1) {
            ++last;
        }
        selection.append(QItemSelectionRange(impl_->model->IndexOf(nodes[first], 0),
                                             impl_->model->IndexOf(nodes[last], lastColumn)));
        first = last + 1;
    }
    QItemSelectionModel::SelectionFlags flags =
        mode == SelectionMode::kAssign   ? QItemSelectionModel::ClearAndSelect
        : mode == SelectionMode::kAdd    ? QItemSelectionModel::Select
        : mode == SelectionMode::kRemove ? QItemSelectionModel::Deselect
                                         : QItemSelectionModel::Toggle;
    impl_->view->selectionModel()->select(selection, flags | QItemSelectionModel::Rows);
}

OSStatus ListControl::OpenContainer(ItemID item) {
    ListNode* node = impl_->model->Find(item);
    if (!node) {
        return errDataBrowserItemNotFound;
    }
    if (!node->container) {
        return paramErr;
    }
    // An item that is already open stays as it is and noErr is returned. The false keeps the
    // client from being told that the user did it.
    impl_->Open(node, false);
    return noErr;
}

OSStatus ListControl::CloseContainer(ItemID item) {
    ListNode* node = impl_->model->Find(item);
    if (!node) {
        return errDataBrowserItemNotFound;
    }
    // Does nothing for an item that is not open, which includes one that is no container, and the
    // result is still noErr.
    impl_->Close(node, false);
    return noErr;
}

bool ListControl::IsContainerOpen(ItemID item) const {
    const ListNode* node = impl_->model->Find(item);
    return node && node->open;
}

void ListControl::RevealItem(ItemID item) {
    if (const ListNode* node = impl_->model->Find(item)) {
        impl_->view->scrollTo(impl_->model->IndexOf(node));
    }
}

QRect ListControl::CellRect(ItemID item, PropertyID property) const {
    const ListNode* node = impl_->model->Find(item);
    const int logical = impl_->LogicalOf(property);
    // An unknown item or a property without a column gives an empty rectangle.
    if (!node || logical < 0) {
        return {};
    }
    return impl_->view->visualRect(impl_->model->IndexOf(node, logical));
}

bool ListControl::HitCell(QPoint point, ItemID& item, PropertyID& property) const {
    const QModelIndex index = impl_->view->indexAt(point);
    // On a miss item and property keep the values the caller gave them.
    if (!index.isValid()) {
        return false;
    }
    item = impl_->model->NodeOf(index)->id;
    property = impl_->model->Columns()[index.column()].property;
    return true;
}

ItemID ListControl::TrackedItem() const {
    return impl_->tracking ? impl_->tracking->item : kNoItem;
}

std::unique_ptr<QMimeData> ListControl::MakeDragData(const std::vector<ItemID>& items) const {
    return impl_->model->DragData(items);
}

DragPayload ListControl::ReadDragData(const QMimeData& data) {
    return ListModel::ReadDragData(data);
}

}  // namespace zl::gui
