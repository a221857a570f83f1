#pragma once

// Menus as a small model, realised as QMenu and QAction when shown. Items are 1-based as the
// toolbox counts them. Objects kept with an item (its properties) are released with the menu.

#include <QIcon>
#include <QKeySequence>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

class QMenu;
class QString;

namespace zl::gui {

// A menu item's text as the title reads: an "&" in it is shown, never taken for a shortcut mark.
QString MenuItemText(std::string_view title);

class Menu;

struct MenuItem {
    std::string title;
    FourCharCode command = 0;
    FourCharCode icon = 0;  // a registered icon of creator 'Zeph'
    QIcon iconImage;        // or an icon of its own
    QKeySequence key;       // the command key; Command is Ctrl here
    int indent = 0;         // levels, as items under a section header
    bool checked = false;
    bool enabled = true;
    bool separator = false;
    // Stands in for the item before it while the Alt (option) key is held.
    bool optionAlternate = false;
    std::shared_ptr<Menu> submenu;
    std::map<std::pair<FourCharCode, FourCharCode>, std::any> properties;
};

class Menu {
  public:
    explicit Menu(std::string title = {}, int id = 0) : title_(std::move(title)), id_(id) {}

    const std::string& Title() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }
    int ID() const { return id_; }
    void SetID(int id) { id_ = id; }

    int ItemCount() const { return static_cast<int>(items_.size()); }
    // Null outside 1..ItemCount().
    MenuItem* Item(int index);
    const MenuItem* Item(int index) const;
    MenuItem& AppendItem(std::string title, FourCharCode command = 0);
    MenuItem& AppendSeparatorItem();
    // A separator, except in an empty menu or after a separator.
    void AppendMenuSeparator();
    // A disabled header that names the section below it.
    MenuItem& AppendSectionHeader(std::string title);
    MenuItem& InsertItem(int afterIndex, std::string title, FourCharCode command = 0);
    OSStatus RemoveItem(int index);
    void RemoveAllItems();

    // The first item with the command, searching submenus too; null when none.
    MenuItem* FindCommand(FourCharCode command);
    // The 1-based index of the first item with the command in this menu alone; 0 when none.
    int IndexOfCommand(FourCharCode command) const;
    // This menu or a submenu with the ID; null when none.
    Menu* FindMenu(int id);
    // Every command of this menu and its submenus.
    std::vector<FourCharCode> Commands() const;
    // Each returns false when no item has the command.
    bool SetCommandEnabled(FourCharCode command, bool enabled);
    bool SetCommandTitle(FourCharCode command, std::string title);
    bool SetCommandChecked(FourCharCode command, bool checked);

    // Fills `menu` with actions for the items; choosing one calls `chosen` with that item.
    void Realize(QMenu& menu, std::function<void(const MenuItem&)> chosen) const;
    // A QMenu that rebuilds itself from this model each time it opens; the model must outlive it.
    std::unique_ptr<QMenu> MakeLiveMenu(std::function<void(const MenuItem&)> chosen) const;

  private:
    std::string title_;
    int id_ = 0;
    std::vector<std::shared_ptr<MenuItem>> items_;
};

}  // namespace zl::gui
