#include "platform/gui/menu_bar.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>

#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/main_thread_check.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"

namespace zl::gui {
namespace {

constexpr char kMenuIDProperty[] = "zephMenuID";

void ApplyState(MenuItem& item, const CommandState& state) {
    item.enabled = state.enabled.value_or(item.enabled);
    item.checked = state.checked.value_or(item.checked);
    item.title = state.title.value_or(item.title);
}

void ApplyStateToMenu(Menu& menu, FourCharCode command, const CommandState& state) {
    for (int i = 1; i <= menu.ItemCount(); ++i) {
        MenuItem& item = *menu.Item(i);
        if (item.command == command && !item.separator) {
            ApplyState(item, state);
        }
        if (item.submenu) {
            ApplyStateToMenu(*item.submenu, command, state);
        }
    }
}

FourCharCode EnabledCommandForKey(const Menu& menu, const QKeySequence& key) {
    for (int i = 1; i <= menu.ItemCount(); ++i) {
        const MenuItem& item = *menu.Item(i);
        if (item.submenu) {
            if (const FourCharCode found = EnabledCommandForKey(*item.submenu, key)) {
                return found;
            }
        } else if (!item.separator && item.enabled && item.command != 0 && !key.isEmpty() &&
                   item.key == key) {
            return item.command;
        }
    }
    return 0;
}

// A hidden window's menu bar takes no keys; while the bar's host is hidden (the main window
// closed, the floater in front) the command keys still reach the application through this.
class HiddenHostKeys : public QObject {
  public:
    explicit HiddenHostKeys(MenuBar& bar) : QObject(qApp), bar_(bar) {
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
            !static_cast<QWidget*>(watched)->isWindow()) {
            return false;  // one look per key press: when it reaches its window
        }
        const auto* press = static_cast<QKeyEvent*>(event);
        if (!(press->modifiers() & Qt::ControlModifier) ||
            (bar_.Host() && bar_.Host()->isVisible())) {
            return false;
        }
        const FourCharCode command = bar_.CommandForKey(QKeySequence(press->keyCombination()));
        if (command == 0) {
            return false;
        }
        SendCommandToUserFocus(command);
        return true;
    }

  private:
    MenuBar& bar_;
};

void ApplyRegistry(Menu& menu) {
    for (const FourCharCode command : menu.Commands()) {
        ApplyStateToMenu(menu, command, CommandStatus::Instance().State(command));
    }
}

// Command keys of the menu bar reach the application from any of its windows.
void MakeShortcutsApplicationWide(QMenu& shown) {
    for (QAction* action : shown.actions()) {
        action->setShortcutContext(Qt::ApplicationShortcut);
        if (QMenu* sub = action->menu<QMenu*>()) {
            MakeShortcutsApplicationWide(*sub);
        }
    }
}

std::string Localized(const QString& text) {
    return LocalizedString(text.toStdString());
}

std::shared_ptr<Menu> MenuFromNib(const QMenu& shown) {
    auto menu =
        std::make_shared<Menu>(Localized(shown.title()), shown.property(kMenuIDProperty).toInt());
    for (QAction* action : shown.actions()) {
        if (action->isSeparator()) {
            menu->AppendSeparatorItem();
            continue;
        }
        FourCharCode command = 0;
        ParseFourCC(action->property(kCommandProperty).toString().toStdString(), command);
        MenuItem& item = menu->AppendItem(Localized(action->text()), command);
        item.key = action->shortcut();
        item.enabled = action->isEnabled();
        item.checked = action->isChecked();
        if (QMenu* sub = action->menu<QMenu*>()) {
            item.submenu = MenuFromNib(*sub);
        }
    }
    return menu;
}

}  // namespace

MenuBar& MenuBar::Instance() {
    static MenuBar bar;
    return bar;
}

MenuBar::MenuBar() {
    statusWatch_ = CommandStatus::Instance().Watch(
        [this](FourCharCode command, const CommandState&) { Apply(command); });
}

void MenuBar::SetMenus(std::vector<std::shared_ptr<Menu>> menus) {
    AssertMainThread();
    menus_ = std::move(menus);
    for (const auto& menu : menus_) {
        ApplyRegistry(*menu);
    }
    Redraw();
}

void MenuBar::AppendMenu(std::shared_ptr<Menu> menu) {
    ApplyRegistry(*menu);
    menus_.push_back(std::move(menu));
}

Menu* MenuBar::FindMenu(int id) {
    for (const auto& menu : menus_) {
        if (Menu* found = menu->FindMenu(id)) {
            return found;
        }
    }
    return nullptr;
}

MenuItem* MenuBar::FindCommand(FourCharCode command) {
    for (const auto& menu : menus_) {
        if (MenuItem* found = menu->FindCommand(command)) {
            return found;
        }
    }
    return nullptr;
}

bool MenuBar::DeleteCommandItem(FourCharCode command) {
    for (const auto& menu : menus_) {
        if (const int index = menu->IndexOfCommand(command)) {
            return menu->RemoveItem(index) == noErr;
        }
        for (int i = 1; i <= menu->ItemCount(); ++i) {
            Menu* sub = menu->Item(i)->submenu.get();
            if (const int index = sub ? sub->IndexOfCommand(command) : 0) {
                return sub->RemoveItem(index) == noErr;
            }
        }
    }
    return false;
}

