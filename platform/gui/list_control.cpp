#include "platform/gui/list_control.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <unordered_map>

#include "platform/gui/controls.h"
#include "platform/gui/icons.h"
#include "platform/gui/menu.h"

namespace zl::gui {
namespace {

constexpr int kDefaultColumnWidth = 100;

// Rows of our own drags name the process they come from, so that a drop from another copy of
// the program (whose UIDs mean nothing here) is refused.
QByteArray ProcessToken() {
    static const QByteArray token =
        QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return token;
}

struct Node {
    ItemID id = kNoItem;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    bool container = false;
    bool open = false;
};

int RowOf(const Node* node) {
    const auto& siblings = node->parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == node) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

void StableSortItems(std::vector<ItemID>& items, const std::function<bool(ItemID, ItemID)>& less) {
    std::vector<ItemID> buffer(items.size());
    for (std::size_t width = 1; width < items.size(); width *= 2) {
        for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, items.size());
            const std::size_t hi = std::min(lo + 2 * width, items.size());
            std::size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) {
                // b goes first only when it is strictly before a: equal rows keep their order.
                buffer[out++] = less(items[b], items[a]) ? items[b++] : items[a++];
            }
            while (a < mid) {
                buffer[out++] = items[a++];
            }
            while (b < hi) {
                buffer[out++] = items[b++];
            }
        }
        items.swap(buffer);
    }
}

// ---------------------------------------------------------------------------------------------

class ListModel : public QAbstractItemModel {
  public:
    explicit ListModel(ListControl::Impl& impl) : impl_(impl) {}

    Node& Root() { return root_; }
    const Node& Root() const { return root_; }
    Node* Find(ItemID id) const {
        auto found = nodes_.find(id);
        return found == nodes_.end() ? nullptr : found->second;
    }
    Node* NodeOf(const QModelIndex& index) const {
        return index.isValid() ? static_cast<Node*>(index.internalPointer())
                               : const_cast<Node*>(&root_);
    }
    QModelIndex IndexOf(const Node* node, int column = 0) const {
        if (!node || node == &root_) {
            return {};
        }
        return createIndex(RowOf(node), column, const_cast<Node*>(node));
    }
    std::vector<ListColumn>& Columns() { return columns_; }
    const std::vector<ListColumn>& Columns() const { return columns_; }

    void AddColumn(const ListColumn& column) {
        const int at = static_cast<int>(columns_.size());
        beginInsertColumns({}, at, at);
        columns_.push_back(column);
        endInsertColumns();
    }
    void RemoveColumn(int logical) {
        beginRemoveColumns({}, logical, logical);
        columns_.erase(columns_.begin() + logical);
        endRemoveColumns();
    }

    Node* Insert(Node* parent, ItemID id, bool container) {
        const int row = static_cast<int>(parent->children.size());
        beginInsertRows(IndexOf(parent), row, row);
        auto node = std::make_unique<Node>();
        node->id = id;
        node->parent = parent;
        node->container = container;
        Node* raw = node.get();
        parent->children.push_back(std::move(node));
        nodes_[id] = raw;
        endInsertRows();
        return raw;
    }

    // Takes the row out of the view; its children must be gone already.
    void Erase(Node* node) {
        Node* parent = node->parent;
        const int row = RowOf(node);
        beginRemoveRows(IndexOf(parent), row, row);
        nodes_.erase(node->id);
        parent->children.erase(parent->children.begin() + row);
        endRemoveRows();
    }

