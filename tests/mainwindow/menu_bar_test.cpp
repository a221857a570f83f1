// The application's menu bar, its tray menu and the quit warning, as a user meets them.
#include "mainwindow/menu_bar.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <chrono>

#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/containers.h"
#include "core/event_hub.h"
#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "mainwindow/application_window.h"
#include "mainwindow/quit_warning.h"
#include "mainwindow/window_services.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "platform/prefs/user_defaults.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/run_loop.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl {
namespace {

// The pictures are read from the source tree, whatever folder the tests are run from.
std::filesystem::path Reference(const std::string& name) {
    return std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference" /
           (name + ".png");
}

// Sharing that does nothing but report a number the test chooses. The count can change after the
// services are installed, because the fixture keeps a pointer to the same object.
class Receiving : public NullSharing {
  public:
    int ReceivingCount() const override { return count; }
    int count = 0;
};

// Menus, settings, services and the dock tile are global, so SetUp puts them into a known state
// and TearDown takes down what a test has opened.
class MenuBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
        gSettings = PreferenceSettings{};
        gCurrentContainer = kMyDownloadsContainer;
        receiving = std::make_shared<Receiving>();
        ServiceSet services = NullServices();
        // Goes in after the null services so that it takes the place of their sharing piece.
        services.Install(receiving);
        services.Install(std::make_shared<MainWindowServices>());
        InstallServices(std::move(services));
        CocoaStartup();  // the registered defaults, "warn on quit if receiving file" among them
        InstallApplicationEventHub(hub);
        // InstallMenuBar leaves the menus alone while the mode stays the same. TearDown has
        // emptied the bar, so a mode remembered from the test before would leave it empty.
        ResetMenuBarMode();
    }
    void TearDown() override {
        // The hub goes first, so that it no longer handles events while menus and windows are
        // taken down.
        hub.Remove();
        gui::MenuBar::Instance().SetMenus({});
        gui::CommandStatus::Instance().Clear();
        gui::DockTile::Instance().Shutdown();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Only a window's own top widget counts, so a window is released once and plain Qt
            // widgets are left alone.
            if (gui::Window* window = gui::Window::Of(top); window && window->Widget() == top) {
                window->Release();
            }
        }
        // Lets the work queued by the releases run before the services are exchanged.
        test::ProcessEvents();
        InstallServices(NullServices());
    }

    // Items are numbered from 1, so the loop includes ItemCount() itself. Separators appear as "-"
    // to make the grouping part of the comparison.
    static std::vector<std::string> Titles(const gui::Menu& menu) {
        std::vector<std::string> titles;
        for (int i = 1; i <= menu.ItemCount(); ++i) {
            titles.push_back(menu.Item(i)->separator ? "-" : menu.Item(i)->title);
        }
        return titles;
    }

    std::shared_ptr<Receiving> receiving;
    EventHandlerRef hub;
};

