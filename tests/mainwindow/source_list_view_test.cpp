// The source list's widget offscreen: clicks, keys, drag highlight, rename, the context menu's
// commands, and a populated sidebar as a user sees it.
#include "mainwindow/source_list_view.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "mainwindow/sidebar_rows.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/commands.h"
#include "platform/gui/menu.h"
#include "platform/gui/painter.h"
#include "platform/gui/window.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl {
namespace {

// Writes each callback into heard in the order it arrives, so a test can compare the whole
// exchange with one vector. That catches calls that are missing, doubled or out of order, where
// separate flags would not.
class Owner : public ZLCustomListOwner {
  public:
    std::vector<std::string> heard;
    bool acceptDrops = true;

    void SelectionChanged() override { heard.push_back("changed"); }
    void RenameEnded(const RowRef& row, const std::string& text) override {
        heard.push_back("renamed " + row->Label() + " to " + text);
    }
    bool CanDropOnRow(const SourceListDrag& drag, const RowRef& row) override {
        heard.push_back("over " + row->Label() + " with " + std::to_string(drag.fileURLs.size()));
        return acceptDrops;
    }
    // Takes the drop whenever there is a row and does not look at acceptDrops. A row refused
    // during the drag therefore has to arrive here as null.
    bool Drop(const SourceListDrag&, const RowRef& row) override {
        heard.push_back("dropped on " + (row ? row->Label() : std::string("nothing")));
        return row != nullptr;
    }
    // Without a row the answer is an empty menu, not a null pointer. A command heard after such a
    // click could not have come from this menu.
    std::shared_ptr<gui::Menu> ContextMenuForRow(const RowRef& row) override {
        heard.push_back("menu for " + (row ? row->Label() : std::string("nothing")));
        auto menu = std::make_shared<gui::Menu>();
        if (row) {
            menu->AppendItem("Refresh", FourCC("RFFl"));
        }
        return menu;
    }
};

// Identifiers count up from 1 and separators use one too: {"a", "-", "b"} gives b the identifier
// 3. A label of exactly "-" becomes a separator row.
SharedRowArray Rows(std::initializer_list<const char*> labels) {
    RowArray rows;
    std::uint32_t id = 1;
    for (const char* label : labels) {
        rows.push_back(ZLCustomListRowCreate(label, {}, id++));
        if (std::string(label) == "-") {
            rows.back()->SetState(kRowSeparator);
        }
    }
    return std::make_shared<const RowArray>(std::move(rows));
}

class SourceListViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = new QWidget;
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new SourceListView(window_);
        layout->addWidget(view_);
        gui::Window::Attach(window_);
        view_->SetOwner(owner_);
        window_->resize(180, 120);
        window_->show();
        // Qt gives keyboard focus to widgets of the active window, so the hasFocus() check after a
        // click depends on this.
        QApplication::setActiveWindow(window_);
        // The tests read the viewport's height and grab its pixels, which needs a window that has
        // been laid out and shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    }
    void TearDown() override {
        // view_ is a child of window_ and is deleted with it. owner_ is a member of the fixture,
        // so it is still alive while the view goes away.
        delete window_;
        test::ProcessEvents();
    }
    // A point 40 pixels in and 8 pixels below the top of a row: with rows 20 high, index 2 gives y
    // = 48. Separators count as full rows, and the scroll offset is not subtracted, so the result
    // holds for a list scrolled to its top.
    QPoint RowPoint(int index) const {
        return {40, static_cast<int>(index * view_->List().RowHeight() + 8)};
    }
    // Joins the labels in row order, not in the order they were clicked, and gives an empty string
    // when nothing is selected.
    std::string Selected() const {
        std::string text;
        for (const RowRef& row : *view_->List().Rows()) {
            if (view_->List().IsSelected(row)) {
                text += (text.empty() ? "" : ",") + row->Label();
            }
        }
        return text;
    }
    // Sends the event straight to the viewport, so no real drag session runs. An enter leaves
    // lastAccepted_ as it was; a type that is neither enter nor move is sent as a drop.
    void SendDrag(QEvent::Type type, const QMimeData* data, const QPoint& at) {
        if (type == QEvent::DragEnter) {
            QDragEnterEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view_->viewport(), &event);
        } else if (type == QEvent::DragMove) {
            QDragMoveEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view_->viewport(), &event);
            lastAccepted_ = event.isAccepted();
        } else {
            QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view_->viewport(), &event);
            lastAccepted_ = event.isAccepted();
        }
    }

    Owner owner_;
    QWidget* window_ = nullptr;
    SourceListView* view_ = nullptr;
    bool lastAccepted_ = false;
};