    void SortChildren(Node* parent, const std::function<bool(ItemID, ItemID)>& less) {
        if (parent->children.size() < 2) {
            return;
        }
        emit layoutAboutToBeChanged({IndexOf(parent)}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        std::vector<std::pair<Node*, int>> held;
        held.reserve(before.size());
        for (const QModelIndex& index : before) {
            held.emplace_back(NodeOf(index), index.column());
        }
        std::vector<ItemID> order;
        for (const auto& child : parent->children) {
            order.push_back(child->id);
        }
        StableSortItems(order, less);
        std::unordered_map<ItemID, std::unique_ptr<Node>> byID;
        for (auto& child : parent->children) {
            byID[child->id] = std::move(child);
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            parent->children[i] = std::move(byID[order[i]]);
        }
        QModelIndexList after;
        for (const auto& [node, column] : held) {
            after.push_back(IndexOf(node, column));
        }
        changePersistentIndexList(before, after);
        emit layoutChanged({IndexOf(parent)}, QAbstractItemModel::VerticalSortHint);
    }

    void RowChanged(const Node* node) {
        if (!columns_.empty()) {
            emit dataChanged(IndexOf(node, 0),
                             IndexOf(node, static_cast<int>(columns_.size()) - 1));
        }
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        const Node* node = NodeOf(parent);
        if (row < 0 || column < 0 || row >= static_cast<int>(node->children.size()) ||
            column >= static_cast<int>(columns_.size())) {
            return {};
        }
        return createIndex(row, column, node->children[row].get());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid()) {
            return {};
        }
        return IndexOf(NodeOf(child)->parent);
    }
    int rowCount(const QModelIndex& parent) const override {
        if (parent.column() > 0) {
            return 0;
        }
        return static_cast<int>(NodeOf(parent)->children.size());
    }
    int columnCount(const QModelIndex&) const override { return static_cast<int>(columns_.size()); }
    bool hasChildren(const QModelIndex& parent) const override {
        const Node* node = NodeOf(parent);
        return parent.column() <= 0 &&
               (node == &root_ || node->container || !node->children.empty());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 ||
            section >= static_cast<int>(columns_.size())) {
            return {};
        }
        const ListColumn& column = columns_[section];
        if (role == Qt::DisplayRole) {
            return ToQ(column.title);
        }
        if (role == Qt::TextAlignmentRole) {
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (column.justification == HAlign::kCenter  ? Qt::AlignHCenter
                                        : column.justification == HAlign::kRight ? Qt::AlignRight
                                                                                 : Qt::AlignLeft));
        }
        return {};
    }
    Qt::DropActions supportedDropActions() const override {
        return Qt::CopyAction | Qt::MoveAction;
    }
    QStringList mimeTypes() const override {
        return {QString::fromLatin1(kRowsMimeType), QStringLiteral("text/uri-list"),
                QStringLiteral("text/plain")};
    }
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                      const QModelIndex& parent) override;

  private:
    ListControl::Impl& impl_;
    Node root_;
    std::unordered_map<ItemID, Node*> nodes_;
    std::vector<ListColumn> columns_;
};

// ---------------------------------------------------------------------------------------------

struct ListControl::Impl {
    ListControl& owner;
    ListCallbacks callbacks;
    // Deleted by the control, or earlier by a parent widget that goes first.
    QPointer<QTreeView> view;
    std::unique_ptr<ListModel> model;
    PropertyID sortProperty = 0;
    int sortOrder = 1;
    ItemID dropTarget = kNoItem;
    bool changingTree = false;   // opening or closing by the program, not the user
    bool placingColumn = false;  // a column put in place by the program, not dragged

    struct Tracking {
        ItemID item = kNoItem;
        CellTracking cell;
        bool inside = false;
    };
    std::optional<Tracking> tracking;

    explicit Impl(ListControl& o) : owner(o) {}

    void Notify(ItemID item, ItemNotification message) {
        if (callbacks.notification) {
            callbacks.notification(item, message);
        }
    }

    OSStatus GetData(ItemID item, PropertyID property, ItemData& data) const {
        if (!callbacks.itemData) {
            return errDataBrowserPropertyNotSupported;
        }
        return callbacks.itemData(item, property, data, false);
    }

