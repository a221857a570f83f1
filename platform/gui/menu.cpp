/*
 * Keeps a menu as a list of items, with submenus nested in them, and builds Qt menus from it.
 * Lookups and setters work on this model; Realize copies its state into a QMenu, so a later change
 * shows once Realize runs again, which MakeLiveMenu arranges for each opening. Item indexes count
 * from 1, and 0 stands for no item.
 */
#include "platform/gui/menu.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>

#include "platform/gui/controls.h"
#include "platform/gui/icons.h"

namespace zl::gui {

// Qt reads a single ampersand as a shortcut mark, so "Cut & Paste" becomes "Cut && Paste".
QString MenuItemText(std::string_view title) {
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))
        .replace(QLatin1Char('&'), QLatin1String("&&"));
}

MenuItem* Menu::Item(int index) {
    return index >= 1 && index <= ItemCount() ? items_[index - 1].get() : nullptr;
}

const MenuItem* Menu::Item(int index) const {
    return index >= 1 && index <= ItemCount() ? items_[index - 1].get() : nullptr;
}

MenuItem& Menu::AppendItem(std::string title, FourCharCode command) {
    return InsertItem(ItemCount(), std::move(title), command);
}

MenuItem& Menu::AppendSeparatorItem() {
    MenuItem& item = AppendItem("-");
    item.separator = true;
    return item;
}

// Adds nothing to an empty menu or after another separator, so groups that turn out empty leave no
// double lines.
void Menu::AppendMenuSeparator() {
    if (!items_.empty() && !items_.back()->separator) {
        AppendSeparatorItem();
    }
}

MenuItem& Menu::AppendSectionHeader(std::string title) {
    MenuItem& item = AppendItem(std::move(title));
    item.enabled = false;
    return item;
}

// 0 inserts at the top and anything past the end appends: with 5 items, 9 becomes 5. Items live on
// the heap, so the returned reference survives later insertions and ends when the item is removed.
MenuItem& Menu::InsertItem(int afterIndex, std::string title, FourCharCode command) {
    afterIndex = std::clamp(afterIndex, 0, ItemCount());
    auto item = std::make_shared<MenuItem>();
    item->title = std::move(title);
    item->command = command;
    return **items_.insert(items_.begin() + afterIndex, std::move(item));
}

OSStatus Menu::RemoveItem(int index) {
    if (!Item(index)) {
        return paramErr;
    }
    items_.erase(items_.begin() + (index - 1));
    return noErr;
}

void Menu::RemoveAllItems() {
    items_.clear();
}

