/*
 * Loads the menu bar that suits the current container from the nib and completes it with a Window
 * menu, shortcuts and an appearance command. The installed mode is remembered, so InstallMenuBar
 * can be called at each change of container and rebuilds the bar only when the mode differs.
 * ResetMenuBarMode forgets the mode and so forces the next call to build again.
 */
#include "mainwindow/menu_bar.h"

#include <QKeySequence>

#include "core/application.h"
#include "core/command_ids.h"
#include "core/containers.h"
#include "core/toolbox_helpers.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/nib.h"

namespace zl {
namespace {

constexpr int kAppearanceMenuID = 135;
constexpr int kWindowMenuID = 136;

// 0 until a bar is installed. The mode constants must differ from it, or the first call would
// return without a bar.
int gMenuBarMode = 0;

// The toolbox's standard Window menu, with the item that cycles through the windows.
std::shared_ptr<gui::Menu> MakeStandardWindowMenu() {
    auto menu = std::make_shared<gui::Menu>(gui::LocalizedString("Window"), kWindowMenuID);
    menu->AppendItem(gui::LocalizedString("Minimize"), kMinimizeCommand).key =
        QKeySequence(Qt::CTRL | Qt::Key_M);
    menu->AppendItem(gui::LocalizedString("Zoom"), kZoomCommand);
    menu->AppendSeparatorItem();
    menu->AppendItem(gui::LocalizedString("Cycle Through Windows"), kCycleWindowsCommand).key =
        QKeySequence(Qt::CTRL | Qt::Key_QuoteLeft);
    menu->AppendSeparatorItem();
    menu->AppendItem(gui::LocalizedString("Bring All to Front"), kBringAllToFrontCommand);
    return menu;
}

// The application's window commands around Zoom, each inserted after the item whose index is
// given as the items stand at that moment.
void AddApplicationWindowCommands(gui::Menu& menu) {
    // With Zoom at z, the first two commands land at z and z + 1, the separator at z + 2, and Zoom
    // moves to z + 3. The later inserts end in this order: Minimize, Toggle Floater, Toggle Queue
    // Window, separator, View Server Activity, Reveal Log File, separator, Zoom, View Log. Each
    // offset counts on the inserts before it, so the calls cannot be reordered.
    const int zoom = menu.IndexOfCommand(kZoomCommand);
    menu.InsertItem(zoom - 1, gui::LocalizedString("Toggle Floater"), kToggleFloaterCommand);
    menu.Item(zoom)->key = QKeySequence(Qt::CTRL | Qt::Key_F);
    menu.InsertItem(zoom, gui::LocalizedString("Toggle Queue Window"), kToggleQueueWindowCommand);
    menu.Item(zoom + 1)->key = QKeySequence(Qt::CTRL | Qt::Key_1);
    menu.InsertItem(zoom + 1, "-").separator = true;
    menu.InsertItem(zoom + 3, gui::LocalizedString("View Log"), kViewLogCommand);
    menu.InsertItem(zoom + 2, gui::LocalizedString("Reveal Log File"), kRevealLogFileCommand);
    menu.InsertItem(zoom + 2, gui::LocalizedString("View Server Activity"),
                    kViewServerActivityCommand);
    menu.InsertItem(zoom + 4, "-").separator = true;
}

}  // namespace

void InstallMenuBar() {
    const int mode =
        gCurrentContainer == kMyUploadsContainer ? kUploadsMenuBarMode : kNormalMenuBarMode;
    if (mode == gMenuBarMode) {
        return;
    }
    gui::Nib* nib = gui::GetNibReference("Main");
    std::vector<std::shared_ptr<gui::Menu>> menus;
    // On failure the old bar stays, and so does its mode, so the next call tries again.
    if (!nib || gui::CreateMenuBarFromNib(
                    *nib, mode == kUploadsMenuBarMode ? "Main Menu(uploads)" : "Main Menu",
                    menus) != noErr) {
        return;
    }
    gMenuBarMode = mode;
    gui::MenuBar& bar = gui::MenuBar::Instance();
    // Comes before the changes below, because FindCommand and FindMenu have to find the new menus'
    // items.
    bar.SetMenus(std::move(menus));

    if (gui::MenuItem* preferences = bar.FindCommand(kPreferencesCommand)) {
        preferences->enabled = true;
        preferences->key = QKeySequence(Qt::CTRL | Qt::Key_Comma);
    }
    auto windowMenu = MakeStandardWindowMenu();
    AddApplicationWindowCommands(*windowMenu);
    bar.AppendMenu(windowMenu);
    bar.SetWindowListMenu(windowMenu);
    if (gui::Menu* appearance = bar.FindMenu(kAppearanceMenuID)) {
        // The item names the appearance to switch to, as it stands at installation. The menu is
        // fresh from the nib, so the item is not added twice.
        appearance->AppendItem(gui::LocalizedString(GetAppearanceType() == kMetalAppearance
                                                        ? "Switch Appearance to Aqua"
                                                        : "Switch Appearance to brushed metal"),
                               kSwitchAppearanceCommand);
    }
    if (gui::MenuItem* remove = bar.FindCommand(kRemoveCommand)) {
        remove->key = QKeySequence(Qt::CTRL | Qt::Key_Backspace);
    }
    bar.DeleteCommandItem(kObsoleteNibItemCommand);
    // Last, so that the bar is drawn with all the changes above.
    bar.Redraw();
}

int InstalledMenuBarMode() {
    return gMenuBarMode;
}

void ResetMenuBarMode() {
    gMenuBarMode = 0;
}

}  // namespace zl