    bool BooleanProperty(ItemID item, PropertyID property, bool fallback) const {
        ItemData data;
        if (GetData(item, property, data) == noErr && data.boolean) {
            return *data.boolean;
        }
        return fallback;
    }

    std::function<bool(ItemID, ItemID)> Less() const {
        const PropertyID property = sortProperty;
        const bool decreasing = sortOrder == 2;
        const auto compare = callbacks.compare;
        return [=](ItemID a, ItemID b) {
            return decreasing ? compare(b, a, property) : compare(a, b, property);
        };
    }

    void SortBelow(Node* node) {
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

    void EndTracking(bool releasedInside) {
        if (!tracking) {
            return;
        }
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
    void RemoveNode(Node* node) {
        while (!node->children.empty()) {
            RemoveNode(node->children.back().get());
        }
        const ItemID id = node->id;
        if (tracking && tracking->item == id) {
            EndTracking(false);
        }
        if (dropTarget == id) {
            dropTarget = kNoItem;
        }
        model->Erase(node);
        Notify(id, ItemNotification::kItemRemoved);
    }

    void Close(Node* node, bool byUser) {
        if (!node->open) {
            return;
        }
        Notify(node->id, ItemNotification::kContainerClosing);
        while (!node->children.empty()) {
            RemoveNode(node->children.back().get());
        }
        node->open = false;
        changingTree = true;
        view->collapse(model->IndexOf(node));
        changingTree = false;
        Notify(node->id, ItemNotification::kContainerClosed);
        if (byUser) {
            Notify(node->id, ItemNotification::kUserToggledContainer);
        }
    }

    void Open(Node* node, bool byUser) {
        if (node->open || !node->container) {
            return;
        }
        node->open = true;
        Notify(node->id, ItemNotification::kContainerOpened);
        if (node->open) {
            changingTree = true;
            view->expand(model->IndexOf(node));
            changingTree = false;
        }
        if (byUser) {
            Notify(node->id, ItemNotification::kUserToggledContainer);
        }
    }

    void Collect(const Node& node, bool recurse, std::vector<ItemID>& out) const {
        for (const auto& child : node.children) {
            out.push_back(child->id);
            if (recurse) {
                Collect(*child, recurse, out);
            }
        }
    }

    int LogicalOf(PropertyID property) const {
        const auto& columns = model->Columns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].property == property) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void ClampWidth(int logical) {
        const ListColumn& column = model->Columns()[logical];
        QHeaderView* header = view->header();
        const int width = header->sectionSize(logical);
        const int clamped = std::clamp(width, column.minimumWidth,
                                       std::max(column.minimumWidth, column.maximumWidth));
        if (clamped != width) {
            header->resizeSection(logical, clamped);
        }
    }

    void UpdateSortIndicator() {
        const int logical = LogicalOf(sortProperty);
        view->header()->setSortIndicatorShown(logical >= 0);
        if (logical >= 0) {
            view->header()->setSortIndicator(
                logical, sortOrder == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        }
    }

    bool HandleViewportEvent(QEvent* event);
    DragPayload PayloadFor(const std::vector<ItemID>& items,
                           std::vector<std::uint32_t>& uids) const;
};

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) {
        return {};
    }
    const Node* node = NodeOf(index);
    const ListColumn& column = columns_[index.column()];
    if (role == Qt::ToolTipRole) {
        if (impl_.callbacks.helpTag) {
            std::string tag = impl_.callbacks.helpTag(node->id, column.property);
            if (!tag.empty()) {
                return ToQ(tag);
            }
        }
        return {};
    }
    if (column.kind == CellKind::kCustom) {
        return {};
    }
    const bool wantsText = role == Qt::DisplayRole || role == Qt::EditRole;
    const bool wantsIcon = role == Qt::DecorationRole;
    const bool wantsCheck = role == Qt::CheckStateRole;
    if (!wantsText && !wantsIcon && !wantsCheck) {
        return {};
    }
    ItemData cell;
    if (impl_.GetData(node->id, column.property, cell) != noErr) {
        return {};
    }
    if (wantsText && column.kind != CellKind::kIcon && column.kind != CellKind::kCheckBox &&
        cell.text) {
        return ToQ(*cell.text);
    }
    if (wantsIcon && (column.kind == CellKind::kIcon || column.kind == CellKind::kIconAndText)) {
        QIcon icon =
            cell.iconImage.isNull() ? IconFor(kControlSignature, cell.icon) : cell.iconImage;
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    if (wantsCheck && column.kind == CellKind::kCheckBox) {
        const int value = cell.value.value_or(0);
        return value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    return {};
}

bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || !impl_.callbacks.itemData) {
        return false;
    }
    const Node* node = NodeOf(index);
    const ListColumn& column = columns_[index.column()];
    ItemData cell;
    if (role == Qt::EditRole) {
        cell.text = value.toString().toStdString();
    } else if (role == Qt::CheckStateRole) {
        cell.value = value.toInt() == Qt::Checked ? 1 : 0;
    } else {
        return false;
    }
    const bool ok = impl_.callbacks.itemData(node->id, column.property, cell, true) == noErr;
    RowChanged(node);
    return ok;
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return impl_.callbacks.receiveDrag ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    }
    const Node* node = NodeOf(index);
    const ListColumn& column = columns_[index.column()];
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (impl_.BooleanProperty(node->id, kItemSelectableProperty, true)) {
        flags |= Qt::ItemIsSelectable;
    }
    if ((column.flags & kColumnEditable) &&
        impl_.BooleanProperty(node->id, kItemEditableProperty, false)) {
        flags |= Qt::ItemIsEditable;
    }
    if (column.kind == CellKind::kCheckBox) {
        flags |= Qt::ItemIsUserCheckable;
    }
    if (impl_.callbacks.addDragItem) {
        flags |= Qt::ItemIsDragEnabled;
    }
    if (impl_.callbacks.receiveDrag) {
        flags |= Qt::ItemIsDropEnabled;
    }
    return flags;
}

