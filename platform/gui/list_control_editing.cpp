// The list control's in-place editing of a cell and its contextual menu.
#include <QAbstractItemDelegate>
#include <QMenu>
#include <utility>

#include "platform/gui/list_control_impl.h"
#include "platform/gui/menu.h"

namespace zl::gui {

void ListControl::Impl::ConnectEditing() {
    // An edit ends when its editor closes, whether the text was taken or the edit cancelled.
    QObject::connect(view->itemDelegate(), &QAbstractItemDelegate::closeEditor, view, [this] {
        if (const ItemID item = std::exchange(editing, kNoItem); item != kNoItem) {
            Notify(item, ItemNotification::kEditStopped);
        }
    });
}

OSStatus ListControl::EditItem(ItemID item, PropertyID property) {
    const ListNode* node = impl_->model->Find(item);
    const int logical = impl_->LogicalOf(property);
    if (!node || logical < 0) {
        return errDataBrowserItemNotFound;
    }
    // The owner is asked once whether the cell may be edited: it may answer yes once only (a
    // rename its command armed). The view's own look at the flags is then let through.
    const QModelIndex index = impl_->model->IndexOf(node, logical);
    if (!(impl_->model->flags(index) & Qt::ItemIsEditable)) {
        return paramErr;
    }
    impl_->model->AllowEditing(index);
    const bool opened = impl_->view->OpenEditor(index);
    impl_->model->AllowEditing({});
    if (!opened) {
        return paramErr;
    }
    impl_->editing = item;
    impl_->Notify(item, ItemNotification::kEditStarted);
    return noErr;
}

void ListControl::Impl::ShowContextualMenu(ItemID item, QPoint globalPosition) {
    if (!callbacks.contextualMenu) {
        return;
    }
    if (item != kNoItem && !owner.IsSelected(item)) {
        owner.SetSelectedItems({item});
    }
    auto items = owner.ContextualMenuFor(item);
    if (items->ItemCount() == 0) {
        return;
    }
    QMenu menu;
    items->Realize(menu, callbacks.contextualMenuSelected);
    menu.exec(globalPosition);
}

std::unique_ptr<Menu> ListControl::ContextualMenuFor(ItemID item) const {
    auto menu = std::make_unique<Menu>();
    if (impl_->callbacks.contextualMenu) {
        impl_->callbacks.contextualMenu(item, *menu);
    }
    return menu;
}

}  // namespace zl::gui
