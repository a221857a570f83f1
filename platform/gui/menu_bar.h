#pragma once

// The application's menu bar: one model of menus, shown in the window that hosts it (the main
// window, or the small application window while there is none). Its command keys work from
// every window of the application, as the Mac's do. A chosen item's command goes to the user
// focus (commands.h); before a menu opens the focus chain is asked for the status of its
// commands, and the command status registry keeps the items current.

#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/gui/menu.h"
#include "platform/runtime/result_codes.h"

namespace zl::gui {

class Nib;

class MenuBar {
  public:
    static MenuBar& Instance();

    // Replaces the menus; the items take what the command status registry holds for them.
    void SetMenus(std::vector<std::shared_ptr<Menu>> menus);
    const std::vector<std::shared_ptr<Menu>>& Menus() const { return menus_; }
    void AppendMenu(std::shared_ptr<Menu> menu);
    // The menu or submenu with the ID; null when none.
    Menu* FindMenu(int id);
    MenuItem* FindCommand(FourCharCode command);
    // Removes the first item with the command; false when there is none.
    bool DeleteCommandItem(FourCharCode command);
    std::vector<FourCharCode> Commands() const;
    // The command of the enabled item with this command key; 0 when none.
    FourCharCode CommandForKey(const QKeySequence& key) const;

    // This menu lists the application's open windows after its own items.
    void SetWindowListMenu(const std::shared_ptr<Menu>& menu) { windowList_ = menu; }

    // Shows the menu bar in `window` (a QMainWindow's menu bar, else at the top of its layout);
    // the previous host loses it. Null takes it off screen.
    void SetHost(QWidget* window);
    QWidget* Host() const { return host_; }
    // The bar on screen; null without a host.
    QMenuBar* Widget() const { return bar_; }
    // Shows the model again, as it is now.
    void Redraw();

  private:
    MenuBar();
    void Apply(FourCharCode command);
    void RealizeMenu(const Menu& menu, QMenu& shown);
    void AppendWindowList(QMenu& shown);
    void ForwardKeysWhileHostHidden();
    void GiveKeyboardBack();

    std::vector<std::shared_ptr<Menu>> menus_;
    std::weak_ptr<Menu> windowList_;
    QPointer<QWidget> host_;
    QPointer<QMenuBar> bar_;
    std::shared_ptr<void> statusWatch_;
    QPointer<QObject> keyForwarder_;
};

// Reads the menu bar <name>.ui of the nib: a QMainWindow whose QMenuBar holds the menus. Titles go
// through the string table; a menu's ID is its "zephMenuID" property, an action's command its
// "zephCommand" and its key its shortcut.
OSStatus CreateMenuBarFromNib(const Nib& nib, std::string_view name,
                              std::vector<std::shared_ptr<Menu>>& out);

}  // namespace zl::gui