TEST_F(MenuBarTest, TheWindowMenuHoldsTheApplicationsWindowCommandsAroundZoom) {
    InstallMenuBar();
    const auto& menus = gui::MenuBar::Instance().Menus();
    ASSERT_FALSE(menus.empty());
    // The Window menu is the last one in the bar.
    EXPECT_EQ(Titles(*menus.back()),
              (std::vector<std::string>{"Minimize", "Toggle Floater", "Toggle Queue Window", "-",
                                        "View Server Activity", "Reveal Log File", "-", "Zoom",
                                        "View Log", "-", "Cycle Through Windows", "-",
                                        "Bring All to Front"}));
    gui::MenuBar& bar = gui::MenuBar::Instance();
    EXPECT_EQ(bar.FindCommand(FourCC("ShFl"))->key, QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(bar.FindCommand(FourCC("NQWi"))->key, QKeySequence(Qt::CTRL | Qt::Key_1));
    EXPECT_EQ(bar.FindCommand(FourCC("pref"))->key, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(bar.FindCommand(FourCC("Remo"))->key, QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    // With numbering from 1, the item at ItemCount() is the last of its menu.
    EXPECT_EQ(bar.FindMenu(135)->Item(bar.FindMenu(135)->ItemCount())->command, FourCC("Swit"));
}

TEST_F(MenuBarTest, OnlyMyUploadsChangesTheMenuBar) {
    InstallMenuBar();
    EXPECT_EQ(InstalledMenuBarMode(), kNormalMenuBarMode);
    // A marker: rebuilding the menus would bring the original title back, so finding "kept" later
    // shows that the same menus are still there.
    gui::MenuBar::Instance().FindCommand(FourCC("Star"))->title = "kept";
    // History uses the same mode as My Downloads, so installing again must change nothing.
    gCurrentContainer = kHistoryContainer;
    InstallMenuBar();
    EXPECT_EQ(gui::MenuBar::Instance().FindCommand(FourCC("Star"))->title, "kept");
    gCurrentContainer = kMyUploadsContainer;
    InstallMenuBar();
    EXPECT_EQ(InstalledMenuBarMode(), kUploadsMenuBarMode);
    // My Uploads has a bar of its own: "Star" gives way to "StaU", while a window command such as
    // "NQWi" is in both.
    EXPECT_EQ(gui::MenuBar::Instance().FindCommand(FourCC("Star")), nullptr);
    EXPECT_NE(gui::MenuBar::Instance().FindCommand(FourCC("StaU")), nullptr);
    EXPECT_NE(gui::MenuBar::Instance().FindCommand(FourCC("NQWi")), nullptr);
}

// Each command's action carries its code as data, so it can be found whatever its title is at the
// moment. Returns null if no action has it.
QAction* MenuBarAction(FourCharCode command) {
    for (QAction* action : gui::MenuBar::Instance().Widget()->findChildren<QAction*>()) {
        if (action->data().toUInt() == command) {
            return action;
        }
    }
    return nullptr;
}

// The title the item shows when its menu opens.
std::string ShownTitle(FourCharCode command) {
    QAction* action = MenuBarAction(command);
    for (QMenu* menu : gui::MenuBar::Instance().Widget()->findChildren<QMenu*>()) {
        if (menu->actions().contains(action)) {
            // The titles are brought up to date on this signal, so emitting it does what opening
            // the menu would, without a popup on screen.
            emit menu->aboutToShow();
        }
    }
    // Looked up a second time, so that an action replaced during the update is not read.
    action = MenuBarAction(command);
    return action ? action->text().toStdString() : "";
}

// Commands the queue window carries out each have an item in both menu bars.
TEST_F(MenuBarTest, TheQueueWindowsOwnCommandsHaveTheirItems) {
    const std::pair<FourCharCode, const char*> items[] = {
        {FourCC("MtbS"), "Hide Toolbar"},
        {FourCC("F!Re"), "Rename Favourite"},
        {FourCC("R!Re"), "Refresh Remote Computers"},
        {FourCC("R!Rn"), "Refresh Bonjour Computers"},
        {FourCC("D!Re"), "Disconnect Remote Computers"},
        {FourCC("D!Rn"), "Disconnect Bonjour Computers"},
    };
    // These two containers stand for the two modes, so each pass checks a different menu bar.
    for (const std::uint32_t container : {kMyDownloadsContainer, kMyUploadsContainer}) {
        gCurrentContainer = container;
        InstallMenuBar();
        for (const auto& [command, title] : items) {
            const gui::MenuItem* item = gui::MenuBar::Instance().FindCommand(command);
            ASSERT_NE(item, nullptr) << title << " in " << container;
            EXPECT_EQ(item->title, title);
        }
    }
    // The loop ended with My Uploads, so it is the uploads bar that is checked here.
    ASSERT_NE(gui::MenuBar::Instance().FindCommand(FourCC("UQTg")), nullptr);
    EXPECT_EQ(gui::MenuBar::Instance().FindCommand(FourCC("UQTg"))->title, "Toggle Upload Queue");
}

// With the window that shows the menu bar hidden, its command keys still work from another
// window (the floater).
TEST_F(MenuBarTest, CommandKeysWorkWhileTheMenuBarsWindowIsHidden) {
    InstallMenuBar();
    // Shown once and then hidden, so that the menu bar has a window but not a visible one.
    ShowApplicationWindow();
    HideApplicationWindow();
    QWidget other;
    other.show();
    gSettings.showHistory = true;
    // Gives the command a key for this test, which the event below then presses.
    gui::MenuBar::Instance().FindCommand(FourCC("HiHI"))->key = QKeySequence(Qt::CTRL | Qt::Key_H);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_H, Qt::ControlModifier);
    // The event goes to a widget that has no menu bar, so the key works only if it is looked for
    // outside the window that got it.
    QApplication::sendEvent(&other, &press);
    EXPECT_FALSE(gSettings.showHistory);
    // An accepted event is not passed on, so the key does not also act on the widget.
    EXPECT_TRUE(press.isAccepted());
}

TEST_F(MenuBarTest, AMenuBarCommandReachesTheApplicationsHandler) {
    InstallMenuBar();
    ShowApplicationWindow();
    gui::MenuBar::Instance().FindCommand(FourCC("HiHI"));
    for (QAction* action : gui::MenuBar::Instance().Widget()->findChildren<QAction*>()) {
        if (action->data().toUInt() == FourCC("HiHI")) {
            action->trigger();
        }
    }
    // The setting starts out true, so false means that the command went all the way to the
    // handler.
    EXPECT_FALSE(gSettings.showHistory);
}

TEST_F(MenuBarTest, AHideItemHidesItsSectionThenShowsItAgain) {
    InstallMenuBar();
    ShowApplicationWindow();
    // The pointer to a member names the setting, so one loop can go through all three sections.
    struct Case {
        FourCharCode command;
        bool PreferenceSettings::*flag;
        const char* hide;
        const char* show;
    };
    for (const Case& item :
         {Case{FourCC("HiHI"), &PreferenceSettings::showHistory, "Hide History", "Show History"},
          Case{FourCC("HiFi"), &PreferenceSettings::showFilters, "Hide Filters", "Show Filters"},
          Case{FourCC("HiRe"), &PreferenceSettings::showRemote, "Hide Remote Computers",
               "Show Remote Computers"}}) {
        // The titles depend on this start: from true, the first trigger hides and the second
        // shows.
        ASSERT_TRUE(gSettings.*item.flag);
        EXPECT_EQ(ShownTitle(item.command), item.hide);
        MenuBarAction(item.command)->trigger();
        EXPECT_FALSE(gSettings.*item.flag);
        EXPECT_EQ(ShownTitle(item.command), item.show);
        MenuBarAction(item.command)->trigger();
        EXPECT_TRUE(gSettings.*item.flag);
        EXPECT_EQ(ShownTitle(item.command), item.hide);
    }
}

TEST_F(MenuBarTest, TheMenusAsTheyLookOnScreen) {
    InstallMenuBar();
    ShowApplicationWindow();
    const auto menus = gui::MenuBar::Instance().Widget()->actions();
    for (const int index : {0, 3, static_cast<int>(menus.size()) - 1}) {
        QMenu* menu = menus[index]->menu();
        // Brings titles and check marks up to date as opening would. The menu is never shown, so
        // it also has to be given its size before it is grabbed.
        emit menu->aboutToShow();
        menu->adjustSize();
        const std::string name = "menu_" + std::to_string(index);
        EXPECT_TRUE(test::MatchesReference(test::Grab(menu), Reference(name))) << name;
    }
}

TEST_F(MenuBarTest, TheTrayMenuIsTheDockMenuAndItsStepsSetTheLimit) {
    InstallMenuBar();
    InstallTrayMenu();
    // Half of the total, so the step for 50 percent should be the checked one.
    gSettings.bandwidth = {true, 51200, 102400};
    QMenu* tray = gui::DockTile::Instance().TrayMenu();
    ASSERT_NE(tray, nullptr);
    emit tray->aboutToShow();
    tray->adjustSize();
    EXPECT_TRUE(test::MatchesReference(test::Grab(tray), Reference("tray_menu")));

    QMenu* steps = nullptr;
    for (QAction* action : tray->actions()) {
        // Keeps the last action that has a submenu, which is the one with the steps.
        steps = action->menu() ? action->menu() : steps;
    }
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->actions().size(), 20);
    // Twenty steps of 5 percent each: index 9 is the tenth, 50 percent, and 51200 is half of
    // 102400. Index 3 is 20 percent, which makes the limit 20480.
    EXPECT_TRUE(steps->actions()[9]->isChecked());
    steps->actions()[3]->trigger();
    EXPECT_EQ(gSettings.bandwidth.limit, 20480);
}

TEST_F(MenuBarTest, QuittingWhileFilesArriveAsksFirstAndFollowsTheCount) {
    // Set before the command, because the count decides whether quitting asks at all.
    receiving->count = 2;
    gui::SendCommand(FourCC("quit"), MainEventTarget());
    ASSERT_TRUE(IsQuitWarningOpen());
    QWidget* warning = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Only a visible window counts; the loop keeps the last match.
        warning = top->objectName() == "QuitWarning" && top->isVisible() ? top : warning;
    }
    ASSERT_NE(warning, nullptr);
    gui::Window* window = gui::Window::Of(warning);
    EXPECT_NE(gui::GetControlText(window->GetControl(1)).find("(2)"), std::string::npos);
    EXPECT_TRUE(test::MatchesReference(test::Grab(warning), Reference("quit_warning")));

    receiving->count = 1;
    // The warning reads the count again when this notice is posted; changing the number alone
    // would not alter its text.
    GetNotificationCenter().Post(kRunningUploadServersChanged);
    EXPECT_NE(gui::GetControlText(window->GetControl(1)).find("(1)"), std::string::npos);

    // Quit again only brings it to the front; "Don't Quit" closes it and its observer goes.
    gui::SendCommand(FourCC("quit"), MainEventTarget());
    gui::SendCommand(gui::kHICommandCancel, window->Target());
    test::ProcessEvents();
    EXPECT_FALSE(IsQuitWarningOpen());
    // Posted with the warning closed: an observer left behind would now act on a window that is
    // gone.
    GetNotificationCenter().Post(kRunningUploadServersChanged);

    // Quit anyway with the check box on: no more warnings.
    gui::SendCommand(FourCC("quit"), MainEventTarget());
    // This is a new warning, so both pointers from the first one have to be replaced.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        warning = top->objectName() == "QuitWarning" && top->isVisible() ? top : warning;
    }
    window = gui::Window::Of(warning);
    gui::SetControlValue(window->GetControl(2), 1);
    gui::SendCommand(gui::kHICommandOK, window->Target());
    // The value registered at start-up turns the warning on, so false comes from the check box.
    EXPECT_FALSE(GetDefaultsBool("warn on quit if receiving file"));
}

