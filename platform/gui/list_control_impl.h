#pragma once

// What stands behind a ListControl: its view, model and state. Shared by the control's own file
// and the file of its editing and menus; no one else includes it.

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/gui/list_control.h"
#include "platform/gui/list_model.h"
#include "platform/gui/list_view.h"

class QEvent;
class QModelIndex;

namespace zl::gui {

struct ListControl::Impl {
    ListControl& owner;
    ListCallbacks callbacks;
    // Deleted by the control, or earlier by a parent widget that goes first.
    QPointer<ListView> view;
    std::unique_ptr<ListModel> model;
    PropertyID sortProperty = 0;
    int sortOrder = 1;
    bool changingTree = false;   // opening or closing by the program, not the user
    bool placingColumn = false;  // a column put in place by the program, not dragged
    bool sizingColumn = false;   // a width set by the program, not dragged
    ItemID editing = kNoItem;    // the row whose cell editor is open
    // Columns that no one gave a width: they follow their content until the user sizes them.
    std::set<PropertyID> fitted;
    bool fitPending = false;

    struct Tracking {
        ItemID item = kNoItem;
        CellTracking cell;
        bool inside = false;
    };
    std::optional<Tracking> tracking;

    explicit Impl(ListControl& o) : owner(o) {}

    void Notify(ItemID item, ItemNotification message);
    std::function<bool(ItemID, ItemID)> Less() const;
    void SortBelow(ListNode* node);
    void EndTracking(bool releasedInside);
    // Removes a row and everything below it, children first; each is out of the view before
    // its removal is reported.
    void RemoveNode(ListNode* node);
    void Close(ListNode* node, bool byUser);
    void Open(ListNode* node, bool byUser);
    void Collect(const ListNode& node, bool recurse, std::vector<ItemID>& out) const;
    int LogicalOf(PropertyID property) const { return model->LogicalOf(property); }

    // Column widths.
    int DefaultWidth(int logical) const;
    void FitToContent();
    bool Follows(int logical) const;
    void FitIfWider(const QModelIndex& first, const QModelIndex& last);
    void FitLater();
    int Clamped(int logical, int width) const;
    void ClampWidth(int logical);
    void Resize(int logical, int width);
    void UpdateSortIndicator();

    bool HandleViewportEvent(QEvent* event);

    // Editing and menus (list_control_editing.cpp).
    void ConnectEditing();
    void ShowContextualMenu(ItemID item, QPoint globalPosition);
};

}  // namespace zl::gui