QMimeData* ListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<ItemID> items;
    for (const QModelIndex& index : indexes) {
        const ItemID id = NodeOf(index)->id;
        if (std::find(items.begin(), items.end(), id) == items.end()) {
            items.push_back(id);
        }
    }
    return impl_.owner.MakeDragData(items).release();
}

bool ListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                const QModelIndex& parent) const {
    if (!data || !impl_.callbacks.acceptDrag) {
        return impl_.callbacks.receiveDrag != nullptr;
    }
    return impl_.callbacks.acceptDrag(ListControl::ReadDragData(*data),
                                      parent.isValid() ? NodeOf(parent)->id : kNoItem);
}

bool ListModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                             const QModelIndex& parent) {
    if (!data || !impl_.callbacks.receiveDrag) {
        return false;
    }
    const ItemID target = parent.isValid() ? NodeOf(parent)->id : kNoItem;
    // The drop is taken by our own handler; the view must not move rows by itself.
    impl_.callbacks.receiveDrag(ListControl::ReadDragData(*data), target);
    return false;
}

// ---------------------------------------------------------------------------------------------

namespace {

class ListDelegate : public QStyledItemDelegate {
  public:
    ListDelegate(ListControl::Impl& impl, QObject* parent)
        : QStyledItemDelegate(parent), impl_(impl) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& columns = impl_.model->Columns();
        if (index.column() >= static_cast<int>(columns.size()) ||
            columns[index.column()].kind != CellKind::kCustom || !impl_.callbacks.drawCell) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const ItemID item = impl_.model->NodeOf(index)->id;
        std::uint32_t state = 0;
        if (option.state & QStyle::State_Selected) {
            state |= kItemStateSelected;
        }
        if (impl_.dropTarget == item) {
            state |= kItemStateDragTarget;
        }
        painter->save();
        QtPainter drawing(*painter, impl_.view.data());
        impl_.callbacks.drawCell(drawing, item, columns[index.column()].property, state,
                                 option.rect);
        painter->restore();
    }

