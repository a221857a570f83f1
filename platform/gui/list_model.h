#pragma once

// The list control's model: the tree of rows (opaque item IDs) and the columns, with each
// cell's text, icon, check box, flags and help tag asked of the owner's callbacks, and the
// drag payloads of rows.

#include <QAbstractItemModel>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/gui/list_control.h"

namespace zl::gui {

struct ListNode {
    ItemID id = kNoItem;
    ListNode* parent = nullptr;
    int row = 0;  // its index among its parent's children, kept current
    std::vector<std::unique_ptr<ListNode>> children;
    bool container = false;
    bool open = false;
};

class ListModel : public QAbstractItemModel {
  public:
    // The callbacks are the control's and outlive the model.
    explicit ListModel(const ListCallbacks& callbacks) : callbacks_(callbacks) {}

    ListNode& Root() { return root_; }
    const ListNode& Root() const { return root_; }
    ListNode* Find(ItemID id) const;
    ListNode* NodeOf(const QModelIndex& index) const;
    // The row of the item under `index`, kNoItem for the top level.
    ItemID ItemOf(const QModelIndex& index) const { return NodeOf(index)->id; }
    QModelIndex IndexOf(const ListNode* node, int column = 0) const;
    const std::vector<ListColumn>& Columns() const { return columns_; }
    // The column index of the property, -1 when absent.
    int LogicalOf(PropertyID property) const;

    void AddColumn(const ListColumn& column);
    void RemoveColumn(int logical);
    ListNode* Insert(ListNode* parent, ItemID id, bool container);
    // Takes the row out of the view; its children must be gone already.
    void Erase(ListNode* node);
    void SortChildren(ListNode* parent, const std::function<bool(ItemID, ItemID)>& less);
    void RowChanged(const ListNode* node);

    // The owner's item data; errDataBrowserPropertyNotSupported without a callback.
    OSStatus GetData(ItemID item, PropertyID property, ItemData& data) const;
    bool BooleanProperty(ItemID item, PropertyID property, bool fallback) const;
    // The cell counts as editable without asking the owner again, while the control opens its
    // editor; an invalid index ends that.
    void AllowEditing(const QModelIndex& cell) { editable_ = cell; }

    // The payload of a drag of these rows, and the reading of a drop (rows from another
    // process are refused).
    std::unique_ptr<QMimeData> DragData(const std::vector<ItemID>& items) const;
    static DragPayload ReadDragData(const QMimeData& data);

    QModelIndex index(int row, int column, const QModelIndex& parent) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex&) const override;
    bool hasChildren(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                      const QModelIndex& parent) override;

  private:
    const ListCallbacks& callbacks_;
    ListNode root_;
    std::unordered_map<ItemID, ListNode*> nodes_;
    std::vector<ListColumn> columns_;
    QPersistentModelIndex editable_;
};

// The row of a node among its siblings.
inline int RowOf(const ListNode* node) {
    return node->row;
}

}  // namespace zl::gui