TEST_F(SourceListViewTest, ClicksAndArrowsMoveTheSelection) {
    view_->SetRows(Rows({"a", "b", "-", "c", "d"}));
    // The steps build on each other: each one starts from the selection the previous one left, so
    // they can't be reordered or removed singly. With b and d selected, Up lands on a, the row
    // above the first of them, not on c above d.
    const struct {
        const char* name;
        std::function<void()> act;
        const char* selected;
    } steps[] = {
        {"click", [&] { QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, RowPoint(1)); },
         "b"},
        {"control click adds",
         [&] {
             QTest::mouseClick(view_->viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(4));
         },
         "b,d"},
        {"click on the separator",
         [&] { QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, RowPoint(2)); }, "b,d"},
        {"up arrow", [&] { QTest::keyClick(view_, Qt::Key_Up); }, "a"},
        {"shift down", [&] { QTest::keyClick(view_, Qt::Key_Down, Qt::ShiftModifier); }, "a,b"},
        {"shift click spans the separator",
         [&] {
             // The range runs from a, where the plain arrow key left the selection, to index 3.
             // The separator at index 2 can't be picked by a click, but it is included when a
             // range passes over it.
             QTest::mouseClick(view_->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(3));
         },
         "a,b,-,c"},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(Selected(), step.selected) << step.name;
    }
    // The widget's focus and the list's own notion of it are kept separately; a click has to set
    // both.
    EXPECT_TRUE(view_->hasFocus());
    EXPECT_TRUE(view_->List().HasFocus());
}