  private:
    ListControl::Impl& impl_;
};

// Column headers whose titles sit at their column's title offset from the usual place.
class ListHeader : public QHeaderView {
  public:
    ListHeader(ListControl::Impl& impl, QWidget* parent)
        : QHeaderView(Qt::Horizontal, parent), impl_(impl) {}

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
        const auto& columns = impl_.model->Columns();
        const int offset = logical >= 0 && logical < static_cast<int>(columns.size())
                               ? columns[logical].titleOffset
                               : 0;
        if (offset == 0 || !rect.isValid()) {
            QHeaderView::paintSection(painter, rect, logical);
            return;
        }
        QStyleOptionHeader option;
        initStyleOption(&option);
        initStyleOptionForIndex(&option, logical);
        option.rect = rect;
        style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
        QStyleOptionHeader label = option;
        label.rect = rect.translated(offset, 0);
        painter->save();
        painter->setClipRect(rect);
        style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
        painter->restore();
        if (option.sortIndicator != QStyleOptionHeader::None) {
            QStyleOptionHeader arrow = option;
            arrow.rect = style()->subElementRect(QStyle::SE_HeaderArrow, &option, this);
            style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
        }
    }

  private:
    ListControl::Impl& impl_;
};

class ListView : public QTreeView {
  public:
    ListView(ListControl::Impl& impl, QWidget* parent) : QTreeView(parent), impl_(impl) {}

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (!impl_.callbacks.contextualMenu) {
            return;
        }
        const QModelIndex index = indexAt(event->pos());
        const ItemID item = index.isValid() ? impl_.model->NodeOf(index)->id : kNoItem;
        if (item != kNoItem && !impl_.owner.IsSelected(item)) {
            impl_.owner.SetSelectedItems({item});
        }
        auto model = impl_.owner.ContextualMenuFor(item);
        if (model->ItemCount() == 0) {
            return;
        }
        QMenu menu;
        model->Realize(menu, impl_.callbacks.contextualMenuSelected);
        menu.exec(event->globalPos());
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        QTreeView::dragMoveEvent(event);
        const QModelIndex index = indexAt(event->position().toPoint());
        const ItemID target = index.isValid() ? impl_.model->NodeOf(index)->id : kNoItem;
        if (target != impl_.dropTarget) {
            impl_.dropTarget = target;
            viewport()->update();
        }
    }
    void dragLeaveEvent(QDragLeaveEvent* event) override {
        impl_.dropTarget = kNoItem;
        QTreeView::dragLeaveEvent(event);
    }
    void dropEvent(QDropEvent* event) override {
        impl_.dropTarget = kNoItem;
        QTreeView::dropEvent(event);
    }

  private:
    ListControl::Impl& impl_;
};

}  // namespace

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
            if (result == TrackResult::kTrack && model->Find(item)) {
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
            const bool inside = tracking->cell.region.contains(
                static_cast<QMouseEvent*>(event)->position().toPoint());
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
    impl_->model = std::make_unique<ListModel>(*impl_);
    impl_->view = new ListView(*impl_, parent);
    QTreeView* view = impl_->view.data();
    view->setHeader(new ListHeader(*impl_, view));
    view->setModel(impl_->model.get());
    view->setItemDelegate(new ListDelegate(*impl_, view));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::CopyAction);
    view->setMouseTracking(false);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionsClickable(true);
    view->header()->setSectionsMovable(true);
    view->header()->setDefaultSectionSize(kDefaultColumnWidth);
    view->header()->setMinimumSectionSize(1);
    view->viewport()->installEventFilter(new ViewportFilter(*impl_, view));

    QPalette palette = view->palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, ThemeHighlightColor(true));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, ThemeHighlightColor(false));
    palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    view->setPalette(palette);

    Impl* impl = impl_.get();
    QObject::connect(view->header(), &QHeaderView::sectionResized, view,
                     [impl](int logical, int, int) { impl->ClampWidth(logical); });
    QObject::connect(
        view->header(), &QHeaderView::sectionMoved, view, [impl](int logical, int oldVisual, int) {
            if (!impl->placingColumn && !(impl->model->Columns()[logical].flags & kColumnMovable)) {
                const QSignalBlocker block(impl->view->header());
                impl->view->header()->moveSection(impl->view->header()->visualIndex(logical),
                                                  oldVisual);
            }
        });
    QObject::connect(view->header(), &QHeaderView::sectionClicked, view, [impl](int logical) {
        const ListColumn& column = impl->model->Columns()[logical];
        if (!(column.flags & kColumnSortable)) {
            impl->UpdateSortIndicator();
            return;
        }
        if (impl->sortProperty == column.property) {
            impl->sortOrder = impl->sortOrder == 2 ? 1 : 2;
        } else {
            impl->sortProperty = column.property;
        }
        impl->owner.Sort();
    });
    QObject::connect(view, &QTreeView::doubleClicked, view, [impl](const QModelIndex& index) {
        impl->Notify(impl->model->NodeOf(index)->id, ItemNotification::kItemDoubleClicked);
    });
    QObject::connect(view, &QTreeView::expanded, view, [impl](const QModelIndex& index) {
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
    QObject::connect(
        impl->model.get(), &QAbstractItemModel::dataChanged, view,
        [impl](const QModelIndex& topLeft, const QModelIndex&, const QList<int>& roles) {
            if (roles.contains(Qt::EditRole)) {
                impl->Notify(impl->model->NodeOf(topLeft)->id, ItemNotification::kEditStopped);
            }
        });
}

ListControl::~ListControl() {
    if (impl_->view) {
        impl_->EndTracking(false);
        // The view goes first: it refers to the model.
        delete impl_->view.data();
    }
}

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
        delete parent->layout()->replaceWidget(placeholder, view, Qt::FindChildrenRecursively);
    }
    view->setVisible(!placeholder->isHidden());
    delete placeholder;
    return list;
}

