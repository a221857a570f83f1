// The queue window: its rules as tables, the window built from stored settings with the sidebar
// and the main list of the real queue tables, its commands and its main list's commands, and a
// screenshot of a queue of downloads in several states.
#include "mainwindow/queue_window.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/command_ids.h"
#include "core/host_tables.h"
#include "mainwindow/main_list_item_data.h"
#include "mainwindow/main_toolbar.h"
#include "mainwindow/menu_bar.h"
#include "mainwindow/queue_window_commands.h"
#include "mainwindow/queue_window_rules.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/sidebar_commands.h"
#include "mainwindow/splitter_control.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_events.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/list_model.h"
#include "platform/gui/menu.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/resources.h"
#include "platform/prefs/user_defaults.h"
#include "platform/runtime/main_thread.h"
#include "queue/column_layout.h"
#include "queue/container_view.h"
#include "queue/download_events.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/queue_operations.h"
#include "sharing/favourites.h"
#include "sharing/received_files.h"
#include "sharing/transfer_uuid.h"
#include "tests/mainwindow/queue_window_fixture.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/files.h"
#include "tests/support/null_services.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// The first of the three lefts is the main list's left, but at least 122; the second lies 34 and
// the third 86 to the right of it. A list at 123 gives 123, 157 and 209, while lists at 20 and at
// 122 give the same 122, 156 and 208. The values 122 and 123 test both sides of the bound.
TEST(QueueWindowRules, TheBottomBarFollowsTheMainListWithItsLowerBounds) {
    const struct {
        int mainListLeft;
        CoupledControlLefts lefts;
    } cases[] = {
        {20, {122, 156, 208}},  {100, {122, 156, 208}}, {122, {122, 156, 208}},
        {123, {123, 157, 209}}, {200, {200, 234, 286}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoupledLeftsForMainListLeft(c.mainListLeft), c.lefts) << c.mainListLeft;
    }
}

// The step is the clamped pointer minus the previous position, and it is then limited so that the
// main list does not pass 20. In the third case the pointer -7 counts as 0 and the raw step is
// -100; the list stands at 110 and may move only 90, so the result is -90. The previous position
// still becomes 0, because it records the clamped pointer and not the distance moved.
TEST(QueueWindowRules, ADragStepIsClampedToTheWindowAndKeepsTheMainListAt20) {
    const struct {
        int previous, pointer, mainListLeft, width;
        int delta, previousAfter;
    } cases[] = {
        {200, 250, 210, 900, 50, 250},   // a plain step
        {200, 800, 210, 900, 400, 600},  // beyond width - 300 counts as width - 300
        {100, -7, 110, 900, -90, 0},     // below 1 counts as 0
        {100, 0, 30, 900, -10, 0},       // the main list stops at 20, the pointer moves on
        {100, 100, 210, 900, 0, 100},
    };
    for (const auto& c : cases) {
        // The function takes the previous position by reference and rewrites it, so each case
        // works on its own copy and both the returned step and the stored position are checked.
        int previous = c.previous;
        EXPECT_EQ(SplitterDragStep(previous, c.pointer, c.mainListLeft, c.width), c.delta)
            << c.pointer;
        EXPECT_EQ(previous, c.previousAfter) << c.pointer;
    }
}

// The expected widths fit 350 plus the splitter position with a lower bound of 450: 200 gives 550,
// while 99 and 100 both give 450. The height stays 180. The window test with its splitter at 150
// relies on the same sum for its minimum of 500.
TEST(QueueWindowRules, MinimumSizeFollowsTheSplitter) {
    EXPECT_EQ(MinimumQueueWindowSize(99), QSize(450, 180));
    EXPECT_EQ(MinimumQueueWindowSize(100), QSize(450, 180));
    EXPECT_EQ(MinimumQueueWindowSize(200), QSize(550, 180));
}

TEST(QueueWindowRules, TheWindowOpensOnMyDownloadsForAHostOrAMissingFolder) {
    // Answers which containers have a record: those below 0x400 and the one user folder 0x100005.
    // The stored 0x100006 is therefore a folder that no longer exists and falls back to My
    // Downloads, while its neighbour 0x100005 is kept.
    const auto records = [](std::uint32_t id) { return id < 0x400 || id == 0x100005; };
    const struct {
        std::uint32_t stored, shown;
    } cases[] = {
        {kMyDownloadsContainer, kMyDownloadsContainer},
        {kHistoryContainer, kHistoryContainer},
        {0x400, kMyDownloadsContainer},
        {0x500, kMyDownloadsContainer},
        {0x1000, kMyDownloadsContainer},
        {0x100005, 0x100005},
        {0x100006, kMyDownloadsContainer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContainerShownAtStart(c.stored, records), c.shown) << std::hex << c.stored;
    }
}

TEST(QueueWindowRules, ClearingPicksTheFirstShownKindAndItsQuestion) {
    using S = std::set<std::uint32_t>;
    // Each row pairs a set of shown containers with what clearing does and the name of the window
    // that asks. My Downloads shown together with a folder still clears items. History, favourites
    // and uploads ask through the window without the trash choice; items and received files ask
    // through "confirmAll".
    const struct {
        S shown;
        ClearAction action;
        std::string_view window;
    } cases[] = {
        {{kMyDownloadsContainer}, ClearAction::kItems, "confirmAll"},
        {{kMyDownloadsContainer, 0x100000}, ClearAction::kItems, "confirmAll"},
        {{kHistoryContainer}, ClearAction::kHistory, "confirmAllNoTrash"},
        {{kMyServersContainer}, ClearAction::kFavourites, "confirmAllNoTrash"},
        {{kMyUploadsContainer}, ClearAction::kUploads, "confirmAllNoTrash"},
        {{kReceivedFilesContainer}, ClearAction::kReceivedFiles, "confirmAll"},
        {{kMyFiltersContainer}, ClearAction::kItems, "confirmAll"},
    };
    for (const auto& c : cases) {
        // The first container of the set labels a failure, so each case needs at least one
        // container: reading begin() of an empty set is undefined.
        EXPECT_EQ(ClearActionFor(c.shown), c.action) << *c.shown.begin();
        EXPECT_EQ(ClearConfirmationWindow(c.shown), c.window) << *c.shown.begin();
    }
}

// The identifier and name rules need the queue's tables but no window, so these tests use the
// queue fixture directly.
class FolderUIDs : public test::QueueTest {};

TEST_F(FolderUIDs, ANewFolderTakesTheNextFreeIdentifierAndWraps) {
    // Takes 0x100000 to 0x100002, which leaves 0x100003 as the first free identifier both for the
    // first search and for the one that wraps.
    for (std::uint32_t uid = 0x100000; uid < 0x100003; ++uid) {
        CreateFolder(uid, "taken");
    }
    // The counter is passed in and moved past the identifier handed out. The second call gives
    // 0x100004 although no folder was created with 0x100003: the counter alone keeps two calls in
    // a row from returning the same value.
    std::uint32_t next = 0x100000;
    EXPECT_EQ(TakeNewFolderUID(next), 0x100003u);
    EXPECT_EQ(next, 0x100004u);
    EXPECT_EQ(TakeNewFolderUID(next), 0x100004u);

    // 0x3FFFFE is the last identifier that can be handed out. One step further the search starts
    // over, passes the three taken folders and returns 0x100003, which is still free because the
    // calls above only reserved numbers and created nothing.
    next = 0x3FFFFE;
    EXPECT_EQ(TakeNewFolderUID(next), 0x3FFFFEu);
    next = 0x3FFFFF;  // past the last: the search starts again at the first
    EXPECT_EQ(TakeNewFolderUID(next), 0x100003u);
    EXPECT_EQ(next, 0x100004u);
}

