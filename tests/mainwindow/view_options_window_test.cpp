// The view options window: its layout for the shown container, its boxes as the main list is,
// what OK, Select All, Select None, Cancel and the close box do to the columns, the choice kept
// in the container's record and shown again, and a screenshot.
#include "mainwindow/view_options_window.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QTreeView>

#include "core/application.h"
#include "tests/support/null_services.h"
#include "mainwindow/main_list_columns.h"
#include "mainwindow/queue_window.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/commands.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "queue/container_view.h"
#include "queue/folders.h"
#include "tests/mainwindow/queue_window_fixture.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

TEST(ViewOptionsWindow, TheLayoutFollowsTheShownContainer) {
    // The flags have an order of precedence: host wins over uploads, and uploads over received.
    // With all three set the answer is "View options2"; with uploads and received it is "View
    // options4".
    const struct {
        bool host, uploads, received;
        std::string_view window;
    } cases[] = {
        {false, false, false, "View options"}, {true, false, false, "View options2"},
        {true, true, true, "View options2"},   {false, true, false, "View options4"},
        {false, true, true, "View options4"},  {false, false, true, "View options3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ViewOptionsWindowName(c.host, c.uploads, c.received), c.window)
            << c.host << c.uploads << c.received;
    }
}

// Puts the factory columns of the downloads container into a list that belongs to the fixture,
// without a queue window. The expected box texts in the tests depend on that starting set.
class ViewOptionsTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        gui::SetResourcesFolder(fs::path(ZL_TEST_SOURCE_ROOT) / "resources");
        ASSERT_EQ(RegisterApplicationIcons(), 0);
        gCurrentContainer = kMyDownloadsContainer;
        CreateShownContainerSet();
        list_.View()->resize(900, 300);
        for (const FactoryColumn& column : FactoryColumnSet(kMyDownloadsContainer)) {
            AddMainListColumn(list_, column.property);
        }
    }
    void TearDown() override {
        // Windows that a test left open are released before the base fixture takes down the queue,
        // in the reverse order of SetUp.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (gui::Window* window = gui::Window::Of(widget)) {
                window->Release();
            }
        }
        test::ProcessEvents();
        QueueTest::TearDown();
    }

    gui::Window* Open() {
        gui::Window* window = OpenViewOptionsWindow(list_);
        // An ASSERT can't be used in a function that returns a value, so this only records the
        // failure and callers check for null again.
        EXPECT_NE(window, nullptr);
        return window;
    }
    // The boxes the window has, "4+" ticked and "4-" clear, in the order OK applies them.
    static std::string Boxes(gui::Window& window) {
        std::string text;
        // The order comes from the option table, not from the box numbers, which is why 14 appears
        // between 6 and 7. A box that the layout lacks is skipped.
        for (const ColumnOption& option : ColumnOptions()) {
            if (QWidget* box = window.GetControl(option.checkbox)) {
                text += (text.empty() ? "" : " ") + std::to_string(option.checkbox) +
                        (gui::GetControlValue(box) ? "+" : "-");
            }
        }
        return text;
    }
    // Changes the box and nothing else: no command is sent and the list's columns stay as they are
    // until OK. The box has to exist in the window's layout.
    static void Tick(gui::Window& window, std::int32_t box, bool on) {
        gui::SetControlValue(window.GetControl(box), on ? 1 : 0);
    }
    // Sends the command as the window's button would and then runs events, so that a closed window
    // is really gone. After OK or Cancel the reference passed in must not be used again.
    static OSStatus Press(gui::Window& window, FourCharCode command) {
        const OSStatus status = gui::SendCommand(command, window.Target());
        test::ProcessEvents();
        return status;
    }
    // The columns in display order with their widths.
    std::vector<std::pair<gui::PropertyID, int>> Columns() const {
        std::vector<std::pair<gui::PropertyID, int>> columns;
        for (int i = 0; i < list_.ColumnCount(); ++i) {
            const gui::PropertyID property = list_.ColumnAt(i);
            columns.emplace_back(property, list_.ColumnWidth(property));
        }
        return columns;
    }
    static int OpenWindows() {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // The prefix matches the object names of the different layouts; each visible match
            // adds 1.
            count += widget->objectName().startsWith("ViewOptions") && widget->isVisible();
        }
        return count;
    }

    // Outlives the windows opened on it: TearDown releases them before the members are destroyed.
    gui::ListControl list_;
};