QTreeView* ListControl::View() const {
    return impl_->view.get();
}
void ListControl::SetCallbacks(ListCallbacks callbacks) {
    impl_->callbacks = std::move(callbacks);
    UpdateAllItems();
}
const ListCallbacks& ListControl::Callbacks() const {
    return impl_->callbacks;
}

OSStatus ListControl::AddColumn(const ListColumn& column, int position) {
    if (column.property == 0 || impl_->LogicalOf(column.property) >= 0) {
        return paramErr;
    }
    impl_->model->AddColumn(column);
    QHeaderView* header = impl_->view->header();
    const int logical = ColumnCount() - 1;
    if (position >= 0 && position < logical) {
        impl_->placingColumn = true;
        header->moveSection(header->visualIndex(logical), position);
        impl_->placingColumn = false;
    }
    const bool fixed = column.minimumWidth == column.maximumWidth;
    header->setSectionResizeMode(logical, fixed ? QHeaderView::Fixed : QHeaderView::Interactive);
    header->resizeSection(logical, fixed ? column.minimumWidth : kDefaultColumnWidth);
    impl_->ClampWidth(logical);
    impl_->UpdateSortIndicator();
    return noErr;
}

OSStatus ListControl::RemoveColumn(PropertyID property) {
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
    const int logical = impl_->view->header()->logicalIndex(position);
    return logical < 0 || logical >= ColumnCount() ? 0 : impl_->model->Columns()[logical].property;
}

const ListColumn* ListControl::Column(PropertyID property) const {
    const int logical = impl_->LogicalOf(property);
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
    impl_->view->header()->resizeSection(logical, width);
    impl_->ClampWidth(logical);
    return noErr;
}

