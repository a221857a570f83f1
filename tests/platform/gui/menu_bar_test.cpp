// The menu bar and the focus chain: a command goes to the focused control, then its window, then
// the application; the status of the commands follows the focus.
#include "platform/gui/menu_bar.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <list>

#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/nib.h"
#include "platform/gui/resources.h"
#include "platform/runtime/main_thread.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl::gui {
namespace {

// The single command these tests send. The fixture's menu item carries it, and ShownAction finds
// the matching action by it.
constexpr FourCharCode kRemove = FourCC("Remo");

// Each test gets the "controls" window, shown and active, and a menu bar holding one "Edit" menu
// whose only item sends kRemove. The bar is hosted by that window, so a chosen item starts from
// whatever control has the focus there.
class MenuBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetResourcesFolder(test::GuiTestData() / "resources");
        ASSERT_EQ(GetNibReference("testnib")->CreateWindow("controls", window), noErr);
        // The window has to be active before a test moves the focus, since hasFocus() is true only
        // for a widget in the active window.
        window->Select();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->Widget()));
        edit = window->GetControl(2);
        auto menu = std::make_shared<Menu>("Edit", 130);
        menu->AppendItem("Remove", kRemove).key = QKeySequence(Qt::CTRL | Qt::Key_Backspace);
        MenuBar::Instance().SetMenus({menu});
        MenuBar::Instance().SetHost(window->Widget());
    }
    void TearDown() override {
        // The menu bar and the command status are shared by all tests through Instance(), so each
        // is emptied here. The bar lets go of its host before the window is released, and the
        // handlers, which capture this fixture, are dropped before it too.
        MenuBar::Instance().SetHost(nullptr);
        MenuBar::Instance().SetMenus({});
        CommandStatus::Instance().Clear();
        handlers.clear();
        window->Release();
        test::ProcessEvents();
    }

    // Each target of the chain records the command and answers as told.
    void Record(const std::shared_ptr<EventTarget>& target, const std::string& name,
                OSStatus result) {
        // An empty reference is added first and then filled in by the install call. Because
        // handlers is a list, later additions do not move the references already held.
        handlers.emplace_back();
        InstallCommandHandler(
            target,
            [this, name, result](FourCharCode) {
                seen.push_back(name);
                return result;
            },
            handlers.back());
    }

    // Finds the action by the command kept in its data, not by its text, because the status
    // handler may change the title. Returns null when no action carries the command.
    QAction* ShownAction(FourCharCode command) {
        for (QAction* action : MenuBar::Instance().Widget()->findChildren<QAction*>()) {
            if (action->data().toUInt() == command) {
                return action;
            }
        }
        return nullptr;
    }

    Window* window = nullptr;
    QWidget* edit = nullptr;
    std::vector<std::string> seen;
    std::list<EventHandlerRef> handlers;
};

TEST_F(MenuBarTest, AChosenItemGoesToTheFocusThenItsWindowThenTheApplication) {
    // The handlers are installed in the reverse of the order expected, so the recorded sequence
    // must come from the dispatch and not from installation. Only the application answers noErr;
    // the other two decline and so pass the command on.
    Record(MainEventTarget(), "application", noErr);
    Record(window->Target(), "window", eventNotHandledErr);
    Record(ControlTarget(edit), "edit text", eventNotHandledErr);
    const struct {
        QWidget* focus;
        std::vector<std::string> chain;
    } cases[] = {
        {edit, {"edit text", "window", "application"}},
        {window->GetControl(4), {"window", "application"}},
    };
    // With the focus in the edit text all three targets record. Control 4 has no handler of its
    // own, so there the record starts at the window.
    for (const auto& c : cases) {
        seen.clear();
        c.focus->setFocus();
        // The focus change may take effect only after events are processed, and triggering earlier
        // would test the old chain.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.focus->hasFocus(); }));
        ShownAction(kRemove)->trigger();
        EXPECT_EQ(seen, c.chain);
    }
}

TEST_F(MenuBarTest, StatusAndTitleFollowTheFocusedControl) {
    EventHandlerRef status;
    InstallCommandStatusHandler(
        ControlTarget(edit),
        [](FourCharCode command) {
            CommandStatus::Instance().SetTitle(command, "Remove Folder");
            CommandStatus::Instance().SetEnabled(command, false);
            return noErr;
        },
        status);
    // The status handler sits on the edit text alone, so with the focus on control 4 it is not
    // asked and the item keeps its own title.
    window->GetControl(4)->setFocus();
    UpdateCommandStatus({kRemove});
    EXPECT_EQ(ShownAction(kRemove)->text(), "Remove");

    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
    UpdateCommandStatus({kRemove});
    EXPECT_EQ(ShownAction(kRemove)->text(), "Remove Folder");
    EXPECT_FALSE(ShownAction(kRemove)->isEnabled());
    // The title set by the handler reaches the menu model as well as the action shown.
    EXPECT_EQ(MenuBar::Instance().FindCommand(kRemove)->title, "Remove Folder");
}

TEST_F(MenuBarTest, CommandKeysWorkFromEveryWindowOfTheApplication) {
    Record(MainEventTarget(), "application", noErr);
    EXPECT_EQ(ShownAction(kRemove)->shortcutContext(), Qt::ApplicationShortcut);
    // The key goes to a control that has no handler, and Ctrl+Backspace still arrives at the
    // application as kRemove.
    QTest::keyClick(window->GetControl(4), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(seen, (std::vector<std::string>{"application"}));
}

TEST_F(MenuBarTest, TheWindowMenuListsTheOpenWindows) {
    auto windows = std::make_shared<Menu>("Window", 136);
    windows->AppendItem("Minimize", FourCC("mini"));
    MenuBar::Instance().AppendMenu(windows);
    MenuBar::Instance().SetWindowListMenu(windows);
    MenuBar::Instance().Redraw();
    QMenu* shown = MenuBar::Instance().Widget()->actions().last()->menu();
    // The menu is never opened here, so the signal Qt sends before showing one is emitted by hand.
    emit shown->aboutToShow();
    const auto actions = shown->actions();
    // Three entries: "Minimize", a separator and the one open window, which is checked.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), window->Widget()->windowTitle());
    EXPECT_TRUE(actions[2]->isChecked());
}

TEST(MenuBarNib, MenusKeepTheirIDsCommandsAndKeys) {
    SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
    std::vector<std::shared_ptr<Menu>> menus;
    ASSERT_EQ(CreateMenuBarFromNib(*GetNibReference("Main"), "Main Menu", menus), noErr);
    ASSERT_GE(menus.size(), 4u);
    EXPECT_EQ(menus[0]->ID(), 129);
    const MenuItem* quit = menus[0]->FindCommand(FourCC("quit"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->key, QKeySequence(Qt::CTRL | Qt::Key_Q));
    // A menu bar name the nib does not hold gives an error code.
    EXPECT_EQ(CreateMenuBarFromNib(*GetNibReference("Main"), "none", menus),
              kIBCarbonRuntimeCantFindObject);
}

}  // namespace
}  // namespace zl::gui