TEST_F(ViewOptionsTest, TheBoxesOfTheShownColumnsAreTicked) {
    gui::Window* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Widget()->objectName(), "ViewOptions");
    EXPECT_TRUE(window->IsVisible());
    // Ticked are 4, 6, 14, 7 and 11, the boxes that stand for factory columns of this container.
    EXPECT_EQ(Boxes(*window), "4+ 5- 6+ 14- 7+ 8- 9- 10- 11+ 12- 13-");
    // Each box carries its command; the one for upload counts carries none.
    EXPECT_EQ(window->GetControl(5)->property(gui::kCommandProperty).toString(), "vTim");
}

TEST_F(ViewOptionsTest, OKWithTheBoxesAsTheyOpenedChangesNothing) {
    // A width set by hand. If OK rebuilt the columns instead of leaving existing ones alone, this
    // width would be lost and the comparison would fail.
    list_.SetColumnWidth(kStatusColumn, 150);
    const auto before = Columns();
    gui::Window* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Press(*window, gui::kHICommandOK), noErr);
    EXPECT_EQ(Columns(), before);
    EXPECT_EQ(OpenWindows(), 0);
}

TEST_F(ViewOptionsTest, NewColumnsGoToTheRightInTheTablesOrderWithTheirWidths) {
    list_.SetColumnWidth(kStatusColumn, 150);
    auto expected = Columns();
    gui::Window* window = Open();
    ASSERT_NE(window, nullptr);
    // Ticked in the order 13, 10, but the columns arrive as % and then Download Count: OK goes by
    // the option table, not by the order of clicks. The Status column keeps its width of 150.
    Tick(*window, 13, true);  // Download Count
    Tick(*window, 10, true);  // %
    Tick(*window, 6, false);  // KB/s
    EXPECT_EQ(Press(*window, gui::kHICommandOK), noErr);
    std::erase_if(expected, [](const auto& column) { return column.first == kRateColumn; });
    expected.emplace_back(kPercentColumn, 60);
    expected.emplace_back(kDownloadCountColumn, 120);
    EXPECT_EQ(Columns(), expected);
}

TEST_F(ViewOptionsTest, EveryBoxOffLeavesTheNameColumnAndAnEmptyListGetsItBack) {
    // No box stands for the cell buttons column, so clearing all the boxes can't remove it. That
    // makes two columns after OK: Name and the buttons.
    AddCellButtonsColumn(list_);
    gui::Window* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Press(*window, FourCC("dsal")), noErr);
    EXPECT_EQ(Boxes(*window), "4- 5- 6- 14- 7- 8- 9- 10- 11- 12- 13-");
    EXPECT_EQ(Press(*window, gui::kHICommandOK), noErr);
    EXPECT_EQ(list_.ColumnCount(), 2);
    EXPECT_NE(list_.Column(kNameColumn), nullptr);
    EXPECT_NE(list_.Column(kCellButtonsColumn), nullptr);

    // Now the list starts without a Name column and holds just Size. Unticking box 7 takes that
    // away as well, and OK puts Name back so the list is not left without columns.
    list_.RemoveColumn(kNameColumn);
    list_.RemoveColumn(kCellButtonsColumn);
    AddSizeColumn(list_);
    window = Open();
    ASSERT_NE(window, nullptr);
    Tick(*window, 7, false);
    EXPECT_EQ(Press(*window, gui::kHICommandOK), noErr);
    EXPECT_EQ(Columns().size(), 1u);
    EXPECT_NE(list_.Column(kNameColumn), nullptr);
}

TEST_F(ViewOptionsTest, CancelAndTheCloseBoxChangeNothing) {
    const auto before = Columns();
    gui::Window* window = Open();
    ASSERT_NE(window, nullptr);
    // Select All ticks the boxes in the window but does not touch the list, so leaving without OK
    // has nothing to undo.
    EXPECT_EQ(Press(*window, FourCC("sall")), noErr);
    EXPECT_EQ(Boxes(*window), "4+ 5+ 6+ 14+ 7+ 8+ 9+ 10+ 11+ 12+ 13+");
    EXPECT_EQ(Press(*window, gui::kHICommandCancel), noErr);
    EXPECT_EQ(Columns(), before);
    EXPECT_EQ(OpenWindows(), 0);

    window = Open();
    ASSERT_NE(window, nullptr);
    Press(*window, FourCC("sall"));
    // Closes through the widget, as the close box does, without sending the Cancel command.
    window->Widget()->close();
    test::ProcessEvents();
    EXPECT_EQ(Columns(), before);
    EXPECT_EQ(OpenWindows(), 0);
}