void ListControl::AutoSizeColumns() {
    for (int logical = 0; logical < ColumnCount(); ++logical) {
        impl_->view->header()->resizeSection(logical, kDefaultColumnWidth);
        impl_->ClampWidth(logical);
    }
}

void ListControl::SetSortProperty(PropertyID property) {
    impl_->sortProperty = property;
    Sort();
}
PropertyID ListControl::SortProperty() const {
    return impl_->sortProperty;
}
void ListControl::SetSortOrder(int order) {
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
    Node* parent = container == kNoItem ? &impl_->model->Root() : impl_->model->Find(container);
    if (!parent) {
        return errDataBrowserItemNotFound;
    }
    if (parent != &impl_->model->Root() && !parent->open) {
        return errDataBrowserItemNotAdded;
    }
    OSStatus status = noErr;
    std::vector<ItemID> added;
    for (ItemID id : items) {
        if (id == kNoItem || impl_->model->Find(id)) {
            status = errDataBrowserItemNotAdded;
            continue;
        }
        impl_->model->Insert(parent, id,
                             impl_->BooleanProperty(id, kItemIsContainerProperty, false));
        added.push_back(id);
    }
    if (!added.empty() && impl_->callbacks.compare && impl_->sortProperty) {
        impl_->model->SortChildren(parent, impl_->Less());
    }
    for (ItemID id : added) {
        impl_->Notify(id, ItemNotification::kItemAdded);
    }
    return status;
}

OSStatus ListControl::RemoveItems(ItemID container, const std::vector<ItemID>& items) {
    Node* parent = container == kNoItem ? &impl_->model->Root() : impl_->model->Find(container);
    if (!parent) {
        return errDataBrowserItemNotFound;
    }
    if (items.empty()) {
        while (!parent->children.empty()) {
            impl_->RemoveNode(parent->children.back().get());
        }
        return noErr;
    }
    OSStatus status = noErr;
    for (ItemID id : items) {
        Node* node = impl_->model->Find(id);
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
        if (const Node* node = impl_->model->Find(id)) {
            impl_->model->RowChanged(node);
        }
    }
}

void ListControl::UpdateAllItems() {
    impl_->view->viewport()->update();
}

std::vector<ItemID> ListControl::Items(ItemID container, bool recurse) const {
    std::vector<ItemID> out;
    const Node* node = container == kNoItem ? &impl_->model->Root() : impl_->model->Find(container);
    if (node) {
        impl_->Collect(*node, recurse, out);
    }
    return out;
}

std::vector<ItemID> ListControl::SelectedItems() const {
    std::vector<ItemID> out;
    for (ItemID id : Items()) {
        if (IsSelected(id)) {
            out.push_back(id);
        }
    }
    return out;
}

bool ListControl::IsSelected(ItemID item) const {
    const Node* node = impl_->model->Find(item);
    return node && impl_->view->selectionModel()->isRowSelected(
                       RowOf(node), impl_->model->IndexOf(node->parent));
}

void ListControl::SetSelectedItems(const std::vector<ItemID>& items, SelectionMode mode) {
    QItemSelection selection;
    for (ItemID id : items) {
        if (const Node* node = impl_->model->Find(id)) {
            selection.select(impl_->model->IndexOf(node, 0),
                             impl_->model->IndexOf(node, std::max(0, ColumnCount() - 1)));
        }
    }
    QItemSelectionModel::SelectionFlags flags =
        mode == SelectionMode::kAssign   ? QItemSelectionModel::ClearAndSelect
        : mode == SelectionMode::kAdd    ? QItemSelectionModel::Select
        : mode == SelectionMode::kRemove ? QItemSelectionModel::Deselect
                                         : QItemSelectionModel::Toggle;
    impl_->view->selectionModel()->select(selection, flags | QItemSelectionModel::Rows);
}