// The wanted name is kept when it is free, as "Lab" is. Otherwise a number is appended, counting
// up until a name is unused: "Office" and "Office 1" exist, so the result is "Office 2". The
// favourites table is global, hence the clearing before and after.
TEST_F(FolderUIDs, AFavouriteTakesTheFirstFreeNumberedName) {
    gFavourites.Lock()->clear();
    AddFavourite("Office", "10.0.0.2:2550", "Guest", "", false);
    AddFavourite("Office 1", "10.0.0.3:2550", "Guest", "", false);
    EXPECT_EQ(UnusedFavouriteName("Office"), "Office 2");
    EXPECT_EQ(UnusedFavouriteName("Lab"), "Lab");
    gFavourites.Lock()->clear();
}

// With the splitter at 150 the main list starts 10 further right, at 160, and the sidebar ends at
// 156. The bottom bar follows the list: 160, then 160 + 34 = 194 and 160 + 86 = 246. The minimum
// width is 350 + 150 = 500. Settings, folders and downloads are put in place before Build(),
// because the window is made from them.
TEST_F(QueueWindowTest, StoredSettingsGiveItsGeometryRowsAndContainer) {
    gSettings.mainWindow = {40, 60, 700, 480};
    gSettings.splitterXpos = 150;
    gSettings.showFilters = false;
    gCurrentContainer = 0x500;  // a host is never connected at start
    CreateFolder(0x100001, "A plain folder");
    // The plain folder has both the lower identifier and the name that sorts first, so only the
    // shared flag can explain why 0x100002 is listed ahead of it. The 0 in the expected rows is
    // the separator before the folders.
    CreateFolder(0x100002, "B shared");
    FindFolder(0x100002)->flags |= kFolderSharedFlag;
    Download("one.iso", ElementStatus::kQueued, 100, 0);
    Build();

    QWidget* widget = window_->Window()->Widget();
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->geometry(), QRect(40, 60, 700, 480));
    EXPECT_EQ(window_->SplitterLeft(), 150);
    EXPECT_EQ(window_->List().View()->x(), 160);
    EXPECT_EQ(sidebar_->View()->geometry().topLeft(), QPoint(3, 3));
    EXPECT_EQ(sidebar_->View()->geometry().right(), 156);
    EXPECT_EQ(Control(34)->x(), 160);
    EXPECT_EQ(Control(35)->x(), 194);
    EXPECT_EQ(Control(28)->x(), 246);
    EXPECT_EQ(widget->minimumWidth(), 500);

    // Filters hidden; the shared folder before the plain one.
    EXPECT_EQ(SidebarRows(),
              (std::vector<std::uint32_t>{kMyDownloadsContainer, kMyUploadsContainer,
                                          kReceivedFilesContainer, kMyServersContainer,
                                          kHistoryContainer, 0, 0x100002, 0x100001}));
    // The fallback is written back to the global as well, so code that reads gCurrentContainer
    // later agrees with the container the window shows.
    EXPECT_EQ(gCurrentContainer, kMyDownloadsContainer);
    EXPECT_TRUE(IsContainerShown(kMyDownloadsContainer));
    EXPECT_EQ(window_->List().Items().size(), 1u);
    EXPECT_EQ(window_->List().ColumnPosition(kPriorityColumn), 1);
    EXPECT_GE(window_->List().ColumnPosition(kCellButtonsColumn), 0);
    EXPECT_EQ(gui::GetControlText(Control(28)), "1 item");
    // The counter stands at the first identifier although two folders already exist. That is
    // enough, since TakeNewFolderUID passes over identifiers in use.
    EXPECT_EQ(gNextFolderUID, kFirstUserFolder);
}

// Font size 1 means that the lists keep the font Qt gives them; the comparison font therefore
// comes from a fresh QTreeView. The rows end with History, with no 0 row after it, because the
// separator appears only together with folders.
TEST_F(QueueWindowTest, WithoutFoldersThereIsNoSeparatorAndFontSize1KeepsTheDefaults) {
    gSettings.fontSize = 1;
    const QFont standard = QTreeView().font();
    Build();
    EXPECT_EQ(SidebarRows(),
              (std::vector<std::uint32_t>{kMyDownloadsContainer, kMyUploadsContainer,
                                          kReceivedFilesContainer, kMyServersContainer,
                                          kMyFiltersContainer, kHistoryContainer}));
    EXPECT_EQ(window_->List().View()->font(), standard);
    EXPECT_TRUE(sidebar_->View()->List().UsesViewsFont());
}

// Applies the fonts to a window that is already open, first size 2 and then 1 again. Going back
// has to restore the standard font exactly and let the sidebar use its view's font again, so the
// change must not leave a remnant of the smaller size.
TEST_F(QueueWindowTest, ACommittedFontSizeAndAlphaReachTheOpenWindow) {
    gSettings.fontSize = 1;
    const QFont standard = QTreeView().font();
    Build();
    QTreeView* list = window_->List().View();

    window_->ApplyListFonts(2);
    // QFontInfo reports the size of the font really used. QFont::pixelSize() would return -1 for a
    // font set in points, which makes it useless for this comparison.
    EXPECT_LT(QFontInfo(list->font()).pixelSize(), QFontInfo(standard).pixelSize());
    EXPECT_FALSE(sidebar_->View()->List().UsesViewsFont());
    window_->ApplyListFonts(1);
    EXPECT_EQ(list->font(), standard);
    EXPECT_TRUE(sidebar_->View()->List().UsesViewsFont());

    window_->SetQueueWindowAlpha(0.6);
    EXPECT_DOUBLE_EQ(window_->Window()->Widget()->windowOpacity(), 0.6);
}

// Without a tray (as here) a closed window waits in the task bar, where the user finds it.
TEST_F(QueueWindowTest, HiddenAtStartAndTheCloseBoxOnlyPutsItAway) {
    // The expectations about the minimized state below hold only without a tray icon, so the test
    // stops here if one exists.
    ASSERT_FALSE(gui::DockTile::Instance().HasTrayIcon());
    gSettings.hideOnStartup = true;
    Build();
    gui::Window* window = window_->Window();
    EXPECT_FALSE(window->IsVisible());
    // A window hidden at start is still fully built: its list already sits in the content widget,
    // and showing the window later only has to make it visible.
    EXPECT_EQ(window_->List().View()->parentWidget(),
              window->Widget()->findChild<QWidget*>("content"));

    window_->ToggleQueueWindow();
    EXPECT_TRUE(window_->IsQueueWindowVisible());
    // QWidget::close() sends the close event that the title bar's box would send, so the window's
    // own handling decides what happens. The window ends up minimized and keeps its object, which
    // the later toggle and reopen depend on.
    window->Widget()->close();
    test::ProcessEvents();
    EXPECT_FALSE(window_->IsQueueWindowVisible());
    EXPECT_TRUE(window->Widget()->isMinimized());
    ASSERT_NE(window_->Window(), nullptr);  // still there
    window_->ToggleQueueWindow();
    EXPECT_TRUE(window_->IsQueueWindowVisible());
    EXPECT_EQ(Command(FourCC("clos")), noErr);
    EXPECT_FALSE(window_->IsQueueWindowVisible());
    // The command "clos" has put the window away again. Reopening must also end the minimized
    // state, since a window can count as shown and yet sit in the task bar.
    window_->ReopenQueueWindow();
    EXPECT_TRUE(window_->IsQueueWindowVisible());
    EXPECT_FALSE(window->Widget()->isMinimized());
}