// When the last file has arrived, the quit goes on by itself, without an answer.
TEST_F(MenuBarTest, TheQuitWarningQuitsByItselfOnceNothingIsArriving) {
    receiving->count = 1;
    gui::SendCommand(FourCC("quit"), MainEventTarget());
    ASSERT_TRUE(IsQuitWarningOpen());
    // Shortened before the notice is posted, because the wait starts when the count is found to be
    // 0.
    SetQuitWarningDelay(std::chrono::milliseconds(1));
    receiving->count = 0;
    GetNotificationCenter().Post(kRunningUploadServersChanged);
    // Only a safety net: the loop ends by the warning's own quit long before it.
    bool safetyNet = false;
    auto limit = RunLoop::Main().AddTimer(std::chrono::seconds(20), std::chrono::milliseconds(0),
                                          [&safetyNet](RunLoopTimer&) {
                                              safetyNet = true;
                                              QuitApplicationEventLoop();
                                          });
    // Returns when something quits the loop, either the warning or the timer above; the flag tells
    // which.
    RunApplicationEventLoop();
    // The timer refers to a local variable, so it must not fire after this test has ended.
    limit->Invalidate();
    EXPECT_FALSE(safetyNet);
    // The delay is shared by the whole program, so it is set back for the tests that follow.
    SetQuitWarningDelay(std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace zl