TEST_F(SourceListViewTest, TheScrollBarFollowsTheRowsAndTheKeys) {
    view_->SetRows(Rows({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    QScrollBar* bar = view_->verticalScrollBar();
    // The height that does not fit, which is also the largest scroll offset. With rows 20 high and
    // a viewport of 120, that is 10 * 20 - 120 = 80.
    const int hidden =
        static_cast<int>(10 * view_->List().RowHeight()) - view_->viewport()->height();
    EXPECT_EQ(bar->maximum(), hidden);
    view_->setFocus();
    QTest::keyClick(view_, Qt::Key_End);
    EXPECT_EQ(bar->value(), hidden);
    EXPECT_EQ(view_->List().OriginY(), hidden);
    // The other direction: the End key moved the list and the bar followed, while here the bar
    // moves and the list has to follow.
    bar->setValue(5);
    EXPECT_EQ(view_->List().OriginY(), 5);
    QTest::keyClick(view_, Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(SourceListViewTest, HighlightsTheRowADragMayDropOnAndReportsTheDrop) {
    view_->SetRows(Rows({"a", "b", "c"}));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/one.txt")});
    // Entering marks the drag as inside but does not ask the owner about a row: heard has no "over
    // a" at the end.
    SendDrag(QEvent::DragEnter, &files, RowPoint(0));
    EXPECT_TRUE(view_->List().IsDragInside());
    SendDrag(QEvent::DragMove, &files, RowPoint(1));
    EXPECT_TRUE(lastAccepted_);
    EXPECT_TRUE((*view_->List().Rows())[1]->State() & kRowDropTarget);
    const QImage image = test::Grab(view_->viewport());
    // x = 100 lies to the right of the one-letter labels, so the pixel shows the row's fill and
    // not its text. Row b has the drop highlight while c below it is still plain white.
    EXPECT_EQ(image.pixelColor(100, RowPoint(1).y()), gui::ThemeHighlightColor(true));
    EXPECT_EQ(image.pixelColor(100, RowPoint(2).y()), QColor(Qt::white));

    // From here the owner refuses. The move to c must also take the highlight off b, which is why
    // DropRow() is expected to be null and not the previous row.
    owner_.acceptDrops = false;
    SendDrag(QEvent::DragMove, &files, RowPoint(2));
    EXPECT_FALSE(lastAccepted_);
    EXPECT_EQ(view_->List().DropRow(), nullptr);
    // The drop uses the outcome of the last move and does not ask again: heard has one "over c",
    // and then the owner gets a null row although the pointer is still on c.
    SendDrag(QEvent::Drop, &files, RowPoint(2));
    EXPECT_FALSE(lastAccepted_);
    EXPECT_EQ(owner_.heard,
              (std::vector<std::string>{"over b with 1", "over c with 1", "dropped on nothing"}));
    EXPECT_FALSE(view_->List().IsDragInside());
}

TEST_F(SourceListViewTest, AContextClickSelectsTheRowAndItsMenuSendsCommandsToTheList) {
    view_->SetRows(Rows({"a", "-", "b"}));
    std::vector<FourCharCode> commands;
    EventHandlerRef handler;
    gui::InstallCommandHandler(
        gui::ControlTarget(view_),
        [&](FourCharCode command) {
            commands.push_back(command);
            return noErr;
        },
        handler);
    // Row b first, then the separator. The second click reaches the owner as a null row, leaves b
    // selected and adds no second "changed".
    for (const int row : {2, 1}) {
        // The context menu event does not return while its popup is open, so the answer is queued
        // beforehand and runs inside the popup's own event loop. If no popup is up, the cast gives
        // null and the timer does nothing. Triggering an action does not close the menu, hence the
        // explicit close().
        QTimer::singleShot(0, [] {
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                popup->actions().front()->trigger();
                popup->close();
            }
        });
        QContextMenuEvent click(QContextMenuEvent::Mouse, RowPoint(row),
                                view_->viewport()->mapToGlobal(RowPoint(row)));
        QApplication::sendEvent(view_->viewport(), &click);
    }
    // "changed" comes before "menu for b", so the owner is asked for a menu when the selection has
    // already moved to the clicked row.
    EXPECT_EQ(owner_.heard,
              (std::vector<std::string>{"changed", "menu for b", "menu for nothing"}));
    EXPECT_EQ(commands, std::vector<FourCharCode>{FourCC("RFFl")});
    EXPECT_EQ(Selected(), "b");
}

TEST_F(SourceListViewTest, ReturnAndEscapeBothEndARenameWithTheFieldsText) {
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        owner_.heard.clear();
        view_->SetRows(Rows({"Music", "Work"}));
        view_->BeginRename((*view_->List().Rows())[1]);
        QLineEdit* field = view_->RenameField();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "Work");
        // The whole label starts out selected, so the typed text replaces it: "Play", not
        // "WorkPlay".
        EXPECT_EQ(field->selectedText(), "Work");
        QTest::keyClicks(field, "Play");
        QTest::keyClick(field, key);
        // Events run before heard is compared, so that a late second report, for instance from the
        // field losing focus, would show up as an extra entry.
        test::ProcessEvents();
        EXPECT_EQ(owner_.heard, (std::vector<std::string>{"renamed Work to Play"})) << key;
        EXPECT_EQ(view_->RenameField(), nullptr);
        // The row's own label is hidden under the field during a rename and has to be drawn again
        // afterwards.
        EXPECT_FALSE((*view_->List().Rows())[1]->State() & kRowLabelHidden);
    }
}

TEST_F(SourceListViewTest, ARowRemovedWhileRenamedEndsTheRename) {
    view_->SetRows(Rows({"Music", "Work"}));
    view_->BeginRename((*view_->List().Rows())[1]);
    // The new array reuses the same Music row object and leaves out Work. The rename ends inside
    // SetRows, before any events run, and reports the text as it stood in the field.
    view_->SetRows(std::make_shared<const RowArray>(RowArray{(*view_->List().Rows())[0]}));
    EXPECT_EQ(owner_.heard, (std::vector<std::string>{"renamed Work to Work"}));
    EXPECT_EQ(view_->RenameField(), nullptr);
    test::ProcessEvents();
    EXPECT_EQ(owner_.heard.size(), 1u);
}

TEST(SourceListScreenshot, APopulatedSidebar) {
    ASSERT_EQ(RegisterApplicationIcons(), 0);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new SourceListView(&window);
    layout->addWidget(view);
    view->SetFont(kSourceListSmallFont);
    RowArray rows{CreateMyDownloadsRow(),     CreateMyUploadsRow(),
                  CreateReceivedFilesRow(),   CreateMyServersRow(),
                  CreateMyFiltersRow(),       CreateHistoryRow(),
                  CreateHostsSeparatorRow(),  CreateHostRow(0x401, "Studio", false),
                  CreateFoldersSeparatorRow()};
    // These indices follow the order of the initialiser above: 0 is the downloads row, 2 the
    // received files and 7 the host "Studio". Inserting a row before them moves the badges. One
    // badge is set to 0 so that the picture covers that value too.
    rows[0]->SetBadgeValue(3);
    rows[2]->SetBadgeValue(0);
    rows[7]->SetBadgeValue(12);
    rows.push_back(ZLCustomListRowCreate("Shared music", FolderRowIcon(true), 0x100001));
    rows.push_back(ZLCustomListRowCreate("Work", FolderRowIcon(false), 0x100002));
    view->SetRows(std::make_shared<const RowArray>(std::move(rows)));
    // Selects "Work" by its identifier. The lookup goes through the list's rows, so it has to come
    // after SetRows.
    view->List().SelectRow(view->List().GetRowByIdentifier(0x100002));
    // The reference picture was taken at a fixed size, so a change here needs a new reference.
    window.resize(190, 220);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage image = test::Grab(&window);
    // The picture is saved before it is compared, so a mismatch leaves the actual image behind to
    // look at. The folder is relative to the working directory.
    std::filesystem::create_directories("screenshots");
    image.save("screenshots/sidebar.png");
    EXPECT_TRUE(test::MatchesReference(image, std::filesystem::path(ZL_TEST_SOURCE_ROOT) /
                                                  "tests/mainwindow/data/reference" /
                                                  "sidebar.png"));
}

}  // namespace
}  // namespace zl