// The default splitter stands at 190, so a drag of -60 puts it at 130, the list at 140 and the
// sidebar's right edge at 136. The far drag stops the list at 20, while the bottom bar stops
// earlier, at its own bounds 122, 156 and 208. The minimum width afterwards is the lower bound of
// 450.
TEST_F(QueueWindowTest, DraggingTheSplitterMovesTheListsAndStopsAt20) {
    Build();
    auto* splitter = static_cast<SplitterControl*>(Control(FourCC("QWSp")));
    ASSERT_NE(splitter, nullptr);
    // Mouse positions are in the splitter's own coordinates. The grip point is taken before the
    // drag and stays valid for the first move, because the splitter has not moved yet.
    const QPoint grip = splitter->rect().center();
    QTest::mousePress(splitter, Qt::LeftButton, {}, grip);
    QTest::mouseMove(splitter, grip + QPoint(-60, 0));
    EXPECT_EQ(window_->SplitterLeft(), 130);
    EXPECT_EQ(window_->List().View()->x(), 140);
    EXPECT_EQ(Control(34)->x(), 140);
    EXPECT_EQ(sidebar_->View()->geometry().right(), 136);
    // The splitter has moved with the first step, so the old local point no longer marks the same
    // place. The target is given in the parent's coordinates, far left of the window, and mapped
    // back from where the splitter is now.
    QTest::mouseMove(splitter, splitter->mapFromParent(QPoint(-400, grip.y())));
    EXPECT_EQ(window_->List().View()->x(), 20);
    EXPECT_EQ(Control(34)->x(), 122);
    EXPECT_EQ(Control(35)->x(), 156);
    EXPECT_EQ(Control(28)->x(), 208);
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, splitter->rect().center());
    EXPECT_EQ(window_->Window()->Widget()->minimumWidth(), 450);
}

// At 30 the source list is too narrow to show a new name. The command widens it by 150, which
// takes the splitter to 180 and the sidebar to its earlier width plus 150. It then creates
// "Untitled" as the last row, opens its rename field and advances the identifier counter by one.
TEST_F(QueueWindowTest, ANewFolderReopensACollapsedSourceListAndStartsItsRename) {
    gSettings.splitterXpos = 30;
    Build();
    // Measured before the command so that the check is on the growth of 150 and does not depend on
    // the sidebar's margins.
    const int listWidth = sidebar_->View()->width();
    EXPECT_EQ(Command(FourCC("QWNF")), noErr);
    EXPECT_EQ(window_->SplitterLeft(), 180);
    EXPECT_EQ(sidebar_->View()->width(), listWidth + 150);
    ASSERT_NE(FindFolder(kFirstUserFolder), nullptr);
    EXPECT_EQ(FindFolder(kFirstUserFolder)->name, "Untitled");
    EXPECT_EQ(SidebarRows().back(), kFirstUserFolder);
    EXPECT_NE(sidebar_->View()->RenameField(), nullptr);
    EXPECT_EQ(gNextFolderUID, kFirstUserFolder + 1);
}

TEST_F(QueueWindowTest, PastedLinesBecomeDownloadsEachLineOne) {
    Build();
    // The two addresses are separated by a lone carriage return, which must count as a line end
    // just as a line feed would; otherwise the text would be taken as one address.
    QApplication::clipboard()->setText("http://127.0.0.1/a.zip\rhttp://127.0.0.1/b.zip");
    EXPECT_EQ(Command(FourCC("past")), noErr);
    EXPECT_EQ(gQueueOrder.size(), 2u);
    QApplication::clipboard()->setText("http://127.0.0.1/c.zip");
    // The same command sent through the list must give the same result as through the window: one
    // more download, three in all.
    EXPECT_EQ(ListCommand(FourCC("past")), noErr);
    EXPECT_EQ(gQueueOrder.size(), 3u);
    QApplication::clipboard()->clear();
    EXPECT_EQ(Command(FourCC("past")), noErr);  // handled without text too
    EXPECT_EQ(gQueueOrder.size(), 3u);
    EXPECT_EQ(window_->List().Items().size(), 3u);
}

