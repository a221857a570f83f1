/*
 * Serves a tree of rows and a list of columns to a Qt item view, asking the owner's callbacks for
 * a cell's content when the view wants it. A valid index carries a pointer to its ListNode, and
 * the invalid index stands for the root node. Nodes are owned by their parent's list of children,
 * while a map by ID points at the same nodes; inserting, erasing and sorting keep both in step
 * with the stored row numbers and tell the view through Qt's begin, end and layout signals. Drags
 * are packed from the owner's answers, and drops are unpacked and handed to its callback.
 */
#include "platform/gui/list_model.h"

#include <QMimeData>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>

#include "platform/gui/controls.h"
#include "platform/gui/icons.h"

namespace zl::gui {
namespace {

// Rows of our own drags name the process they come from, so that a drop from another copy of
// the program (whose UIDs mean nothing here) is refused.
QByteArray ProcessToken() {
    // Made once per run, so a drop compares against the same token the drag was given. Hex digits
    // contain no newline, which lets the token be the first line of the rows payload.
    static const QByteArray token =
        QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return token;
}

QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Gives the children from `first` on their current rows.
void NumberRows(ListNode& parent, std::size_t first) {
    for (std::size_t i = first; i < parent.children.size(); ++i) {
        parent.children[i]->row = static_cast<int>(i);
    }
}

// A bottom-up merge sort: runs of 1, 2, 4 and so on are merged in pairs, so 3 1 2 5 4 becomes 1 3
// 2 5 4, then 1 2 3 5 4, then 1 2 3 4 5. The indexes stay in bounds whatever `less` answers, so a
// contradictory order from the owner gives an odd sequence but no stray access.
void StableSortItems(std::vector<ItemID>& items, const std::function<bool(ItemID, ItemID)>& less) {
    std::vector<ItemID> buffer(items.size());
    for (std::size_t width = 1; width < items.size(); width *= 2) {
        for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
            // Both ends are cut at the size: with 5 items and width 2, the run at 4 gets mid = hi
            // = 5 and is copied unchanged.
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
        // Each pass fills the whole buffer, so after the swap `items` holds the latest result
        // however many passes there were.
        items.swap(buffer);
    }
}

// The root is not entered in the map, so it cannot be found by ID.
ListNode* ListModel::Find(ItemID id) const {
    auto found = nodes_.find(id);
    return found == nodes_.end() ? nullptr : found->second;
}

ListNode* ListModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<ListNode*>(index.internalPointer())
                           : const_cast<ListNode*>(&root_);
}

// Null and the root both become the invalid index, Qt's name for the top level, so callers can
// pass a row's parent without treating top-level rows apart.
QModelIndex ListModel::IndexOf(const ListNode* node, int column) const {
    if (!node || node == &root_) {
        return {};
    }
    return createIndex(RowOf(node), column, const_cast<ListNode*>(node));
}

int ListModel::LogicalOf(PropertyID property) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].property == property) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ListModel::AddColumn(const ListColumn& column) {
    const int at = static_cast<int>(columns_.size());
    beginInsertColumns({}, at, at);
    columns_.push_back(column);
    endInsertColumns();
}

// The index is not checked: a -1 from LogicalOf must be caught by the caller.
void ListModel::RemoveColumn(int logical) {
    beginRemoveColumns({}, logical, logical);
    columns_.erase(columns_.begin() + logical);
    endRemoveColumns();
}

// Adds the row as the last child. The ID must not be in the tree yet, because the map keeps one
// node per ID and would lose sight of the earlier one.
ListNode* ListModel::Insert(ListNode* parent, ItemID id, bool container) {
    const int row = static_cast<int>(parent->children.size());
    beginInsertRows(IndexOf(parent), row, row);
    auto node = std::make_unique<ListNode>();
    node->id = id;
    node->parent = parent;
    node->container = container;
    node->row = row;
    // The node lives on the heap, so this address stays good when ownership moves into the vector
    // and when the vector grows.
    ListNode* raw = node.get();
    parent->children.push_back(std::move(node));
    nodes_[id] = raw;
    endInsertRows();
    return raw;
}

// Children must go first because their map entries would otherwise point at nodes destroyed along
// with this one.
void ListModel::Erase(ListNode* node) {
    ListNode* parent = node->parent;
    const int row = RowOf(node);
    beginRemoveRows(IndexOf(parent), row, row);
    // Done while the node still exists, since its ID is the key; the next statement destroys it.
    nodes_.erase(node->id);
    parent->children.erase(parent->children.begin() + row);
    // Later siblings have moved up by one: after erasing row 1 of 4, the former rows 2 and 3
    // become 1 and 2. This comes before endRemoveRows, when the view may start asking for indexes
    // again.
    NumberRows(*parent, static_cast<std::size_t>(row));
    endRemoveRows();
}

