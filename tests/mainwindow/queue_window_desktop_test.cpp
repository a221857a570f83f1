// The queue window with its menu bar on an X server with a window manager, driven with the mouse
// and the keys as a user drives it: the clicks and keys go where the window system sends them
// (the widget under the pointer, the open menu, the focus).
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <string>

#include "core/application.h"
#include "core/command_ids.h"
#include "core/host_tables.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/window_services.h"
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

    // Edit → Rename Favourite chosen with the mouse; the editor it opens.
    static QLineEdit* RenameWithTheMenu() {
        QMenu* edit = OpenMenu("Edit");
        QAction* rename = edit ? ItemOf(*edit, kRenameFavouriteCommand) : nullptr;
        if (!rename || !rename->isEnabled()) {
            ADD_FAILURE() << "no enabled Rename Favourite";
            return nullptr;
        }
        QTest::mouseClick(edit, Qt::LeftButton, {}, edit->actionGeometry(rename).center());
        Settle();
        return qobject_cast<QLineEdit*>(QApplication::focusWidget());
    }

    static gui::ItemID FavouriteRow(const std::string& name) {
        return gFavourites.With([&](const FavouriteTable& table) { return RowOf(table.at(name)); });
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
    bool inSidebar;  // the selection is the sidebar's, else the main list's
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
                      },
                      false};
}

// A user folder selected in the sidebar with a click; its Remove removes the folder.
EscapeCase SelectedUserFolder() {
    return EscapeCase{"AUserFolder",
                      [](QueueWindowDesktopTest& t) {
                          auto& test = static_cast<EscapeFromMenuTest&>(t);
                          CreateFolder(0x100000, "Work");
                          AddItemToFolder(test.Download("kept.iso", ElementStatus::kFinished, 1, 1),
                                          0x100000);
                      },
                      [](QueueWindowDesktopTest& t) {
                          static_cast<EscapeFromMenuTest&>(t).ClickSidebarRow(0x100000);
                      },
                      "Remove Folder",
                      [](QueueWindowDesktopTest&) { return FindFolder(0x100000) == nullptr; },
                      true};
}

INSTANTIATE_TEST_SUITE_P(
    Selections, EscapeFromMenuTest,
    ::testing::Values(SelectedDownload("AFinishedDownload", ElementStatus::kFinished),
                      SelectedDownload("ACancelledDownload", ElementStatus::kCancelled),
                      SelectedUserFolder(),
                      EscapeCase{"AFavourite", [](QueueWindowDesktopTest&) {},
                                 [](QueueWindowDesktopTest& t) {
                                     auto& test = static_cast<EscapeFromMenuTest&>(t);
                                     test.ShowMyServersWith("Studio");
                                     test.Settle();
                                     test.ClickRow(
                                         gFavourites.With([](const FavouriteTable& table) {
                                             return RowOf(table.at("Studio"));
                                         }));
                                 },
                                 "Remove Download",
                                 [](QueueWindowDesktopTest&) {
                                     return gFavourites.With(
                                         [](const FavouriteTable& table) { return table.empty(); });
                                 },
                                 false}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// Presses the key in the next modal window once it is in front, as the user answers it.
void AnswerNextModalWith(Qt::Key key) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, key, ticks = 0]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if ((modal && modal->isActiveWindow()) || ++ticks > 500) {
            poll->stop();
            poll->deleteLater();
            if (modal) {
                QTest::keyClick(static_cast<QWidget*>(nullptr), key);
            }
        }
    });
    poll->start(20);
}

class DialogAfterMenuTest : public EscapeFromMenuTest {
  protected:
    QWidget* WorkedIn() {
        return GetParam().inSidebar ? static_cast<QWidget*>(SidebarOwner().View())
                                    : window_->List().View();
    }
    std::uintptr_t Selection() {
        if (GetParam().inSidebar) {
            return gCurrentContainer;
        }
        const auto rows = window_->List().SelectedItems();
        return rows.size() == 1 ? rows.front() : 0;
    }
};

