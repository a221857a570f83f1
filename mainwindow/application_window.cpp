/*
 * Manages the application's small window and ties the tray icon to the main event target. The
 * window is made from the nib when first shown, then hidden and shown again. The tray menu is
 * requested through an event, converted from the core's menu description into a GUI menu, and its
 * chosen commands go back to the same target.
 */
#include "mainwindow/application_window.h"

#include <QPointer>
#include <QWidget>
#include <memory>

#include "core/application_commands.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/gui/commands.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/menu.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/nib.h"
#include "platform/runtime/main_thread.h"

namespace zl {
namespace {

// The QPointer turns null when the widget is destroyed, so the next show makes a new window
// instead of using a dead one.
QPointer<QWidget>& ApplicationWidget() {
    static QPointer<QWidget> widget;
    return widget;
}

std::shared_ptr<gui::Menu> ToMenu(const CommandMenu& source) {
    auto menu = std::make_shared<gui::Menu>(std::string(), source.id);
    for (const CommandMenuItem& entry : source.items) {
        if (entry.separator) {
            menu->AppendSeparatorItem();
            continue;
        }
        gui::MenuItem& item = menu->AppendItem(entry.title, entry.command);
        item.enabled = entry.enabled;
        item.checked = entry.checked;
        item.indent = entry.indent;
        if (!entry.submenu.empty()) {
            // Submenus go through the same conversion, to any depth; an empty one leaves a plain
            // item.
            item.submenu = ToMenu(CommandMenu{entry.submenuID, entry.submenu});
        }
    }
    return menu;
}

// Asks the application for its Dock menu, as the Dock does.
std::shared_ptr<gui::Menu> RequestDockMenu() {
    Event request(kEventClassApplication, kEventAppGetDockTileMenu);
    if (SendEventToEventTarget(request, MainEventTarget()) != noErr) {
        return nullptr;
    }
    // The menu travels as an untyped pointer, so the cast relies on the event's handler having
    // stored a CommandMenu. A missing or null parameter gives no menu.
    const auto menu = request.FindParameterValue<std::shared_ptr<void>>(kEventParamMenuRef);
    return menu && *menu ? ToMenu(*std::static_pointer_cast<CommandMenu>(*menu)) : nullptr;
}

}  // namespace

void ShowApplicationWindow() {
    if (!ApplicationWidget()) {
        gui::Window* window = nullptr;
        gui::Nib* nib = gui::GetNibReference("Main");
        if (!nib || nib->CreateWindow("Application", window) != noErr) {
            return;
        }
        ApplicationWidget() = window->Widget();
    }
    // Done on every show, not just the first, because the queue window may have held the menu bar
    // in between.
    gui::MenuBar::Instance().SetHost(ApplicationWidget());
    gui::Window::Of(ApplicationWidget())->Select();
}

void HideApplicationWindow() {
    if (ApplicationWidget()) {
        gui::Window::Of(ApplicationWidget())->Hide();
    }
}

void InstallTrayMenu() {
    gui::DockTile& tile = gui::DockTile::Instance();
    // The function itself is passed, not a finished menu, so the tile can ask for one reflecting
    // the current state.
    tile.SetMenu(RequestDockMenu,
                 [](FourCharCode command) { gui::SendCommand(command, MainEventTarget()); });
    tile.SetClickHandler([] {
        Service<QueueWindow>().ReopenQueueWindow();
        // Checked after the reopening attempt: the application window comes up only when the queue
        // window still isn't visible.
        if (!Service<QueueWindow>().IsQueueWindowVisible()) {
            ShowApplicationWindow();
        }
    });
}

}  // namespace zl