// Sorts one level and leaves grandchildren in their order. The nodes stay where they are in memory
// and just their owning pointers are rearranged, so selection and open rows can be carried over
// through the persistent indexes.
void ListModel::SortChildren(ListNode* parent, const std::function<bool(ItemID, ItemID)>& less) {
    if (parent->children.size() < 2) {
        return;
    }
    emit layoutAboutToBeChanged({IndexOf(parent)}, QAbstractItemModel::VerticalSortHint);
    // Taken after the signal, because listeners may create persistent indexes in answer to it.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<ListNode*, int>> held;
    held.reserve(before.size());
    for (const QModelIndex& index : before) {
        // A row number is about to go stale but the node pointer is not, so each index is held as
        // node and column. Indexes under other parents come out unchanged.
        held.emplace_back(NodeOf(index), index.column());
    }
    std::vector<ItemID> order;
    for (const auto& child : parent->children) {
        order.push_back(child->id);
    }
    StableSortItems(order, less);
    // The order was worked out on IDs, and this map leads from an ID back to its node. IDs must
    // therefore be unique among siblings, or one node would replace another here.
    std::unordered_map<ItemID, std::unique_ptr<ListNode>> byID;
    for (auto& child : parent->children) {
        byID[child->id] = std::move(child);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        parent->children[i] = std::move(byID[order[i]]);
    }
    // Must come before the IndexOf calls below, which read the stored row.
    NumberRows(*parent, 0);
    QModelIndexList after;
    for (const auto& [node, column] : held) {
        after.push_back(IndexOf(node, column));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({IndexOf(parent)}, QAbstractItemModel::VerticalSortHint);
}

// Reports the whole row, first to last column; with no columns there is no valid cell to name.
void ListModel::RowChanged(const ListNode* node) {
    if (!columns_.empty()) {
        emit dataChanged(IndexOf(node, 0), IndexOf(node, static_cast<int>(columns_.size()) - 1));
    }
}

OSStatus ListModel::GetData(ItemID item, PropertyID property, ItemData& data) const {
    if (!callbacks_.itemData) {
        return errDataBrowserPropertyNotSupported;
    }
    return callbacks_.itemData(item, property, data, false);
}

// The fallback covers a missing callback, an error, and a success that left the boolean unset.
bool ListModel::BooleanProperty(ItemID item, PropertyID property, bool fallback) const {
    ItemData data;
    if (GetData(item, property, data) == noErr && data.boolean) {
        return *data.boolean;
    }
    return fallback;
}

// Builds the rows payload as the token followed by one UID per line, such as token, 12, 7. It is
// attached only if some item supplied a UID; text and URLs travel as ordinary formats that other
// programs can read.
std::unique_ptr<QMimeData> ListModel::DragData(const std::vector<ItemID>& items) const {
    auto data = std::make_unique<QMimeData>();
    QByteArray rows = ProcessToken();
    DragPayload extra;
    bool anyRow = false;
    for (ItemID id : items) {
        std::optional<std::uint32_t> uid;
        // The same `extra` goes to each call, so the items can gather their text and URLs in it.
        // An item for which the callback answers false adds no UID.
        if (callbacks_.addDragItem && !callbacks_.addDragItem(id, uid, extra)) {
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

// Undoes DragData. If the first line is not this process's token the rows stay empty, but URLs and
// text are still read, and a line that is no number is skipped.
DragPayload ListModel::ReadDragData(const QMimeData& data) {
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

QModelIndex ListModel::index(int row, int column, const QModelIndex& parent) const {
    const ListNode* node = NodeOf(parent);
    if (row < 0 || column < 0 || row >= static_cast<int>(node->children.size()) ||
        column >= static_cast<int>(columns_.size())) {
        return {};
    }
    return createIndex(row, column, node->children[row].get());
}

QModelIndex ListModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) {
        return {};
    }
    // The parent is given in column 0, the one column that has children here; for a top-level row
    // the result is the invalid index.
    return IndexOf(NodeOf(child)->parent);
}

int ListModel::rowCount(const QModelIndex& parent) const {
    // An invalid parent has column -1 and so passes this test and counts the top level.
    if (parent.column() > 0) {
        return 0;
    }
    return static_cast<int>(NodeOf(parent)->children.size());
}

int ListModel::columnCount(const QModelIndex&) const {
    return static_cast<int>(columns_.size());
}

bool ListModel::hasChildren(const QModelIndex& parent) const {
    const ListNode* node = NodeOf(parent);
    // A container answers true even while empty, so the view can offer to open it before its
    // children are added.
    return parent.column() <= 0 && (node == &root_ || node->container || !node->children.empty());
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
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

Qt::DropActions ListModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

QStringList ListModel::mimeTypes() const {
    return {QString::fromLatin1(kRowsMimeType), QStringLiteral("text/uri-list"),
            QStringLiteral("text/plain")};
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) {
        return {};
    }
    const ListNode* node = NodeOf(index);
    const ListColumn& column = columns_[index.column()];
    // Handled before the test for custom cells, so those can have a help tag too.
    if (role == Qt::ToolTipRole) {
        if (callbacks_.helpTag) {
            std::string tag = callbacks_.helpTag(node->id, column.property);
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
    // Views ask for many roles, such as font and colour; leaving here spares the owner a call for
    // them.
    if (!wantsText && !wantsIcon && !wantsCheck) {
        return {};
    }
    ItemData cell;
    if (GetData(node->id, column.property, cell) != noErr) {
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
        // 1 is checked, 2 is mixed, and other numbers or no value count as unchecked.
        const int value = cell.value.value_or(0);
        return value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    return {};
}

// Hands the new value to the owner with the `set` argument true. The node is used again after the
// callback, so the owner must not remove the row during the call.
bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || !callbacks_.itemData) {
        return false;
    }
    const ListNode* node = NodeOf(index);
    const ListColumn& column = columns_[index.column()];
    ItemData cell;
    if (role == Qt::EditRole) {
        cell.text = value.toString().toStdString();
    } else if (role == Qt::CheckStateRole) {
        // A partial state is handed over as 0, like unchecked.
        cell.value = value.toInt() == Qt::Checked ? 1 : 0;
    } else {
        return false;
    }
    const bool ok = callbacks_.itemData(node->id, column.property, cell, true) == noErr;
    // Sent after a refusal as well, so the view reads the owner's value again.
    RowChanged(node);
    return ok;
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        // The invalid index is the space outside the rows, where a drop goes to the top level.
        return callbacks_.receiveDrag ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    }
    const ListNode* node = NodeOf(index);
    const ListColumn& column = columns_[index.column()];
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (BooleanProperty(node->id, kItemSelectableProperty, true)) {
        flags |= Qt::ItemIsSelectable;
    }
    // The column must allow editing in either case; then the cell named by AllowEditing passes
    // without the owner being asked.
    if ((column.flags & kColumnEditable) &&
        (index == editable_ || BooleanProperty(node->id, kItemEditableProperty, false))) {
        flags |= Qt::ItemIsEditable;
    }
    if (column.kind == CellKind::kCheckBox) {
        flags |= Qt::ItemIsUserCheckable;
    }
    if (callbacks_.addDragItem) {
        flags |= Qt::ItemIsDragEnabled;
    }
    if (callbacks_.receiveDrag) {
        flags |= Qt::ItemIsDropEnabled;
    }
    return flags;
}

// The view passes one index per selected cell, so a row with three columns may come three times;
// each ID is kept once, at its first place. The caller takes ownership of the result.
QMimeData* ListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<ItemID> items;
    for (const QModelIndex& index : indexes) {
        const ItemID id = NodeOf(index)->id;
        if (std::find(items.begin(), items.end(), id) == items.end()) {
            items.push_back(id);
        }
    }
    return DragData(items).release();
}

bool ListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                const QModelIndex& parent) const {
    // With no acceptDrag to ask, a drop is possible whenever there is a handler to receive it.
    if (!data || !callbacks_.acceptDrag) {
        return callbacks_.receiveDrag != nullptr;
    }
    return callbacks_.acceptDrag(ReadDragData(*data),
                                 parent.isValid() ? NodeOf(parent)->id : kNoItem);
}

bool ListModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                             const QModelIndex& parent) {
    if (!data || !callbacks_.receiveDrag) {
        return false;
    }
    const ItemID target = parent.isValid() ? NodeOf(parent)->id : kNoItem;
    // The drop is taken by our own handler; the view must not move rows by itself.
    callbacks_.receiveDrag(ReadDragData(*data), target);
    return false;
}

}  // namespace zl::gui