TEST_F(ViewOptionsTest, EachContainersLayoutOffersItsOwnBoxes) {
    const struct {
        std::uint32_t container;
        const char* boxes;
    } cases[] = {
        {0x401, "14- 7+ 11+ 12- 13- 17-"},
        {kMyUploadsContainer, "4+ 5- 6+ 7+ 9- 10- 11+ 12- 19- 18-"},
        {kReceivedFilesContainer, "4+ 6+ 7+ 10- 16- 18-"},
    };
    for (const auto& c : cases) {
        // Changes which layout opens while the list keeps its columns, since each pass ends with
        // Cancel. Even so, box 14 is ticked in the downloads layout and clear in the host's, so an
        // expected text can't be carried over from one layout to another.
        gShownContainers = {c.container};
        gui::Window* window = Open();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Boxes(*window), c.boxes) << c.container;
        Press(*window, gui::kHICommandCancel);
    }
    // Boxes the host layout lacks are skipped: Status stays, N.O.C does not come.
    gShownContainers = {0x401};
    gui::Window* window = Open();
    ASSERT_NE(window, nullptr);
    // Select All reaches the boxes this layout has. OK then adds their columns and leaves alone
    // those it has no box for.
    Press(*window, FourCC("sall"));
    EXPECT_EQ(Press(*window, gui::kHICommandOK), noErr);
    for (const gui::PropertyID column :
         {kStatusColumn, kURLColumn, kEndDateColumn, kDownloadCountColumn, kConnectedAsColumn}) {
        EXPECT_NE(list_.Column(column), nullptr) << column;
    }
    EXPECT_EQ(list_.Column(kConnectionCountColumn), nullptr);
}

TEST_F(ViewOptionsTest, TwoWindowsEachKeepTheStateOfTheirOpening) {
    gui::Window* first = Open();
    ASSERT_NE(first, nullptr);
    // Removed between the two openings: the first window read its boxes while Status was still
    // there, the second after it had gone.
    list_.RemoveColumn(kStatusColumn);
    gui::Window* second = Open();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(OpenWindows(), 2);
    EXPECT_EQ(gui::GetControlValue(first->GetControl(4)), 1);
    EXPECT_EQ(gui::GetControlValue(second->GetControl(4)), 0);
    // The first one's OK brings Status back at the right.
    Press(*first, gui::kHICommandOK);
    EXPECT_EQ(list_.ColumnAt(list_.ColumnCount() - 1), kStatusColumn);
}

TEST_F(ViewOptionsTest, TheWindowAsItLooksOnScreen) {
    gui::Window* window = Open();
    ASSERT_NE(window, nullptr);
    // Gives the window the size its contents ask for, so the picture can be compared with the
    // reference.
    window->Widget()->adjustSize();
    const QImage image = test::Grab(window->Widget());
    fs::create_directories("screenshots");
    image.save("screenshots/view_options.png");
    EXPECT_TRUE(test::MatchesReference(
        image, fs::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference/view_options.png"));
}

// Through the queue window: 'Vopt' opens the window on its list, and the choice is kept in the
// container's record when another container is shown, and comes back with it.
class ViewOptionsQueueWindowTest : public QueueWindowTest {};

TEST_F(ViewOptionsQueueWindowTest, TheChoiceIsAppliedKeptAndShownAgain) {
    Build();
    window_->ShowViewOptionsWindow();
    gui::Window* options = nullptr;
    // The window is looked up by its object name among the top-level widgets, as
    // ShowViewOptionsWindow() is used here without a result.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "ViewOptions" && widget->isVisible()) {
            options = gui::Window::Of(widget);
        }
    }
    ASSERT_NE(options, nullptr);
    gui::SetControlValue(options->GetControl(10), 1);  // %
    gui::SendCommand(gui::kHICommandOK, options->Target());
    test::ProcessEvents();
    gui::ListControl& list = window_->List();
    ASSERT_NE(list.Column(kPercentColumn), nullptr);
    EXPECT_EQ(list.ColumnWidth(kPercentColumn), 60);

    // Showing another container first stores the current columns in the downloads record and then
    // loads those of the history, which has no % column.
    sidebar_->SelectSourceListRow(kHistoryContainer);
    EXPECT_EQ(list.Column(kPercentColumn), nullptr);
    const QueueFolder* record = FindFolder(kMyDownloadsContainer);
    ASSERT_NE(record, nullptr);
    const auto& properties = record->layout.properties;
    const auto at = std::find(properties.begin(), properties.end(), kPercentColumn);
    ASSERT_NE(at, properties.end());
    // Properties and widths run in parallel: a column found at index 5 of one has its width at
    // index 5 of the other. The check above that it was found keeps this index in range.
    EXPECT_EQ(record->layout.widths[at - properties.begin()], 60);

    // Going back rebuilds the columns from the record, so the % column returns with its stored
    // width.
    sidebar_->SelectSourceListRow(kMyDownloadsContainer);
    ASSERT_NE(list.Column(kPercentColumn), nullptr);
    EXPECT_EQ(list.ColumnWidth(kPercentColumn), 60);
}

}  // namespace
}  // namespace zl