// After a menu closed with Escape, a dialog that comes and goes (a Remove answered with Cancel)
// leaves the keyboard in the list or the sidebar the user worked in: the arrow keys move the
// selection and the Remove key removes, without a click first.
TEST_P(DialogAfterMenuTest, TheKeysStillReachTheViewTheUserWorkedIn) {
    const EscapeCase& scenario = GetParam();
    gSettings.confirmRemovals = true;
    dialogs_->shown = true;
    queue_->confirm = [] {
        return !gSettings.confirmRemovals ||
               Service<QueueDialogs>().RunConfirmation("confirm").confirmed;
    };
    scenario.before(*this);
    BuildWithMenuBar();
    scenario.select(*this);
    const std::uintptr_t selected = Selection();
    ASSERT_NE(selected, 0u);

    QMenu* view = OpenMenu("View");
    ASSERT_NE(view, nullptr);
    Press(Qt::Key_Escape);
    ASSERT_FALSE(view->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), WorkedIn());

    AnswerNextModalWith(Qt::Key_Escape);
    Press(Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_EQ(dialogs_->asked.size(), 1u);
    EXPECT_FALSE(scenario.removed(*this));
    QWidget* main = window_->Window()->Widget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->isActiveWindow(); }));
    Settle();
    EXPECT_EQ(QApplication::focusWidget(), WorkedIn());

    // The chosen download is the list's first row, the folder the sidebar's last.
    const bool last = scenario.inSidebar;
    Press(last ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_NE(Selection(), selected);
    Press(last ? Qt::Key_Down : Qt::Key_Up);
    EXPECT_EQ(Selection(), selected);
    gSettings.confirmRemovals = false;
    Press(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(scenario.removed(*this));
}

INSTANTIATE_TEST_SUITE_P(Selections, DialogAfterMenuTest,
                         ::testing::Values(SelectedDownload("ADownload", ElementStatus::kFinished),
                                           SelectedUserFolder()),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) {
                             return info.param.name;
                         });

// Edit → Rename Favourite opens an editor on the favourite's name; what the user types there
// renames it, and the new name is what the next start reads.
TEST_F(QueueWindowDesktopTest, RenameFavouriteEditsTheNameInPlaceAndKeepsIt) {
    BuildWithMenuBar();
    ShowMyServersWith("Studio");
    Settle();
    const gui::ItemID row = FavouriteRow("Studio");
    ClickRow(row);

    QLineEdit* editor = RenameWithTheMenu();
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

// The real alerts, as the user sees them.
class ShownAlerts : public Alerts {
  public:
    void ShowStandardAlert(std::string_view text) override { real_.ShowStandardAlert(text); }
    void RunModalAlert(std::string_view text) override { real_.RunModalAlert(text); }
    void RunModalAlertOfType(AlertType type, std::string_view text) override {
        real_.RunModalAlertOfType(type, text);
    }

  private:
    MainWindowServices real_;
};

class RenameFavouriteDesktopTest : public QueueWindowDesktopTest {
  protected:
    void AddPieces(ServiceSet& services) override {
        QueueWindowDesktopTest::AddPieces(services);
        services.Install(std::make_shared<ShownAlerts>());
    }
    // Answers every alert that comes to the front with Return, noting its text and icon.
    void AnswerAlerts() {
        QObject::connect(&answerer_, &QTimer::timeout, &answerer_, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isActiveWindow()) {
                alerts.emplace_back(box->text().toStdString(), box->icon());
                QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
            }
        });
        answerer_.start(20);
    }
    static Value StoredFavourites() {
        PreferenceDomain stored(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
        return stored.Copy("Favourites");
    }

    std::vector<std::pair<std::string, QMessageBox::Icon>> alerts;

  private:
    QTimer answerer_;
};

// A rename left as it was, by Return or by a click elsewhere, is no change: no alert, nothing
// written. A name another favourite has is refused with a note, and the keyboard goes back to
// the list.
TEST_F(RenameFavouriteDesktopTest, ARenameLeftAsItWasIsNoChange) {
    AddFavourite("Office", "office:2550", "ann", "", false);
    BuildWithMenuBar();
    ShowMyServersWith("Studio");
    if (!window_->List().HasItem(FavouriteRow("Office"))) {
        window_->MainListPiece()->AddMainListRows(0, {FavouriteRow("Office")});
    }
    Settle();
    AnswerAlerts();
    const Value stored = StoredFavourites();
    ClickRow(FavouriteRow("Studio"));

    ASSERT_NE(RenameWithTheMenu(), nullptr);
    Press(Qt::Key_Return);
    ASSERT_NE(RenameWithTheMenu(), nullptr);
    ClickRow(FavouriteRow("Office"));
    EXPECT_EQ(alerts.size(), 0u);
    EXPECT_EQ(StoredFavourites(), stored);

    ClickRow(FavouriteRow("Studio"));
    QLineEdit* editor = RenameWithTheMenu();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Office");
    Press(Qt::Key_Return);
    QWidget* main = window_->Window()->Widget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->isActiveWindow(); }));
    Settle();
    EXPECT_EQ(alerts,
              (std::vector<std::pair<std::string, QMessageBox::Icon>>{
                  {"There is already a favourite with that name.", QMessageBox::Information}}));
    EXPECT_EQ(QApplication::focusWidget(), window_->List().View());
    EXPECT_TRUE(gFavourites.With([](const FavouriteTable& t) {
        return t.contains("Studio") && t.contains("Office") && t.size() == 2;
    }));
    EXPECT_EQ(StoredFavourites(), stored);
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
