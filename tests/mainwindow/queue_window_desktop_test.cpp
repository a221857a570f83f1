// The queue window with its menu bar on an X server with a window manager, driven with the mouse
// and the keys as a user drives it: the clicks and keys go where the window system sends them
// (the widget under the pointer, the open menu, the focus).
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <string>

#include "core/application.h"
#include "core/command_ids.h"
#include "core/host_tables.h"
#include "mainwindow/sidebar.h"
#include "platform/gui/menu_bar.h"
#include "platform/prefs/preferences.h"
#include "queue/column_layout.h"
#include "queue/container_view.h"
#include "queue/folders.h"
#include "queue/shared_queue_view.h"
#include "sharing/favourites.h"
#include "tests/mainwindow/queue_window_fixture.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

class QueueWindowDesktopTest : public QueueWindowMenusTest {
  protected:
    void TearDown() override {
        gFavourites.With([](FavouriteTable& table) { table.clear(); });
        QueueWindowMenusTest::TearDown();
    }

    void ClickRow(gui::ItemID row) {
        const QRect cell = window_->List().CellRect(row, window_->List().ColumnAt(1));
        ASSERT_FALSE(cell.isEmpty());
        QTest::mouseClick(window_->List().View()->viewport(), Qt::LeftButton, {}, cell.center());
        Settle();
    }

    void ClickSidebarRow(std::uint32_t identifier) {
        SourceListView* view = sidebar_->View();
        const auto& rows = *sidebar_->Rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i]->IsSeparator() && rows[i]->Identifier() == identifier) {
                const ListRect rect = view->List().RowRect(static_cast<int>(i));
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                                  QPoint(static_cast<int>(rect.x + rect.width / 2),
                                         static_cast<int>(rect.y + rect.height / 2)));
                Settle();
                return;
            }
        }
        ADD_FAILURE() << "no sidebar row " << identifier;
    }

    void ShowMyServersWith(const std::string& favourite) {
        AddFavourite(favourite, "studio:2550", "bob", "", false);
        RemoveShownContainer(kMyDownloadsContainer);
        gCurrentContainer = kMyServersContainer;
        ShowContainer(kMyServersContainer);
        const auto row = gFavourites.With(
            [&](const FavouriteTable& table) { return RowOf(table.at(favourite)); });
        if (!window_->List().HasItem(row)) {
            window_->MainListPiece()->AddMainListRows(0, {row});
        }
    }
};

// A selection the user made, with what its Remove key then does.
struct EscapeCase {
    const char* name;
    // Makes the rows before the window is built.
    std::function<void(QueueWindowDesktopTest&)> before;
    // Selects with the mouse once the window is on screen.
    std::function<void(QueueWindowDesktopTest&)> select;
    const char* removeTitle;
    std::function<bool(QueueWindowDesktopTest&)> removed;
};

