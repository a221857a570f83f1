/*
 * Exercises the menu model and the Qt menus made from it. A model holds items and submenus, is
 * searched by index or by command, and is turned into actions either through MakeLiveMenu, which
 * also reports choices, or through Realize into a menu the test owns. The model is the source:
 * edits to it appear in the live menu once aboutToShow has been emitted. No menu is opened on
 * screen; the tests emit signals, trigger actions and send key events directly.
 */
#include "platform/gui/menu.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>

#include "tests/platform/gui/gui_test_environment.h"

namespace zl::gui {
namespace {

TEST(Menu, ItemsByIndexAndByCommandThroughSubmenus) {
    Menu bar;
    auto file = std::make_shared<Menu>("File");
    file->AppendItem("Add", FourCC("New "));
    file->AppendSeparatorItem();
    file->AppendItem("Switch", FourCC("Swit"));
    bar.AppendItem("File").submenu = file;
    // Items are numbered from 1, so in a bar with a single item both 0 and 2 are out of range and
    // give null.
    EXPECT_EQ(bar.Item(0), nullptr);
    EXPECT_EQ(bar.Item(2), nullptr);
    // The search goes down into the submenu and returns the very item stored there: "Switch" is
    // third, after "Add" and the separator.
    EXPECT_EQ(bar.FindCommand(FourCC("Swit")), file->Item(3));
    EXPECT_TRUE(bar.SetCommandEnabled(FourCC("New "), false));
    EXPECT_TRUE(bar.SetCommandTitle(FourCC("Swit"), "Switch back"));
    EXPECT_TRUE(bar.SetCommandChecked(FourCC("Swit"), true));
    EXPECT_FALSE(bar.SetCommandEnabled(FourCC("None"), false));
    EXPECT_FALSE(file->Item(1)->enabled);
    EXPECT_EQ(file->Item(3)->title, "Switch back");
    // The index names the item to insert after, so 0 puts the new item in front and "Add" moves
    // from 1 to 2.
    file->InsertItem(0, "First", FourCC("Frst"));
    EXPECT_EQ(file->Item(1)->title, "First");
    // Four items exist at this point, so 9 is refused and nothing is removed. Taking out item 1
    // then leaves three.
    EXPECT_EQ(file->RemoveItem(9), paramErr);
    EXPECT_EQ(file->RemoveItem(1), noErr);
    EXPECT_EQ(file->ItemCount(), 3);
}

TEST(Menu, RealisedActionsFollowTheModelAndReportTheChosenItem) {
    Menu menu("Queue");
    menu.AppendItem("Start", FourCC("StaD"));
    menu.AppendSeparatorItem();
    MenuItem& stop = menu.AppendItem("Stop", FourCC("StoD"));
    stop.enabled = false;
    stop.checked = true;
    std::vector<FourCharCode> chosen;
    auto live = menu.MakeLiveMenu([&](const MenuItem& item) { chosen.push_back(item.command); });
    auto actions = live->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_TRUE(actions[2]->isChecked());
    // Triggering the action stands for the user's choice, and the callback receives the model's
    // item.
    actions[0]->trigger();
    EXPECT_EQ(chosen, (std::vector<FourCharCode>{FourCC("StaD")}));

    // Changes show the next time the menu opens.
    menu.SetCommandTitle(FourCC("StaD"), "Start Queue");
    emit live->aboutToShow();
    EXPECT_EQ(live->actions()[0]->text(), "Start Queue");

    // An action whose item left the model does nothing.
    QAction* old = live->actions()[0];
    menu.RemoveItem(1);
    // The menu has not been refreshed since the removal, so the action still exists without its
    // item. The count staying at 1 shows that the callback was not run.
    old->trigger();
    EXPECT_EQ(chosen.size(), 1u);
}

TEST(Menu, AnOptionAlternateStandsInForItsItemWhileAltIsHeld) {
    Menu menu;
    menu.AppendItem("Shift up", FourCC("DSUp"));
    menu.AppendItem("Shift up 5", FourCC("DSU5")).optionAlternate = true;
    menu.AppendItem("Shift down", FourCC("DSDo"));
    menu.AppendItem("Shift down", FourCC("DSD5")).optionAlternate = true;
    QMenu shown;
    menu.Realize(shown, nullptr);
    // Lists the commands of the visible actions in menu order, so one comparison covers both which
    // items show and where.
    auto visible = [&shown] {
        std::vector<FourCharCode> commands;
        for (QAction* action : shown.actions()) {
            if (action->isVisible()) {
                commands.push_back(action->data().toUInt());
            }
        }
        return commands;
    };
    EXPECT_EQ(visible(), (std::vector<FourCharCode>{FourCC("DSUp"), FourCC("DSDo")}));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    // sendEvent delivers before it returns, so the visible set can be compared on the next line.
    // Both pairs swap together on the one key.
    QCoreApplication::sendEvent(&shown, &press);
    EXPECT_EQ(visible(), (std::vector<FourCharCode>{FourCC("DSU5"), FourCC("DSD5")}));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(&shown, &release);
    EXPECT_EQ(visible(), (std::vector<FourCharCode>{FourCC("DSUp"), FourCC("DSDo")}));
}

TEST(Menu, ObjectsKeptWithItemsGoWithTheMenu) {
    auto object = std::make_shared<std::string>("file:///usr/share/applications/a.desktop");
    std::weak_ptr<std::string> watch = object;
    {
        Menu menu;
        // The pointer is moved in, which leaves the item as its only owner. The weak pointer can
        // therefore expire only when the menu lets the item go.
        menu.AppendItem("App").properties[{FourCC("Zeph"), FourCC("URL ")}] = std::move(object);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace zl::gui