// The two answers are whether to go ahead and whether to trash the files too. In the first case
// both are true, yet the file survives: no question is asked, so the trash choice does not count.
// In the second case the user declines, and the trash choice has no effect either. Only the last
// case, asked and with both true, removes the file from disk.
TEST_F(QueueWindowTest, ClearingMyDownloadsAsksWhenTheSettingSaysAndTrashesOnlyWhenChosen) {
    const fs::path folder = fs::temp_directory_path() / "finished";
    fs::create_directories(folder);
    // Makes a finished download that has a real file on disk and records where it is, so that
    // trashing can be checked by whether the file still exists.
    const auto finished = [&](const std::string& name) {
        DownloadQueueElement& element = Download(name, ElementStatus::kFinished, 5, 5);
        std::ofstream(folder / name) << "bytes";
        RecordFinishedFile(element, folder / name);
        return folder / name;
    };
    const struct {
        bool confirm;
        ConfirmingWindows::Confirmation answer;
        std::vector<std::string> asked;
        bool removed, trashed;
    } cases[] = {
        {false, {true, true}, {}, true, false},
        {true, {false, true}, {"confirmAll"}, false, false},
        {true, {true, false}, {"confirmAll"}, true, false},
        {true, {true, true}, {"confirmAll"}, true, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(round);
        gSettings.confirmRemovals = c.confirm;
        dialogs_->answer = c.answer;
        dialogs_->asked.clear();
        const fs::path file = finished("file" + std::to_string(round++) + ".bin");
        Download("queued.iso", ElementStatus::kQueued, 10, 0);
        // The first round builds the window, after its downloads exist. Later rounds reuse it and
        // get their new rows through ReloadMainList().
        if (!window_) {
            Build();
        }
        ReloadMainList();
        EXPECT_EQ(Command(FourCC("ClrC")), noErr);
        EXPECT_EQ(dialogs_->asked, c.asked);
        EXPECT_EQ(window_->List().Items().empty(), c.removed);
        EXPECT_EQ(fs::exists(file), !c.trashed);
        // Each round adds one finished and one queued download, so a declined question leaves "2
        // items" in the status text.
        EXPECT_EQ(gui::GetControlText(Control(28)), c.removed ? "0 items" : "2 items");
        // A declined round leaves its two rows behind. They are cleared here without a question,
        // so that the next round starts empty and its count is right; the setting is assigned anew
        // at the top of the loop.
        if (!c.removed) {
            gSettings.confirmRemovals = false;
            Command(FourCC("ClrC"));
        }
    }
}

// The queue's commands of the selection, as the window's table carries them out.
TEST_F(QueueCommandsTest, ReturnStartsTheSelectedDownloadsThroughTheApplication) {
    DownloadQueueElement& held = Download("held.iso", ElementStatus::kHeld, 1, 0);
    Build();
    window_->List().View()->setFocus();
    // Nothing selected: nothing to start or stop, and the keys do nothing.
    QTest::keyClick(window_->List().View(), Qt::Key_Return);
    EXPECT_EQ(Command(gui::kHICommandCancel), noErr);
    EXPECT_TRUE(queue_->done.empty());

    window_->List().SetSelectedItems({RowOf(held)});
    QTest::keyClick(window_->List().View(), Qt::Key_Return);
    QTest::keyClick(window_->List().View(), Qt::Key_Enter);
    EXPECT_EQ(Command(gui::kHICommandCancel), noErr);  // a held download does not stop
    SetElementStatus(held, ElementStatus::kDownloading);
    EXPECT_EQ(Command(gui::kHICommandCancel), noErr);
    EXPECT_EQ(queue_->done, (std::vector<std::string>{"start", "start", "stop"}));
}

TEST_F(QueueWindowTest, PrioritiesChangeOnlyTheSelectedDownloads) {
    DownloadQueueElement& first = Download("a.iso", ElementStatus::kQueued, 1, 0);
    DownloadQueueElement& second = Download("b.iso", ElementStatus::kQueued, 1, 0);
    DownloadQueueElement& third = Download("c.iso", ElementStatus::kQueued, 1, 0);
    Build();
    // The selection leaves out the middle row, so a command that worked on a range from first to
    // last would show up as a change to the second download.
    window_->List().SetSelectedItems({RowOf(first), RowOf(third)});
    // The digit in the command picks the priority: 0 is low, 1 is normal and 2 is high.
    EXPECT_EQ(ListCommand(FourCC("Ze*2")), noErr);
    EXPECT_EQ(first.priority, kPriorityHigh);
    EXPECT_EQ(second.priority, kPriorityNormal);
    EXPECT_EQ(third.priority, kPriorityHigh);
    EXPECT_EQ(ListCommand(FourCC("Ze*0")), noErr);
    EXPECT_EQ(first.priority, kPriorityLow);
    EXPECT_EQ(ListCommand(FourCC("Ze*1")), noErr);
    EXPECT_EQ(third.priority, kPriorityNormal);
    // Reaching the window, a list command found the list without the focus: it does nothing.
    EXPECT_EQ(Command(FourCC("Ze*2")), noErr);
    EXPECT_EQ(first.priority, kPriorityNormal);
}

// A leading dot makes an entry stand for a whole domain. With ".example.org" in the list, adding
// files.example.org changes nothing because it is already covered, and removing it changes nothing
// because no entry equals it. With both entries present, removal takes only the exact one. With an
// empty list the host itself is added.
TEST_F(QueueWindowTest, SensitiveServersKeepDomainEntriesAndRemoveOnlyExactOnes) {
    DownloadQueueElement& element = Add("http://files.example.org/a.iso");
    Build();
    window_->List().SetSelectedItems({RowOf(element)});
    // The lambda returns a copy of the list, so the comparison below works on its own data and not
    // on the shared list that With() gives access to.
    const auto servers = [] {
        return gSensitiveServers.With([](const auto& list) { return list; });
    };
    gSensitiveServers.With([](auto& list) { list = {".example.org"}; });
    // Written as a number because the last character is the single byte 0xBF; the command table's
    // expectations further down spell the same code with "\xBF".
    EXPECT_EQ(Command(0x535362BF), noErr);  // 'SSbø'
    EXPECT_EQ(servers(), std::vector<std::string>{".example.org"});
    EXPECT_EQ(Command(0x535352BF), noErr);  // 'SSRø'
    EXPECT_EQ(servers(), std::vector<std::string>{".example.org"});
    gSensitiveServers.With([](auto& list) { list = {"files.example.org", ".example.org"}; });
    EXPECT_EQ(Command(0x535352BF), noErr);
    EXPECT_EQ(servers(), std::vector<std::string>{".example.org"});
    gSensitiveServers.With([](auto& list) { list.clear(); });
    EXPECT_EQ(Command(0x535362BF), noErr);
    EXPECT_EQ(servers(), std::vector<std::string>{"files.example.org"});
    // The change is written to the preferences too: after the last addition the stored array holds
    // exactly the one host.
    const Value stored = Preferences().Copy("blackList");
    ASSERT_TRUE(stored.AsArray());
    EXPECT_EQ(stored.AsArray()->size(), 1u);
    gSensitiveServers.With([](auto& list) { list.clear(); });
}

// The connect dialogs the window opens, by their host.
class ConnectDialogs : public NullCocoaWindows {
  public:
    // Notes the host and opens nothing, so the test can compare the requests and their order.
    void ShowConnectDialogForHost(const std::string& host) override {
        connectDialogs.push_back(host);
    }
    std::vector<std::string> connectDialogs;
};

// Installs its own piece through AddPieces() and keeps a shared pointer to it, so the test can
// read what was recorded after the commands have run.
class ConnectToHostTest : public QueueWindowTest {
  protected:
    void AddPieces(ServiceSet& services) override { services.Install(cocoa_); }
    std::shared_ptr<ConnectDialogs> cocoa_ = std::make_shared<ConnectDialogs>();
};

// Three files are selected and the middle one has an empty sender. The command must pass over that
// one and go on to the third, giving two dialogs in the order of the selection.
TEST_F(ConnectToHostTest, AsksToConnectToEachSelectedFilesSender) {
    const fs::path folder = test::SandboxRoot() / "received";
    fs::create_directories(folder);
    std::vector<std::uintptr_t> rows;
    for (const char* host : {"10.0.0.7", "", "10.0.0.9"}) {
        const fs::path file = folder / (std::string("from-") + host + ".txt");
        test::WriteWholeFile(file, host);
        const std::string uid = TransferUUID::Make().ToString();
        CompleteReceivedFile(file, "alice", host, uid);
        rows.push_back(HoldReceivedFile(uid)->RowID());
    }
    Build();
    // Puts the rows straight into the list under the root, so the test does not have to switch the
    // window to the received files first.
    window_->MainListPiece()->AddMainListRows(0, rows);
    window_->List().SetSelectedItems({rows[0], rows[1], rows[2]});
    EXPECT_EQ(Command(FourCC("CoH%")), noErr);
    // The file without a sending host asks nothing.
    EXPECT_EQ(cocoa_->connectDialogs, (std::vector<std::string>{"10.0.0.7", "10.0.0.9"}));
    // The received files are kept outside the window and would otherwise still be there for the
    // next test.
    RemoveAllReceivedFiles(false);
}

// Changing the counter does not redraw anything by itself: the badge is updated by the notice, and
// the test lets pending events run before reading it. The second half checks that a count of 0
// clears the badge again.
TEST_F(QueueWindowTest, BadgesFollowTheActivityNotices) {
    Build();
    gActiveDownloadCount = 3;
    GetNotificationCenter().Post(kActiveDownloadsChangedNotification);
    test::ProcessEvents();
    EXPECT_EQ(sidebar_->View()->List().GetRowByIdentifier(kMyDownloadsContainer)->BadgeValue(), 3);
    gActiveDownloadCount = 0;
    GetNotificationCenter().Post(kActiveDownloadsChangedNotification);
    test::ProcessEvents();
    EXPECT_EQ(sidebar_->View()->List().GetRowByIdentifier(kMyDownloadsContainer)->BadgeValue(), 0);
}

TEST_F(QueueWindowTest, TheToolbarSwitchRetitlesItsItemAndFocusRetitlesRemove) {
    Build();
    auto& status = gui::CommandStatus::Instance();
    ASSERT_NE(window_->Toolbar(), nullptr);
    EXPECT_TRUE(window_->IsToolbarVisible());
    EXPECT_EQ(status.State(FourCC("MtbS")).title.value_or(""), "Hide Toolbar");
    EXPECT_EQ(Command(FourCC("MtbS")), noErr);
    EXPECT_FALSE(window_->IsToolbarVisible());
    EXPECT_EQ(status.State(FourCC("MtbS")).title.value_or(""), "Show Toolbar");

    // The sidebar gets the focus first so that the list then really gains it. Setting the focus on
    // a widget that already has it changes nothing, and the title would not be updated.
    sidebar_->View()->setFocus();
    window_->List().View()->setFocus();
    test::ProcessEvents();
    EXPECT_EQ(status.State(FourCC("Remo")).title.value_or(""), "Remove Download");
}

// The selected row's commands follow its download as it changes, with no selection change.
TEST_F(QueueWindowTest, TheToolbarAndMenusFollowTheSelectedDownloadAsItsStatusChanges) {
    DownloadQueueElement& element = Download("followed.iso", ElementStatus::kQueued, 0, 0);
    Build();
    // The stored toolbar may have been changed by an earlier window; the default set makes sure
    // the items asked for below are present.
    window_->Toolbar()->UseDefaultSet();
    window_->List().SetSelectedItems({RowOf(element)});
    test::ProcessEvents();
    // A missing item counts as not enabled, so a case that expects true also proves that the item
    // is in the toolbar.
    const auto toolbarItemEnabled = [&](const char* name) {
        const gui::ToolbarItem* item = window_->Toolbar()->ItemByIdentifier(
            std::string("com.quarnel.zephlow.mainToolbar.") + name);
        return item && item->IsEnabled();
    };
    struct Case {
        ElementStatus status;
        bool start, stop, hold;
    };
    // The download starts out queued, so the first case is already a change, and each later one
    // changes the status left by the case before. Start and stop exclude each other. Hold is
    // offered for a cancelled or queued download, but not for one that is already held, even
    // though that one can be started.
    for (const Case& c : {Case{ElementStatus::kStarting, false, true, false},
                          Case{ElementStatus::kDownloading, false, true, false},
                          Case{ElementStatus::kCancelled, true, false, true},
                          Case{ElementStatus::kHeld, true, false, false},
                          Case{ElementStatus::kQueued, true, false, true}}) {
        SCOPED_TRACE(RawStatus(c.status));
        SetElementStatus(element, c.status);
        test::ProcessEvents();
        auto& status = gui::CommandStatus::Instance();
        // The state is an optional, and an empty optional equals neither true nor false. The check
        // therefore also requires that a state was given for the command at all.
        EXPECT_EQ(status.State(FourCC("StaD")).enabled, c.start);
        EXPECT_EQ(status.State(FourCC("StoD")).enabled, c.stop);
        EXPECT_EQ(status.State(FourCC("HolD")).enabled, c.hold);
        EXPECT_EQ(toolbarItemEnabled("Download"), c.start);
        EXPECT_EQ(toolbarItemEnabled("StopItem"), c.stop);
        EXPECT_EQ(toolbarItemEnabled("HoldItem"), c.hold);
    }
}

// Commands that depend on the list's rows follow them with nothing selected.
TEST_F(QueueWindowTest, ClearInactiveFollowsTheRowsWithNothingSelected) {
    DownloadQueueElement& first = Download("first.iso", ElementStatus::kFinished, 5, 5);
    DownloadQueueElement& second = Download("second.iso", ElementStatus::kFinished, 5, 5);
    // The identifiers are copied out before the removal, so nothing has to be read from the two
    // elements afterwards.
    const std::vector<std::uint32_t> uids{first.uid, second.uid};
    Build();
    window_->List().SetSelectedItems({});
    test::ProcessEvents();
    auto& status = gui::CommandStatus::Instance();
    EXPECT_EQ(status.State(kClearInactiveCommand).enabled, true);

    // Removes the rows while the selection stays empty. The command's state can only follow here
    // because the change of the rows itself updates it.
    RemoveItemsFromContainers(uids, nullptr, true);
    test::ProcessEvents();
    EXPECT_TRUE(window_->List().Items(gui::kNoItem, true).empty());
    EXPECT_EQ(status.State(kClearInactiveCommand).enabled, false);
}

// A right-click on the toolbar offers the toolbar's own menu, in place of a list of bars.
TEST_F(QueueWindowTest, TheToolbarsMenuSetsItsLookCustomisesAndHidesIt) {
    Build();
    gui::Toolbar& toolbar = *window_->Toolbar();
    // With this policy Qt emits a signal for the right-click and does not pass it on to the main
    // window, whose standard answer is a list of its toolbars.
    EXPECT_EQ(toolbar.Widget()->contextMenuPolicy(), Qt::CustomContextMenu);
    // As shown: iconText() drops the shortcut marks that text() keeps.
    const auto titles = [](const QMenu& menu) {
        std::vector<std::string> out;
        for (const QAction* action : menu.actions()) {
            out.push_back(action->isSeparator() ? "-" : action->iconText().toStdString());
        }
        return out;
    };
    // Makes a new menu for each choice, since its titles depend on the toolbar's state at that
    // moment: the last entry changes from "Hide Toolbar" to "Show Toolbar". A title that is not
    // found is reported as a failure, so a renamed entry cannot pass unnoticed.
    const auto choose = [&](const std::string& title) {
        const auto menu = toolbar.MakeContextMenu();
        for (QAction* action : menu->actions()) {
            if (action->iconText().toStdString() == title) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << title;
    };
    EXPECT_EQ(
        titles(*toolbar.MakeContextMenu()),
        (std::vector<std::string>{"Icon & Text", "Icon Only", "Text Only", "-", "Use Small Size",
                                  "-", "Customize Toolbar…", "Hide Toolbar"}));
    choose("Text Only");
    EXPECT_EQ(toolbar.DisplayMode(), gui::ToolbarDisplayMode::kLabelOnly);
    // The search field is a view without a label to replace it, so showing only text hides it; the
    // return to icons and text must bring it back.
    EXPECT_FALSE(toolbar.ItemByIdentifier(MainToolbarIdentifier("searchItem"))->IsViewVisible());
    choose("Icon & Text");
    EXPECT_TRUE(toolbar.ItemByIdentifier(MainToolbarIdentifier("searchItem"))->IsViewVisible());
    // The size is stored between windows and may be either one here. Reading it first lets the
    // test check that the entry switches it, whichever way.
    const bool small = toolbar.DisplaySize() == gui::ToolbarDisplaySize::kSmall;
    choose("Use Small Size");
    EXPECT_EQ(toolbar.DisplaySize(),
              small ? gui::ToolbarDisplaySize::kNormal : gui::ToolbarDisplaySize::kSmall);
    choose("Hide Toolbar");
    EXPECT_FALSE(window_->IsToolbarVisible());
    EXPECT_EQ(titles(*toolbar.MakeContextMenu()).back(), "Show Toolbar");
    // What the default set leaves out can be added.
    EXPECT_TRUE(toolbar.InsertItem(MainToolbarIdentifier("bandwidthItem")));
    EXPECT_NE(toolbar.ItemByIdentifier(MainToolbarIdentifier("bandwidthItem")), nullptr);
    // The first start's toolbar again, for the windows built after this one.
    toolbar.UseDefaultSet();
    toolbar.SetDisplayMode(gui::ToolbarDisplayMode::kDefault);
    toolbar.SetDisplaySize(gui::ToolbarDisplaySize::kSmall);
}

// Five downloads as a user sees them in the window.
// Edit's Remove reads "Remove Folder" while the sidebar has the focus: enabled for a folder that
// holds a download, and its key removes it; disabled for My Downloads, and its key does nothing.
TEST_F(QueueWindowMenusTest, RemoveFolderIsShownEnabledExactlyWhenItsKeyRemoves) {
    CreateFolder(0x100000, "Work");
    AddItemToFolder(Download("kept.iso", ElementStatus::kFinished, 1, 1), 0x100000);
    BuildWithMenuBar();
    sidebar_->InsertSidebarFolderRow(0x100000);
    sidebar_->SelectSourceListRow(0x100000);
    // The title and the state of Remove depend on where the focus is. Without the focus in the
    // sidebar the item would speak of the list's selection and not of the folder.
    sidebar_->View()->setFocus();
    test::ProcessEvents();
    QAction* remove = ShownItem(kRemoveCommand);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text().toStdString(), "Remove Folder");
    EXPECT_TRUE(remove->isEnabled());
    // With a folder selected, Rename Favourite has no favourite to rename.
    EXPECT_FALSE(ShownItem(kRenameFavouriteCommand)->isEnabled());
    // The command counts as handled and returns noErr, but must not arm a rename. The return value
    // alone does not tell whether anything was done, so the flag is checked as well.
    EXPECT_EQ(gui::SendCommandToUserFocus(kRenameFavouriteCommand), noErr);
    EXPECT_FALSE(gFavouriteRenameArmed);

    // Without this the key would first ask for a confirmation, and the folder would still exist at
    // the check below.
    gSettings.confirmRemovals = false;
    QTest::keyClick(sidebar_->View(), Qt::Key_Backspace, Qt::ControlModifier);
    test::ProcessEvents();
    EXPECT_EQ(FindFolder(0x100000), nullptr);

    sidebar_->SelectSourceListRow(kMyDownloadsContainer);
    sidebar_->View()->setFocus();
    test::ProcessEvents();
    EXPECT_FALSE(ShownItem(kRemoveCommand)->isEnabled());
    // Sends the command directly, past the disabled menu item: the command itself has to refuse to
    // remove My Downloads.
    EXPECT_EQ(gui::SendCommandToUserFocus(kRemoveCommand), noErr);
    EXPECT_NE(FindFolder(kMyDownloadsContainer), nullptr);
}

// Remove from List of the Downloads and the Uploads menus: disabled with nothing selected, and
// then it does nothing; enabled for a stopped download, and then it removes.
TEST_F(QueueWindowMenusTest, RemoveFromListFollowsTheSelectionInBothMenuBars) {
    DownloadQueueElement& stopped = Download("stopped.iso", ElementStatus::kCancelled, 4, 1);
    BuildWithMenuBar();
    window_->List().View()->setFocus();
    test::ProcessEvents();
    EXPECT_FALSE(ShownItem(kToolbarRemoveCommand)->isEnabled());
    // As with the other commands, noErr means only that the command was handled; the empty list of
    // requests shows that nothing was removed.
    EXPECT_EQ(gui::SendCommandToUserFocus(kToolbarRemoveCommand), noErr);
    EXPECT_TRUE(queue_->done.empty());

    window_->List().SetSelectedItems({RowOf(stopped)});
    test::ProcessEvents();
    EXPECT_TRUE(ShownItem(kToolbarRemoveCommand)->isEnabled());
    EXPECT_EQ(gui::SendCommandToUserFocus(kToolbarRemoveCommand), noErr);
    EXPECT_EQ(queue_->done, std::vector<std::string>{"remove"});

    // The container decides which menu bar is installed, so it is set before InstallMenuBar(). The
    // item is looked up again afterwards, because the one found earlier belongs to the previous
    // bar.
    gCurrentContainer = kMyUploadsContainer;
    InstallMenuBar();
    window_->List().SetSelectedItems({});
    test::ProcessEvents();
    EXPECT_FALSE(ShownItem(kToolbarRemoveCommand)->isEnabled());
    EXPECT_EQ(gui::SendCommandToUserFocus(kToolbarRemoveCommand), noErr);
    // The list still holds only the one "remove" from the Downloads half, so the command sent with
    // nothing selected added nothing.
    EXPECT_EQ(queue_->done, std::vector<std::string>{"remove"});
}

// The list's contextual menu reads the same rows: an item whose command would do nothing is
// shown disabled.
TEST_F(QueueWindowTest, TheContextMenusItemsFollowTheCommandTable) {
    const fs::path file = test::SandboxRoot() / "received/unknown-sender.txt";
    fs::create_directories(file.parent_path());
    test::WriteWholeFile(file, "text");
    const std::string uid = TransferUUID::Make().ToString();
    // The sender's host is empty. The file is complete and can be removed, but there is no
    // computer to connect to, which is what separates the two menu items checked below.
    CompleteReceivedFile(file, "alice", "", uid);
    const auto row = HoldReceivedFile(uid)->RowID();
    Build();
    window_->MainListPiece()->AddMainListRows(0, {row});
    window_->List().SetSelectedItems({row});
    gui::Menu menu;
    // Fills the menu through the list's callback without opening it, so the test reads the items
    // exactly as a right-click would get them.
    window_->List().Callbacks().contextualMenu(row, menu);
    const gui::MenuItem* connect = menu.FindCommand(kConnectToHostCommand);
    ASSERT_NE(connect, nullptr);
    EXPECT_FALSE(connect->enabled);  // no sending computer to connect to
    const gui::MenuItem* remove = menu.FindCommand(kRemoveCommand);
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->enabled);
    RemoveAllReceivedFiles(false);

    DownloadQueueElement& stopped = Download("stopped.iso", ElementStatus::kCancelled, 4, 1);
    // Clears the received file's row before reloading, so the list then holds the rows of the
    // current container, among them the stopped download.
    PostMainListChange(MainListChange::AllRowsRemoved());
    ReloadMainList();
    window_->List().SetSelectedItems({RowOf(stopped)});
    gui::Menu downloads;
    window_->List().Callbacks().contextualMenu(RowOf(stopped), downloads);
    ASSERT_NE(downloads.FindCommand(kRevealCommand), nullptr);
    EXPECT_FALSE(downloads.FindCommand(kRevealCommand)->enabled);  // no finished file yet
    EXPECT_TRUE(downloads.FindCommand(kStartCommand)->enabled);
}