std::vector<FourCharCode> MenuBar::Commands() const {
    std::vector<FourCharCode> commands;
    for (const auto& menu : menus_) {
        const auto more = menu->Commands();
        commands.insert(commands.end(), more.begin(), more.end());
    }
    return commands;
}

FourCharCode MenuBar::CommandForKey(const QKeySequence& key) const {
    for (const auto& menu : menus_) {
        if (const FourCharCode command = EnabledCommandForKey(*menu, key)) {
            return command;
        }
    }
    return 0;
}

void MenuBar::ForwardKeysWhileHostHidden() {
    if (!keyForwarder_ && qApp) {
        keyForwarder_ = new HiddenHostKeys(*this);  // owned by the application object
    }
}

void MenuBar::SetHost(QWidget* window) {
    AssertMainThread();
    ForwardKeysWhileHostHidden();
    if (bar_) {
        delete bar_.data();
    }
    host_ = window;
    Redraw();
}

void MenuBar::Redraw() {
    if (!host_) {
        return;
    }
    if (!bar_) {
        auto* bar = new QMenuBar(host_);  // owned by its host window
        if (auto* main = qobject_cast<QMainWindow*>(host_.data())) {
            main->setMenuBar(bar);
        } else if (host_->layout()) {
            host_->layout()->setMenuBar(bar);
        }
        bar->show();  // made after its window was shown, it would stay hidden
        bar_ = bar;
    }
    bar_->clear();
    for (const auto& menu : menus_) {
        QMenu* shown = bar_->addMenu(QString::fromStdString(menu->Title()));
        RealizeMenu(*menu, *shown);
        QObject::connect(shown, &QMenu::aboutToShow, shown,
                         [this, shown, weak = std::weak_ptr<Menu>(menu)] {
                             if (auto live = weak.lock()) {
                                 UpdateCommandStatus(live->Commands());
                                 RealizeMenu(*live, *shown);
                             }
                         });
        // Once the menu has gone (Qt hands the bar the keyboard after an Escape).
        QObject::connect(shown, &QMenu::aboutToHide, bar_,
                         [this] { QTimer::singleShot(0, bar_, [this] { GiveKeyboardBack(); }); });
    }
}

// A closed menu leaves the keyboard where the user worked: the arrow keys move the selection
// again and the commands follow that widget, whatever window comes to the front meanwhile.
void MenuBar::GiveKeyboardBack() {
    if (!bar_ || !host_ || QApplication::activePopupWidget() || host_->focusWidget() != bar_) {
        return;
    }
    if (Window* window = Window::Of(host_)) {
        window->RestoreWorkingFocus();
    }
}

void MenuBar::RealizeMenu(const Menu& menu, QMenu& shown) {
    menu.Realize(shown, [](const MenuItem& item) {
        if (item.command != 0) {
            SendCommandToUserFocus(item.command);
        }
    });
    MakeShortcutsApplicationWide(shown);
    if (windowList_.lock().get() == &menu) {
        AppendWindowList(shown);
    }
}

void MenuBar::AppendWindowList(QMenu& shown) {
    bool first = true;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        Window* window = top->isVisible() ? Window::Of(top) : nullptr;
        if (!window || window->Widget() != top || !window->IsInWindowMenu()) {
            continue;
        }
        if (std::exchange(first, false)) {
            shown.addSeparator();
        }
        QAction* action = shown.addAction(MenuItemText(top->windowTitle().toStdString()));
        action->setCheckable(true);
        action->setChecked(top == QApplication::activeWindow());
        QObject::connect(action, &QAction::triggered, &shown, [guarded = QPointer<QWidget>(top)] {
            if (Window* live = guarded ? Window::Of(guarded) : nullptr) {
                live->Select();
            }
        });
    }
}

void MenuBar::Apply(FourCharCode command) {
    const CommandState state = CommandStatus::Instance().State(command);
    for (const auto& menu : menus_) {
        ApplyStateToMenu(*menu, command, state);
    }
    if (!bar_) {
        return;
    }
    // Shown actions follow at once, so that a disabled command key stops working now.
    const auto actions = bar_->findChildren<QAction*>();
    for (QAction* action : actions) {
        if (action->data().isValid() && action->data().toUInt() == command) {
            action->setEnabled(state.enabled.value_or(action->isEnabled()));
            if (state.checked) {
                action->setCheckable(*state.checked);
                action->setChecked(*state.checked);
            }
            if (state.title) {
                action->setText(QString::fromStdString(*state.title));
            }
        }
    }
}

OSStatus CreateMenuBarFromNib(const Nib& nib, std::string_view name,
                              std::vector<std::shared_ptr<Menu>>& out) {
    out.clear();
    std::unique_ptr<QWidget> loaded;
    if (const OSStatus status = nib.LoadWidget(name, loaded); status != noErr) {
        return status;
    }
    auto* main = qobject_cast<QMainWindow*>(loaded.get());
    QMenuBar* bar = main ? main->findChild<QMenuBar*>() : nullptr;
    if (!bar) {
        return kIBCarbonRuntimeCantFindObject;
    }
    for (QAction* action : bar->actions()) {
        if (QMenu* menu = action->menu<QMenu*>()) {
            out.push_back(MenuFromNib(*menu));
        }
    }
    return noErr;
}

}  // namespace zl::gui