// Searches depth first: an item's own command comes before its submenu's, and the first match
// wins. The SetCommand methods therefore change one item even when a command occurs twice.
MenuItem* Menu::FindCommand(FourCharCode command) {
    for (auto& item : items_) {
        if (item->command == command && !item->separator) {
            return item.get();
        }
        if (item->submenu) {
            if (MenuItem* found = item->submenu->FindCommand(command)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Looks in this menu alone, unlike FindCommand, since an index means nothing in another menu.
int Menu::IndexOfCommand(FourCharCode command) const {
    for (int i = 0; i < ItemCount(); ++i) {
        if (items_[i]->command == command && !items_[i]->separator) {
            return i + 1;
        }
    }
    return 0;
}

Menu* Menu::FindMenu(int id) {
    if (id_ == id) {
        return this;
    }
    for (auto& item : items_) {
        if (Menu* found = item->submenu ? item->submenu->FindMenu(id) : nullptr) {
            return found;
        }
    }
    return nullptr;
}

std::vector<FourCharCode> Menu::Commands() const {
    std::vector<FourCharCode> commands;
    for (const auto& item : items_) {
        if (item->command != 0 && !item->separator) {
            commands.push_back(item->command);
        }
        if (item->submenu) {
            const auto more = item->submenu->Commands();
            commands.insert(commands.end(), more.begin(), more.end());
        }
    }
    return commands;
}

bool Menu::SetCommandEnabled(FourCharCode command, bool enabled) {
    MenuItem* item = FindCommand(command);
    if (item) {
        item->enabled = enabled;
    }
    return item != nullptr;
}

bool Menu::SetCommandTitle(FourCharCode command, std::string title) {
    MenuItem* item = FindCommand(command);
    if (item) {
        item->title = std::move(title);
    }
    return item != nullptr;
}

bool Menu::SetCommandChecked(FourCharCode command, bool checked) {
    MenuItem* item = FindCommand(command);
    if (item) {
        item->checked = checked;
    }
    return item != nullptr;
}

namespace {

constexpr char kAlternateProperty[] = "zephOptionAlternate";  // 1 the alternate, 0 its primary
constexpr char kOptionKeyWatcherName[] = "zephOptionKeyWatcher";

// Shows either the primaries or their option alternates.
void ShowAlternates(QMenu& menu, bool optionDown) {
    for (QAction* action : menu.actions()) {
        const QVariant role = action->property(kAlternateProperty);
        if (role.isValid()) {
            action->setVisible(role.toBool() == optionDown);
        }
    }
}

// Follows the Alt key while the menu is open.
class OptionKeyWatcher : public QObject {
  public:
    // The menu owns the watcher, and the name lets Realize find it again.
    explicit OptionKeyWatcher(QMenu& menu) : QObject(&menu), menu_(menu) {
        setObjectName(kOptionKeyWatcherName);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Alt) {
                ShowAlternates(menu_, event->type() == QEvent::KeyPress);
            }
        }
        // Lets the event through, so the menu's own key handling still works.
        return false;
    }

  private:
    QMenu& menu_;
};

}  // namespace

void Menu::Realize(QMenu& menu, std::function<void(const MenuItem&)> chosen) const {
    menu.clear();
    menu.setTitle(QString::fromStdString(title_));
    for (const auto& shared : items_) {
        const MenuItem& item = *shared;
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        const QString title = QString(item.indent * 4, QLatin1Char(' ')) + MenuItemText(item.title);
        if (item.submenu) {
            QMenu* sub = menu.addMenu(title);
            item.submenu->Realize(*sub, chosen);
            sub->setTitle(title);  // the item's title, whatever the submenu calls itself
            sub->setEnabled(item.enabled);
            continue;
        }
        QAction* action = menu.addAction(title);
        action->setEnabled(item.enabled);
        // Checkable just while checked, so an unchecked item looks like a plain one.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        action->setData(static_cast<uint>(item.command));
        action->setShortcut(item.key);
        QIcon icon =
            item.iconImage.isNull() ? IconFor(kControlSignature, item.icon) : item.iconImage;
        if (!icon.isNull()) {
            action->setIcon(icon);
        }
        // The new action is already in the list, so its primary is the last but one: of 4 actions,
        // index 2. When two alternates follow one primary, the first keeps its mark and both show
        // while Alt is down. An alternate in first place gets no mark and stays visible.
        if (item.optionAlternate && menu.actions().size() >= 2) {
            action->setProperty(kAlternateProperty, true);
            QAction* primary = menu.actions()[menu.actions().size() - 2];
            if (!primary->property(kAlternateProperty).isValid()) {
                primary->setProperty(kAlternateProperty, false);
            }
        }
        // An item removed from the model while its menu is open does nothing.
        QObject::connect(action, &QAction::triggered, &menu,
                         [chosen, weak = std::weak_ptr<MenuItem>(shared)] {
                             if (auto live = weak.lock(); live && chosen) {
                                 chosen(*live);
                             }
                         });
    }
    // An Alt key pressed before the menu opened sends it no key event, so the keyboard is asked
    // once here.
    ShowAlternates(menu, QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
    // Realize may run many times on one menu, and clear() leaves the watcher in place. The search
    // skips deeper children, because a submenu's watcher follows just that submenu.
    if (!menu.findChild<QObject*>(kOptionKeyWatcherName, Qt::FindDirectChildrenOnly)) {
        menu.installEventFilter(new OptionKeyWatcher(menu));
    }
}

// The lambda holds `this`, so the Menu must outlive the QMenu it returns. The first Realize gives
// the menu its actions before it is ever opened; later ones rebuild it, so action pointers
// shouldn't be kept from one opening to the next.
std::unique_ptr<QMenu> Menu::MakeLiveMenu(std::function<void(const MenuItem&)> chosen) const {
    auto menu = std::make_unique<QMenu>(QString::fromStdString(title_));
    QMenu* raw = menu.get();
    Realize(*raw, chosen);
    QObject::connect(raw, &QMenu::aboutToShow, raw, [this, raw, chosen] { Realize(*raw, chosen); });
    return menu;
}

}  // namespace zl::gui