// The command table against a set of selections: each row's state as the toolbar, the closed
// menus and the keys see it, and as a menu asks for it before it opens, is the same, and is
// what the selection allows.
struct CommandScenario {
    // Becomes part of the test's name, so it must be unique among the scenarios and may contain
    // only letters, digits and underscores.
    const char* name;
    // A plain function pointer, so the lambdas given for it cannot capture anything: all they need
    // comes in through the three parameters.
    void (*arrange)(QueueWindowTest& test, QueueWindowService& window, Sidebar& sidebar);
    std::set<std::string> enabled;  // beyond those always enabled
};

// GoogleTest finds this function through the type's namespace and prints the name in its messages;
// without it the struct would appear as raw bytes.
void PrintTo(const CommandScenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// Joins the window's and the sidebar's tables. A command listed in both comes twice, which does no
// harm: the states are collected into a set.
std::vector<FourCharCode> EveryTableCommand() {
    std::vector<FourCharCode> commands;
    for (const QueueWindowCommand& row : QueueWindowCommands()) {
        commands.push_back(row.command);
    }
    for (const SidebarCommand& row : SidebarCommands()) {
        commands.push_back(row.command);
    }
    return commands;
}

// A command without any state counts as not enabled. The result is in the commands' text form, so
// a failed comparison names the codes that differ.
std::set<std::string> ShownEnabled(const std::vector<FourCharCode>& commands) {
    std::set<std::string> enabled;
    for (const FourCharCode command : commands) {
        if (gui::CommandStatus::Instance().State(command).enabled.value_or(false)) {
            enabled.insert(FourCCToString(command));
        }
    }
    return enabled;
}

// Adds the scenario parameter to the existing menu fixture. Download is made public here because
// the scenarios' functions are not members and reach it through a cast to this class.
class CommandTableTest : public QueueWindowMenusTest,
                         public ::testing::WithParamInterface<CommandScenario> {
  public:
    using QueueWindowTest::Download;

  protected:
    // The scenarios fill global tables that outlive the window: received files, filters and
    // favourites. They are emptied before the base class takes its part down, so no scenario sees
    // the rows of another.
    void TearDown() override {
        RemoveAllReceivedFiles(false);
        SetFilters({});
        gFavourites.With([](FavouriteTable& table) { table.clear(); });
        QueueWindowMenusTest::TearDown();
    }
    // The list has the focus by default, and a scenario may move it, as the folder scenario does.
    // The arranging comes after the build because it works on the finished window and sidebar, and
    // the events are run so that the states settle before they are read.
    void BuildAndArrange() {
        BuildWithMenuBar();
        window_->List().View()->setFocus();
        GetParam().arrange(*this, *window_, *sidebar_);
        test::ProcessEvents();
    }
    // Each row's state as the window gives it and as the focus chain answers a menu.
    void ExpectEachRowAsTheSelectionAllows() {
        const std::vector<FourCharCode> commands = EveryTableCommand();
        // The states are cleared before each of the two ways of asking. Otherwise the second check
        // could pass on what the first one left behind.
        gui::CommandStatus::Instance().Clear();
        UpdateQueueWindowCommandState(*window_);
        EXPECT_EQ(ShownEnabled(commands), Expected());
        gui::CommandStatus::Instance().Clear();
        gui::UpdateCommandStatus(commands);
        EXPECT_EQ(ShownEnabled(commands), Expected());
    }
    std::set<std::string> Expected() const {
        // These commands do not depend on the selection. A new command that is enabled in every
        // scenario has to be added here, or all scenarios fail.
        std::set<std::string> expected = {"clos", "MtbS", "QTog", "UQTg",
                                          "QWNF", "S!Fi", "Star", "StaU"};
        expected.insert(GetParam().enabled.begin(), GetParam().enabled.end());
        return expected;
    }
};

TEST_P(CommandTableTest, EachRowIsEnabledExactlyWhenItsSelectionAllowsIt) {
    BuildAndArrange();
    ExpectEachRowAsTheSelectionAllows();
}

// The menu bar's items that have a key, enabled or not, as a menu opening finds them.
std::map<std::string, bool> KeyStates() {
    gui::UpdateCommandStatus(gui::MenuBar::Instance().Commands());
    std::map<std::string, bool> keys;
    for (QAction* action : gui::MenuBar::Instance().Widget()->findChildren<QAction*>()) {
        // Entries without a shortcut have no key to compare, and those without data carry no
        // command; both are left out.
        if (!action->shortcut().isEmpty() && action->data().isValid()) {
            // Several items can share one key. A new map entry starts as false and the states are
            // combined with "or", so the key counts as working when at least one of its items is
            // enabled.
            keys[action->shortcut().toString().toStdString()] |= action->isEnabled();
        }
    }
    return keys;
}

// A menu closed with Escape leaves the keyboard focus with the menu bar: every row's state, and
// every key, stay what they were before it opened.
TEST_P(CommandTableTest, AMenuClosedWithEscapeChangesNoCommand) {
    BuildAndArrange();
    // Taken before the menu opens, as the state that must be found again after it has closed.
    const std::map<std::string, bool> keys = KeyStates();

    QMenu* file = OpenMenu("File");
    ASSERT_NE(file, nullptr);
    Press(Qt::Key_Escape);
    // The comparison means something only if Escape has really closed the menu, so the test stops
    // here otherwise.
    ASSERT_FALSE(file->isVisible());
    ExpectEachRowAsTheSelectionAllows();
    EXPECT_EQ(KeyStates(), keys);
}

void SelectDownload(QueueWindowTest& test, QueueWindowService& window, ElementStatus status) {
    // The cast is valid because only CommandTableTest runs these scenarios, so the object passed
    // in is one.
    auto& fixture = static_cast<CommandTableTest&>(test);
    // Keeps a second, finished and unselected row in the list whatever status the chosen download
    // has. Both downloads are created after the window, so the list is emptied and reloaded before
    // the selection is made.
    fixture.Download("other.iso", ElementStatus::kFinished, 1, 1);
    DownloadQueueElement& element = fixture.Download("chosen.iso", status, 4, 1);
    PostMainListChange(MainListChange::AllRowsRemoved());
    ReloadMainList();
    window.List().SetSelectedItems({RowOf(element)});
}

// What a shown list of downloads allows with any selection.
const std::set<std::string> kDownloadsShown = {"sall", "ClrC", "ClIn", "ClC*", "ClrQ", "MvTT"};

// Takes the base set by value, so kDownloadsShown itself stays unchanged for the next scenario.
std::set<std::string> With(std::set<std::string> base, std::initializer_list<const char*> more) {
    base.insert(more.begin(), more.end());
    return base;
}

// Each scenario lists only what its selection adds to the commands that Expected() supplies. The
// set is compared as a whole, so a command that is enabled by mistake fails the test just as a
// missing one does.
INSTANTIATE_TEST_SUITE_P(
    Selections, CommandTableTest,
    ::testing::Values(CommandScenario{"Nothing",
                                      [](QueueWindowTest& test, QueueWindowService& window,
                                         Sidebar&) {
                                          // Uses the same rows as the download scenarios and then
                                          // drops the selection, so the difference from them comes
                                          // from the selection alone.
                                          SelectDownload(test, window, ElementStatus::kFinished);
                                          window.List().SetSelectedItems({});
                                      },
                                      kDownloadsShown},
                      CommandScenario{
                          "ARunningDownload",
                          [](QueueWindowTest& test, QueueWindowService& window, Sidebar&) {
                              // Compared with the stopped download, stopping is allowed here,
                              // while starting, holding, editing and removing are missing from the
                              // expected set.
                              SelectDownload(test, window, ElementStatus::kDownloading);
                          },
                          With(kDownloadsShown, {"StoD", "not!", "copy", "CuRl", "Insp", "Vdet",
                                                 "Ze*0", "Ze*1", "Ze*2", "SSR\xBF", "SSb\xBF"})},
                      CommandScenario{
                          "AStoppedDownload",
                          [](QueueWindowTest& test, QueueWindowService& window, Sidebar&) {
                              SelectDownload(test, window, ElementStatus::kCancelled);
                          },
                          With(kDownloadsShown, {"StaD", "ok  ", "HolD", "QDow", "Edit", "TRem",
                                                 "Remo", "copy", "CuRl", "Insp", "Vdet", "Ze*0",
                                                 "Ze*1", "Ze*2", "SSR\xBF", "SSb\xBF"})},
                      CommandScenario{
                          "AFolderWithItems",
                          [](QueueWindowTest& test, QueueWindowService&, Sidebar& sidebar) {
                              auto& fixture = static_cast<CommandTableTest&>(test);
                              CreateFolder(0x100000, "Work");
                              AddItemToFolder(
                                  fixture.Download("kept.iso", ElementStatus::kFinished, 1, 1),
                                  0x100000);
                              sidebar.InsertSidebarFolderRow(0x100000);
                              sidebar.SelectSourceListRow(0x100000);
                              // Moves the focus from the list to the sidebar, so that the commands
                              // are answered for the selected folder and not for the list.
                              sidebar.View()->setFocus();
                          },
                          {"sall", "ClrC", "ClIn", "ClC*", "ClrQ", "RenF", "Remo", "RmFl", "ClrE",
                           "RFFl", "ShrS", "Shar"}},
                      CommandScenario{"AFilter",
                                      [](QueueWindowTest&, QueueWindowService& window, Sidebar&) {
                                          SetFilters({DownloadFilter{.name = "Pictures",
                                                                     .extensions = {"jpg"}}});
                                          // My Downloads is taken out of the shown containers
                                          // before the other one is added. Left in, it would be
                                          // shown along with the filters, and the commands would
                                          // answer for a mixture of both.
                                          RemoveShownContainer(kMyDownloadsContainer);
                                          gCurrentContainer = kMyFiltersContainer;
                                          ShowContainer(kMyFiltersContainer);
                                          window.List().SetSelectedItems({RowOf(*gFilters[0])});
                                      },
                                      {"sall", "ClIn", "ClC*", "ClAf"}},
                      CommandScenario{"AFavourite",
                                      [](QueueWindowTest&, QueueWindowService& window, Sidebar&) {
                                          AddFavourite(std::string("Studio"), "studio:2550", "bob",
                                                       "", false);
                                          RemoveShownContainer(kMyDownloadsContainer);
                                          gCurrentContainer = kMyServersContainer;
                                          ShowContainer(kMyServersContainer);
                                          // The row is worked out while the table is accessible,
                                          // and only the resulting identifier is carried out of
                                          // With().
                                          const auto row =
                                              gFavourites.With([](const FavouriteTable& table) {
                                                  return RowOf(table.at("Studio"));
                                              });
                                          window.MainListPiece()->AddMainListRows(0, {row});
                                          window.List().SetSelectedItems({row});
                                      },
                                      {"sall", "ClrC", "ClIn", "ClC*", "Remo", "CFa!", "F!Re",
                                       "EFa!"}},
                      CommandScenario{"AReceivedFile",
                                      [](QueueWindowTest&, QueueWindowService& window, Sidebar&) {
                                          const fs::path file =
                                              test::SandboxRoot() / "received/from.txt";
                                          fs::create_directories(file.parent_path());
                                          test::WriteWholeFile(file, "text");
                                          const std::string uid = TransferUUID::Make().ToString();
                                          // Unlike the file in the context menu test this one has
                                          // a sending host, which is why "CoH%" is in the expected
                                          // set.
                                          CompleteReceivedFile(file, "alice", "10.0.0.7", uid);
                                          const auto row = HoldReceivedFile(uid)->RowID();
                                          RemoveShownContainer(kMyDownloadsContainer);
                                          gCurrentContainer = kReceivedFilesContainer;
                                          ShowContainer(kReceivedFilesContainer);
                                          window.MainListPiece()->AddMainListRows(0, {row});
                                          window.List().SetSelectedItems({row});
                                      },
                                      {"sall", "ClrC", "ClIn", "ClC*", "MvTT", "RFin", "Vdet",
                                       "TRem", "Remo", "CoH%"}}),
    [](const ::testing::TestParamInfo<CommandScenario>& info) { return info.param.name; });

// A queued row shows its place in the queue: every row whose place changes is redrawn when the
// queue moves, not only the row that moved.
TEST_F(QueueWindowTest, QueuedRowsAreRedrawnWhenTheirPlaceChanges) {
    // The queue starts as a, b, c, d, e with places counted from 1. The steps below build on one
    // another: each expected set depends on the order the step before has left.
    std::vector<DownloadQueueElement*> queued;
    for (const char* name : {"a.iso", "b.iso", "c.iso", "d.iso", "e.iso"}) {
        queued.push_back(&Download(name, ElementStatus::kQueued, 1, 0));
    }
    Build();
    auto* model = static_cast<gui::ListModel*>(window_->List().View()->model());
    std::set<gui::ItemID> redrawn;
    // One signal can cover a range of rows, with both ends included. Each row is stored by its
    // item identifier, because row numbers would no longer match after a move or a removal.
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& top, const QModelIndex& bottom) {
                         for (int row = top.row(); row <= bottom.row(); ++row) {
                             redrawn.insert(model->ItemOf(top.siblingAtRow(row)));
                         }
                     });
    const auto rows = [](std::initializer_list<DownloadQueueElement*> elements) {
        std::set<gui::ItemID> ids;
        for (const DownloadQueueElement* element : elements) {
            ids.insert(RowOf(*element));
        }
        return ids;
    };
    DownloadQueueElement& a = *queued[0];
    DownloadQueueElement& b = *queued[1];
    DownloadQueueElement& c = *queued[2];
    DownloadQueueElement& d = *queued[3];
    DownloadQueueElement& e = *queued[4];

    // The first starts: the others move up one place.
    RemoveFromQueueOrder(a);
    SetElementStatus(a, ElementStatus::kStarting);
    test::ProcessEvents();
    EXPECT_EQ(b.queuePosition, 1);
    const std::set<gui::ItemID> behind = rows({&b, &c, &d, &e});
    // Only inclusion is checked, because the row of the download that started may be redrawn too
    // for its new status. The sets keep their elements sorted, as std::includes requires.
    EXPECT_TRUE(std::includes(redrawn.begin(), redrawn.end(), behind.begin(), behind.end()));

    // Moving the last one up two places moves only the two it passes.
    redrawn.clear();
    std::vector<DownloadQueueElement*> moved{&e};
    // The order b, c, d, e becomes b, e, c, d. The moved row now has place 2, c has 3 and d has 4,
    // while b keeps 1 and must not be redrawn.
    MoveItemsInQueue(moved, -2);
    test::ProcessEvents();
    EXPECT_EQ(e.queuePosition, 2);
    EXPECT_EQ(redrawn, rows({&c, &d, &e}));

    // Removing the first queued one moves up every one behind it.
    redrawn.clear();
    // Taking b out of b, e, c, d gives e, c, d with the places 1, 2 and 3, so all three remaining
    // rows change.
    RemoveItemsFromContainer({b.uid}, kMyDownloadsContainer, true);
    test::ProcessEvents();
    EXPECT_EQ(e.queuePosition, 1);
    EXPECT_EQ(redrawn, rows({&c, &d, &e}));

    // A row whose place stays is not redrawn: nothing else moved when the last one was held.
    redrawn.clear();
    // d is the last of e, c, d, so e keeps place 1 and c keeps place 2, and no redraw is expected.
    RemoveFromQueueOrder(d);
    test::ProcessEvents();
    EXPECT_TRUE(redrawn.empty());
}