void PrintTo(const EscapeCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

class EscapeFromMenuTest : public QueueWindowDesktopTest,
                           public ::testing::WithParamInterface<EscapeCase> {
  public:
    using QueueWindowDesktopTest::ClickRow;
    using QueueWindowDesktopTest::ClickSidebarRow;
    using QueueWindowDesktopTest::Download;
    using QueueWindowDesktopTest::ShowMyServersWith;
    using QueueWindowMenusTest::Settle;
    DownloadQueueElement* chosen = nullptr;
    std::vector<std::string>& Done() { return queue_->done; }
    Sidebar& SidebarOwner() { return *sidebar_; }
};

// A menu closed with Escape leaves the menu bar holding the keyboard focus; the commands still
// follow the list or the sidebar the user worked in: Edit's Remove is enabled and its key
// removes.
TEST_P(EscapeFromMenuTest, TheCommandsStillFollowTheViewTheUserWorkedIn) {
    const EscapeCase& scenario = GetParam();
    gSettings.confirmRemovals = false;
    scenario.before(*this);
    BuildWithMenuBar();
    scenario.select(*this);

    QMenu* file = OpenMenu("File");
    ASSERT_NE(file, nullptr);
    Press(Qt::Key_Escape);
    ASSERT_FALSE(file->isVisible());
    QMenu* edit = OpenMenu("Edit");
    ASSERT_NE(edit, nullptr);
    QAction* remove = ItemOf(*edit, kRemoveCommand);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text().toStdString(), scenario.removeTitle);
    EXPECT_TRUE(remove->isEnabled());
    Press(Qt::Key_Escape);
    ASSERT_FALSE(edit->isVisible());

    Press(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(scenario.removed(*this));
}

// A download of the status, beside another, selected with a click; its Remove asks the queue.
EscapeCase SelectedDownload(const char* name, ElementStatus status) {
    return EscapeCase{name,
                      [status](QueueWindowDesktopTest& t) {
                          auto& test = static_cast<EscapeFromMenuTest&>(t);
                          test.Download("other.iso", ElementStatus::kFinished, 1, 1);
                          test.chosen = &test.Download("chosen.iso", status, 4, 1);
                      },
                      [](QueueWindowDesktopTest& t) {
                          auto& test = static_cast<EscapeFromMenuTest&>(t);
                          test.ClickRow(RowOf(*test.chosen));
                      },
                      "Remove Download",
                      [](QueueWindowDesktopTest& t) {
                          return static_cast<EscapeFromMenuTest&>(t).Done() ==
                                 std::vector<std::string>{"remove"};
                      }};
}

INSTANTIATE_TEST_SUITE_P(
    Selections, EscapeFromMenuTest,
    ::testing::Values(
        SelectedDownload("AFinishedDownload", ElementStatus::kFinished),
        SelectedDownload("ACancelledDownload", ElementStatus::kCancelled),
        EscapeCase{"AUserFolder",
                   [](QueueWindowDesktopTest& t) {
                       auto& test = static_cast<EscapeFromMenuTest&>(t);
                       CreateFolder(0x100000, "Work");
                       AddItemToFolder(test.Download("kept.iso", ElementStatus::kFinished, 1, 1),
                                       0x100000);
                   },
                   [](QueueWindowDesktopTest& t) {
                       auto& test = static_cast<EscapeFromMenuTest&>(t);
                       test.ClickSidebarRow(0x100000);
                   },
                   "Remove Folder",
                   [](QueueWindowDesktopTest&) { return FindFolder(0x100000) == nullptr; }},
        EscapeCase{"AFavourite", [](QueueWindowDesktopTest&) {},
                   [](QueueWindowDesktopTest& t) {
                       auto& test = static_cast<EscapeFromMenuTest&>(t);
                       test.ShowMyServersWith("Studio");
                       test.Settle();
                       test.ClickRow(gFavourites.With(
                           [](const FavouriteTable& table) { return RowOf(table.at("Studio")); }));
                   },
                   "Remove Download",
                   [](QueueWindowDesktopTest&) {
                       return gFavourites.With(
                           [](const FavouriteTable& table) { return table.empty(); });
                   }}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// Edit → Rename Favourite opens an editor on the favourite's name; what the user types there
// renames it, and the new name is what the next start reads.
TEST_F(QueueWindowDesktopTest, RenameFavouriteEditsTheNameInPlaceAndKeepsIt) {
    BuildWithMenuBar();
    ShowMyServersWith("Studio");
    Settle();
    const gui::ItemID row =
        gFavourites.With([](const FavouriteTable& table) { return RowOf(table.at("Studio")); });
    ClickRow(row);

    QMenu* edit = OpenMenu("Edit");
    ASSERT_NE(edit, nullptr);
    QAction* rename = ItemOf(*edit, kRenameFavouriteCommand);
    ASSERT_NE(rename, nullptr);
    ASSERT_TRUE(rename->isEnabled());
    QTest::mouseClick(edit, Qt::LeftButton, {}, edit->actionGeometry(rename).center());
    Settle();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text().toStdString(), "Studio");
    editor->selectAll();
    QTest::keyClicks(editor, "Home Server");
    Press(Qt::Key_Return);

    EXPECT_EQ(QApplication::focusWidget(), window_->List().View());
    EXPECT_TRUE(gFavourites.With([](const FavouriteTable& t) {
        return t.contains("Home Server") && !t.contains("Studio");
    }));
    EXPECT_EQ(window_->List().View()->model()->data(window_->List().View()->model()->index(
                  0, window_->List().ColumnPosition(kServerNameColumn))),
              "Home Server");

    // The next start reads the preference file afresh.
    gFavourites.With([](FavouriteTable& table) { table.clear(); });
    PreferenceDomain restarted(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
    LoadFavourites(restarted.Copy("Favourites"));
    EXPECT_TRUE(gFavourites.With([](const FavouriteTable& t) {
        return t.contains("Home Server") && !t.contains("Studio");
    }));
}

// What the window system shows of `rect` (in `widget`'s coordinates) now: the screen's pixels,
// not a fresh drawing, so a row that was never redrawn still shows what it showed.
QImage OnScreen(const QWidget* widget, const QRect& rect) {
    const QPoint at = widget->mapToGlobal(rect.topLeft());
    return widget->screen()->grabWindow(0, at.x(), at.y(), rect.width(), rect.height()).toImage();
}

// The queue answers which containers the list shows, as the application's does.
class ShownContainersQueue : public RecordingQueueCommands {
  public:
    bool IsContainerShown(std::uint32_t container) const override {
        return zl::IsContainerShown(container);
    }
};

class MyServersDesktopTest : public QueueWindowDesktopTest {
  protected:
    void AddPieces(ServiceSet& services) override {
        services.Install(std::make_shared<ShownContainersQueue>());
    }
};

// With My Servers shown, the footer counts a favourite as soon as it is added.
TEST_F(MyServersDesktopTest, AFavouriteAddedUnderMyServersIsCountedAtOnce) {
    BuildWithMenuBar();
    RemoveShownContainer(kMyDownloadsContainer);
    gCurrentContainer = kMyServersContainer;
    ShowContainer(kMyServersContainer);
    Settle();
    EXPECT_EQ(gui::GetControlText(Control(28)), "0 items");

    AddFavourite("Studio", "studio:2550", "bob", "", false);
    Settle();
    EXPECT_EQ(window_->List().Items().size(), 1u);
    EXPECT_EQ(gui::GetControlText(Control(28)), "1 item");
}

// A peer's request finds a finished download's file under a new name, then finds it gone: the
// row on screen follows at once, with the file's name and then without its reveal button.
TEST_F(QueueWindowDesktopTest, ARowFollowsWhatAPeersRequestFoundOfItsFile) {
    const std::filesystem::path folder = test::SandboxRoot() / "shared";
    test::WriteWholeFile(folder / "film.mov", "film");
    DownloadQueueElement& film = Download("film.mov", ElementStatus::kFinished, 4, 4);
    film.completeURL = folder / "film.mov";
    film.completeFile = FileRef::Create(folder / "film.mov");
    BuildWithMenuBar();
    Settle();
    QWidget* viewport = window_->List().View()->viewport();
    const gui::ItemID row = RowOf(film);
    const QRect name = window_->List().CellRect(row, kNameColumn);
    const QRect buttons = window_->List().CellRect(row, kCellButtonsColumn);
    ASSERT_FALSE(name.isEmpty() || buttons.isEmpty());
    const QImage nameBefore = OnScreen(viewport, name);
    const QImage buttonsBefore = OnScreen(viewport, buttons);

    std::filesystem::rename(folder / "film.mov", folder / "film (final).mov");
    QueueViewFindingFilesAgain({film.uid});
    Settle();
    EXPECT_EQ(window_->List().View()->indexAt(name.center()).data().toString().toStdString(),
              "film (final).mov");
    EXPECT_NE(OnScreen(viewport, name), nameBefore);
    EXPECT_EQ(OnScreen(viewport, buttons), buttonsBefore);  // still revealed and sent

    std::filesystem::remove(folder / "film (final).mov");
    QueueViewFindingFilesAgain({film.uid});
    Settle();
    EXPECT_EQ(film.completeFile, std::nullopt);
    EXPECT_NE(OnScreen(viewport, buttons), buttonsBefore);
}

// After a menu closed with Escape the selected row's Status cell has the colour of the rest of
// the row, whichever highlight the row shows.
TEST_F(QueueWindowDesktopTest, TheStatusCellOfTheSelectedRowFollowsTheRowsHighlight) {
    Download("other.iso", ElementStatus::kFinished, 1, 1);
    const gui::ItemID row = RowOf(Download("chosen.iso", ElementStatus::kFinished, 4, 4));
    BuildWithMenuBar();
    ClickRow(row);
    const auto colours = [&] {
        QWidget* viewport = window_->List().View()->viewport();
        const QRect size = window_->List().CellRect(row, kSizeColumn);
        const QRect status = window_->List().CellRect(row, kStatusColumn);
        // A corner of each cell, where no text is drawn.
        const QPoint corner(2, 1);
        return std::pair{
            OnScreen(viewport, size).pixelColor(size.width() - corner.x(), corner.y()),
            OnScreen(viewport, status).pixelColor(status.width() - corner.x(), corner.y())};
    };
    const auto [sizeClicked, statusClicked] = colours();
    EXPECT_EQ(statusClicked, sizeClicked);

    QMenu* file = OpenMenu("File");
    ASSERT_NE(file, nullptr);
    Press(Qt::Key_Escape);
    ASSERT_FALSE(file->isVisible());
    const auto [size, status] = colours();
    EXPECT_EQ(status.name().toStdString(), size.name().toStdString());
}

}  // namespace
}  // namespace zl