OSStatus ListControl::OpenContainer(ItemID item) {
    Node* node = impl_->model->Find(item);
    if (!node) {
        return errDataBrowserItemNotFound;
    }
    if (!node->container) {
        return paramErr;
    }
    impl_->Open(node, false);
    return noErr;
}

OSStatus ListControl::CloseContainer(ItemID item) {
    Node* node = impl_->model->Find(item);
    if (!node) {
        return errDataBrowserItemNotFound;
    }
    impl_->Close(node, false);
    return noErr;
}

bool ListControl::IsContainerOpen(ItemID item) const {
    const Node* node = impl_->model->Find(item);
    return node && node->open;
}

void ListControl::RevealItem(ItemID item) {
    if (const Node* node = impl_->model->Find(item)) {
        impl_->view->scrollTo(impl_->model->IndexOf(node));
    }
}

OSStatus ListControl::EditItem(ItemID item, PropertyID property) {
    const Node* node = impl_->model->Find(item);
    const int logical = impl_->LogicalOf(property);
    if (!node || logical < 0) {
        return errDataBrowserItemNotFound;
    }
    const QModelIndex index = impl_->model->IndexOf(node, logical);
    if (!(impl_->model->flags(index) & Qt::ItemIsEditable)) {
        return paramErr;
    }
    impl_->view->edit(index);
    impl_->Notify(item, ItemNotification::kEditStarted);
    return noErr;
}

QRect ListControl::CellRect(ItemID item, PropertyID property) const {
    const Node* node = impl_->model->Find(item);
    const int logical = impl_->LogicalOf(property);
    if (!node || logical < 0) {
        return {};
    }
    return impl_->view->visualRect(impl_->model->IndexOf(node, logical));
}

bool ListControl::HitCell(QPoint point, ItemID& item, PropertyID& property) const {
    const QModelIndex index = impl_->view->indexAt(point);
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
    auto data = std::make_unique<QMimeData>();
    QByteArray rows = ProcessToken();
    DragPayload extra;
    bool anyRow = false;
    for (ItemID id : items) {
        std::optional<std::uint32_t> uid;
        if (impl_->callbacks.addDragItem && !impl_->callbacks.addDragItem(id, uid, extra)) {
            continue;
        }
        if (uid) {
            rows += '\n' + QByteArray::number(*uid);
            anyRow = true;
        }
    }
    if (anyRow) {
        data->setData(QString::fromLatin1(kRowsMimeType), rows);
    }
    if (!extra.text.empty()) {
        data->setText(ToQ(extra.text));
    }
    if (!extra.urls.empty()) {
        QList<QUrl> urls;
        for (const auto& url : extra.urls) {
            urls.push_back(QUrl(ToQ(url)));
        }
        data->setUrls(urls);
    }
    return data;
}

DragPayload ListControl::ReadDragData(const QMimeData& data) {
    DragPayload payload;
    const QString rowsType = QString::fromLatin1(kRowsMimeType);
    if (data.hasFormat(rowsType)) {
        const QList<QByteArray> lines = data.data(rowsType).split('\n');
        if (!lines.isEmpty() && lines.front() == ProcessToken()) {
            for (qsizetype i = 1; i < lines.size(); ++i) {
                bool ok = false;
                const uint uid = lines[i].toUInt(&ok);
                if (ok) {
                    payload.rows.push_back(uid);
                }
            }
        }
    }
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            payload.urls.push_back(url.toString().toStdString());
        }
    }
    if (data.hasText()) {
        payload.text = data.text().toStdString();
    }
    return payload;
}

std::unique_ptr<Menu> ListControl::ContextualMenuFor(ItemID item) const {
    auto menu = std::make_unique<Menu>();
    if (impl_->callbacks.contextualMenu) {
        impl_->callbacks.contextualMenu(item, *menu);
    }
    return menu;
}

}  // namespace zl::gui