TEST_F(QueueWindowTest, AQueueOfFiveDownloadsInSeveralStates) {
    // A fixed geometry, since the picture is compared with a stored one of the same size.
    gSettings.mainWindow = {20, 20, 760, 420};
    Download("debian-12-amd64-netinst.iso", ElementStatus::kQueued, 660000000, 0);
    // The size of 5,800,000,000 bytes does not fit in 32 bits, so the row also shows that large
    // sizes are displayed properly. 2.4 of 5.8 billion bytes is a little over 41 percent.
    DownloadQueueElement& running = Download("ubuntu-24.04-desktop-amd64.iso",
                                             ElementStatus::kDownloading, 5800000000, 2400000000);
    running.priority = kPriorityHigh;
    Download("photos-2024.zip", ElementStatus::kFinished, 73400320, 73400320).duration = 64;
    Download("server-backup.tar.gz", ElementStatus::kFailed, 8192, 1024).priority = kPriorityLow;
    Download("podcast-episode-12.mp3", ElementStatus::kHeld, 0, 0);
    // Set by hand to match the one download with the status downloading, and before the build, so
    // that the sidebar is made with this count.
    gActiveDownloadCount = 1;
    CreateFolder(0x100000, "Linux images");
    Build();
    window_->List().SetSelectedItems({RowOf(running)});
    test::ProcessEvents();
    const QImage image = test::Grab(window_->Window()->Widget());
    // The picture is saved before it is compared, in a folder under the working directory, so it
    // can be looked at when the comparison fails. The reference comes from the source tree.
    std::filesystem::create_directories("screenshots");
    image.save("screenshots/queue_window.png");
    EXPECT_TRUE(test::MatchesReference(
        image, fs::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference/queue_window.png"));
}

}  // namespace
}  // namespace zl
