/*
 * Drives a list control through its own calls and through real Qt events on its view, header and
 * model, then checks rows, selection, widths and reported notifications. ListFixture plays the
 * owner of the list: its callbacks answer for cell texts and container flags, record edits and
 * notifications, and fill a container when it opens. Tests that need other behaviour change
 * `callbacks` and pass it to SetCallbacks again before they add rows. Many clear `log` after their
 * setup so that only the step under test is counted. TrackingFixture adds a column whose cells
 * follow the mouse from press to release.
 */
#include "platform/gui/list_control.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <map>
#include <numeric>

#include "platform/gui/list_view.h"
#include "platform/gui/menu.h"
#include "platform/gui/nib.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl::gui {
namespace {

constexpr PropertyID kName = 1025;
constexpr PropertyID kStatus = 1026;
constexpr PropertyID kSize = 1027;

// Rows are small numbers; containers are the numbers from 100, each holding its number + 1..3.
class ListFixture : public ::testing::Test {
  protected:
    ListFixture() {
        list.View()->resize(400, 300);
        // The two numbers after the flags are the least and greatest width: 60 to 400 here, 40 to
        // 200 for Size. The width tests below count on them.
        list.AddColumn({kName, CellKind::kText, kColumnSortable | kColumnMovable, 60, 400, 0,
                        HAlign::kLeft, "Name"});
        list.AddColumn({kSize, CellKind::kText, kColumnSortable | kColumnMovable, 40, 200, 0,
                        HAlign::kCenter, "Size"});
        // One callback serves both directions: with `set` true the control hands over an edited
        // text, otherwise it asks for a property and expects it in `data`.
        callbacks.itemData = [this](ItemID item, PropertyID property, ItemData& data, bool set) {
            if (set) {
                edits[item] = data.text.value_or("");
                return noErr;
            }
            if (property == kItemIsContainerProperty) {
                // The children 101 to 103 would count as containers by this rule too; the tests
                // open only 100.
                data.boolean = item >= 100;
                return noErr;
            }
            if (property == kName) {
                const auto named = names.find(item);
                data.text = named != names.end() ? named->second : "row " + std::to_string(item);
                return noErr;
            }
            if (property == kSize) {
                data.text = std::to_string(item * 10) + " KB";
                return noErr;
            }
            // Any other property, kStatus among them, is refused with an error, so a test that
            // needs one wraps this callback.
            return errDataBrowserPropertyNotSupported;
        };
        callbacks.notification = [this](ItemID item, ItemNotification message) {
            // Membership is asked during the notification itself; once the call that caused it has
            // returned, nobody could tell whether the row left before or after the report.
            log.push_back({item, message, list.HasItem(item)});
            // Children are added from inside the notification, so they are already there when
            // OpenContainer returns: 100 gets 101, 102 and 103.
            if (message == ItemNotification::kContainerOpened) {
                list.AddItems(item, {item + 1, item + 2, item + 3});
            }
        };
        // Ignores the property, so sorting by Name or by Size gives the same order, that of the
        // item numbers.
        callbacks.compare = [](ItemID a, ItemID b, PropertyID) { return a < b; };
        list.SetCallbacks(callbacks);
    }

    struct Logged {
        ItemID item;
        ItemNotification message;
        bool inViewWhenTold;
    };
    int Count(ItemNotification message) const {
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const Logged& l) { return l.message == message; }));
    }

    ListControl list;
    ListCallbacks callbacks;
    std::vector<Logged> log;
    std::map<ItemID, std::string> edits;
    std::map<ItemID, std::string> names;  // rows named otherwise than "row N"
};

TEST_F(ListFixture, TheModelStaysConsistentThroughEveryChange) {
    // The tester listens to the model's signals and checks its indexes, parents and row counts at
    // each change; in Fatal mode an inconsistency aborts the process at the step that caused it.
    QAbstractItemModelTester tester(list.View()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Set before any row exists, so the rows 5, 3, 100, 1 have to be put in their sorted places as
    // they arrive.
    list.SetSortProperty(kName);
    EXPECT_EQ(list.AddItems(kNoItem, {5, 3, 100, 1}), noErr);
    EXPECT_EQ(list.Items(), (std::vector<ItemID>{1, 3, 5, 100}));
    // Item 3 is already in the list, and an item can be in it only once.
    EXPECT_EQ(list.AddItems(kNoItem, {3}), errDataBrowserItemNotAdded);
    EXPECT_EQ(list.AddItems(100, {7}), errDataBrowserItemNotAdded);  // closed container
    EXPECT_EQ(list.OpenContainer(100), noErr);
    EXPECT_EQ(list.Items(), (std::vector<ItemID>{1, 3, 5, 100, 101, 102, 103}));
    // With false the children of open containers are left out, although 100 is still open.
    EXPECT_EQ(list.Items(kNoItem, false), (std::vector<ItemID>{1, 3, 5, 100}));
    // Order 2 is descending. It applies at each level: 100 comes first, its children follow it as
    // 103, 102, 101, and only then come 5, 3 and 1.
    list.SetSortOrder(2);
    EXPECT_EQ(list.Items(), (std::vector<ItemID>{100, 103, 102, 101, 5, 3, 1}));
    list.UpdateItems({3, 102});
    EXPECT_EQ(list.RemoveItems(kNoItem, {5}), noErr);
    EXPECT_EQ(list.RemoveItems(kNoItem, {102}), errDataBrowserItemNotFound);  // not its parent
    EXPECT_EQ(list.CloseContainer(100), noErr);
    // Closing took 101 to 103 out of the list, and 5 was removed before, which leaves three of the
    // seven rows.
    EXPECT_EQ(list.Items(), (std::vector<ItemID>{100, 3, 1}));
    // Without a list of items, everything under the given parent goes.
    EXPECT_EQ(list.RemoveItems(kNoItem), noErr);
    EXPECT_TRUE(list.Items().empty());
}

TEST_F(ListFixture, RowsLeaveTheViewBeforeTheirRemovalIsReported) {
    list.AddItems(kNoItem, {100, 1});
    list.OpenContainer(100);
    log.clear();
    list.RemoveItems(kNoItem, {100});
    // The container and its three children are each reported, though only the container was named.
    ASSERT_EQ(Count(ItemNotification::kItemRemoved), 4);
    for (const auto& entry : log) {
        EXPECT_FALSE(entry.inViewWhenTold) << entry.item;
    }
    // Children go before their container.
    EXPECT_EQ(log.back().item, 100u);
    EXPECT_EQ(list.Items(), (std::vector<ItemID>{1}));
}

TEST_F(ListFixture, ContainersOpenAndCloseWithTheirNotifications) {
    list.AddItems(kNoItem, {100});
    log.clear();
    list.View()->expand(list.View()->model()->index(0, 0, {}));  // as the user's click does
    EXPECT_TRUE(list.IsContainerOpen(100));
    // Expanding through the view has to give the same report as OpenContainer, plus one that says
    // the user did it.
    EXPECT_EQ(Count(ItemNotification::kContainerOpened), 1);
    EXPECT_EQ(Count(ItemNotification::kUserToggledContainer), 1);
    list.View()->collapse(list.View()->model()->index(0, 0, {}));
    EXPECT_FALSE(list.IsContainerOpen(100));
    EXPECT_EQ(Count(ItemNotification::kContainerClosed), 1);
    // A closed container keeps no children: 101 to 103 are removed, and opening it again adds them
    // afresh through the callback.
    EXPECT_EQ(Count(ItemNotification::kItemRemoved), 3);
    EXPECT_EQ(list.OpenContainer(1234), errDataBrowserItemNotFound);
}

TEST_F(ListFixture, ADoubleClickOnAnyColumnOfAContainerOpensAndClosesIt) {
    list.AddItems(kNoItem, {100, 1});
    list.View()->show();
    log.clear();
    const auto doubleClick = [&](ItemID item) {
        // As the window system sends it: a click, then the second press as a double click.
        const QRect cell = list.CellRect(item, kSize);
        QTest::mouseClick(list.View()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(list.View()->viewport(), Qt::LeftButton, {}, cell.center());
    };
    doubleClick(100);
    EXPECT_TRUE(list.IsContainerOpen(100));
    EXPECT_EQ(Count(ItemNotification::kItemDoubleClicked), 1);
    EXPECT_EQ(Count(ItemNotification::kContainerOpened), 1);
    EXPECT_EQ(Count(ItemNotification::kUserToggledContainer), 1);
    doubleClick(100);
    EXPECT_FALSE(list.IsContainerOpen(100));
    EXPECT_EQ(Count(ItemNotification::kContainerClosed), 1);
    doubleClick(1);
    // The third double click is reported like the others, but row 1 is no container, so the
    // toggles stay at two.
    EXPECT_EQ(Count(ItemNotification::kItemDoubleClicked), 3);
    EXPECT_EQ(Count(ItemNotification::kUserToggledContainer), 2);
}

TEST_F(ListFixture, ColumnsKeepTheirPlaceAndTheirWidthLimits) {
    // The last argument is the position. Inserting at 0 and then at 1 puts both new columns ahead
    // of Name and Size.
    EXPECT_EQ(list.AddColumn({1038, CellKind::kCustom, 0, 60, 60, 0, HAlign::kLeft, ""}, 0), noErr);
    EXPECT_EQ(list.AddColumn(
                  {1039, CellKind::kIcon, kColumnSortable, 30, 30, -10, HAlign::kCenter, "!"}, 1),
              noErr);
    // A property names one column at most; a second column for kName is refused and the first
    // stays as it was.
    EXPECT_EQ(list.AddColumn({kName, CellKind::kText, 0, 1, 2, 0, HAlign::kLeft, "again"}),
              paramErr);
    std::vector<PropertyID> order;
    for (int i = 0; i < list.ColumnCount(); ++i) {
        order.push_back(list.ColumnAt(i));
    }
    EXPECT_EQ(order, (std::vector<PropertyID>{1038, 1039, kName, kSize}));
    EXPECT_EQ(list.ColumnWidth(1038), 60);
    // Its least and greatest width are both 60, so the header must not offer its edge for
    // dragging.
    EXPECT_EQ(list.View()->header()->sectionResizeMode(list.View()->header()->logicalIndex(0)),
              QHeaderView::Fixed);

    struct Case {
        PropertyID property;
        int asked;
        int kept;
    };
    // Each width asked for is held to its column's limits: 500 becomes 200 and 10 becomes 40 for
    // Size, 120 lies within and stays, 59 becomes 60 for Name, and 90 becomes 30 for a column
    // fixed at 30.
    for (const Case& c : {Case{kSize, 500, 200}, Case{kSize, 10, 40}, Case{kSize, 120, 120},
                          Case{kName, 59, 60}, Case{1039, 90, 30}}) {
        list.SetColumnWidth(c.property, c.asked);
        EXPECT_EQ(list.ColumnWidth(c.property), c.kept) << c.property << " " << c.asked;
    }
    // A drag of the header edge is held to the limits too.
    list.View()->header()->resizeSection(list.View()->header()->logicalIndex(3), 1000);
    EXPECT_EQ(list.ColumnWidth(kSize), 200);
    // A column that is not movable goes back to its place.
    list.View()->header()->moveSection(0, 3);
    EXPECT_EQ(list.ColumnAt(0), 1038u);

    EXPECT_EQ(list.RemoveColumn(1039), noErr);
    EXPECT_EQ(list.RemoveColumn(1039), errDataBrowserPropertyNotFound);
    // With 1039 gone, Name moves up from position 2 to 1.
    EXPECT_EQ(list.ColumnPosition(kName), 1);
}

// A column nobody sized is wide enough for its title; a title cut by a narrower width keeps its
// beginning and shows whole in the header's help tag.
TEST_F(ListFixture, HeaderTitlesFitOrShowWholeInTheirHelpTag) {
    constexpr PropertyID kCount = 1036;
    list.AddColumn(
        {kCount, CellKind::kText, kColumnSortable, 40, 190, 0, HAlign::kCenter, "Download Count"});
    QHeaderView* header = list.View()->header();
    // Strictly wider than the bare text, because the header needs room for its margins as well.
    EXPECT_GT(list.ColumnWidth(kCount),
              QFontMetrics(header->font()).horizontalAdvance("Download Count"));
    EXPECT_EQ(list.ColumnWidth(kName), 100);  // a short title keeps the usual width
    list.View()->show();
    test::ProcessEvents();
    // Asks for the help tag as a resting mouse would, 5 pixels inside the section. Positions are
    // what the user sees while the header's calls take logical indexes, hence the conversion. The
    // empty string means no tag is showing.
    auto helpTagOf = [&](PropertyID property) {
        const int logical = header->logicalIndex(list.ColumnPosition(property));
        const QPoint at(header->sectionViewportPosition(logical) + 5, header->height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, header->viewport()->mapToGlobal(at));
        QApplication::sendEvent(header->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    };
    EXPECT_EQ(helpTagOf(kCount), "");
    // 50 is within the column's 40 to 190 but too narrow for the title, so the tag now has to
    // appear.
    list.SetColumnWidth(kCount, 50);
    EXPECT_EQ(helpTagOf(kCount), "Download Count");
    // The tag is shared by the whole application and would otherwise stay up into later tests.
    QToolTip::hideText();
    list.View()->hide();
}

// A column nobody sized follows the texts of its shown rows, their indent included, also as a
// row's text changes; a width the user gave stays, even while a button is held down.
TEST_F(ListFixture, ColumnsNobodySizedFollowTheirRowsTexts) {
    auto& view = *static_cast<ListView*>(list.View());
    const int name = view.header()->logicalIndex(list.ColumnPosition(kName));
    list.AddItems(kNoItem, {1, 100});
    // Widths are read only after pending events have run, here and after each later change of a
    // text.
    test::ProcessEvents();
    // "row 1" and "row 100" are short, so the usual width is kept.
    EXPECT_EQ(list.ColumnWidth(kName), ListView::kDefaultColumnWidth);

    const std::string longer = "a name far longer than the usual width of a column";
    // The control asks for texts through the callback, so changing the map has no effect until
    // UpdateItems tells it that the row changed.
    names[1] = longer;
    list.UpdateItems({1});
    test::ProcessEvents();
    EXPECT_GT(list.ColumnWidth(kName), view.fontMetrics().horizontalAdvance(longer.c_str()));
    EXPECT_GE(list.ColumnWidth(kName), view.ContentWidth(name));

    // Item 102 gets the same text as item 1 but sits one level deeper. Its indent makes it the
    // widest row, so the column must be wider than the cell of row 0 needs.
    names[102] = longer;
    list.OpenContainer(100);
    test::ProcessEvents();
    const int nested = view.ContentWidth(name);
    EXPECT_GT(nested, view.CellWidth(view.model()->index(0, name)));
    EXPECT_EQ(list.ColumnWidth(kName), nested);

    list.View()->show();
    // With the button down, a width set by the control could be mistaken for the user dragging the
    // header edge. If it were, the column would count as sized and the longer text below would no
    // longer widen it.
    QTest::mousePress(list.View()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    list.AutoSizeColumns();
    QTest::mouseRelease(list.View()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    names[1] = longer + longer;
    list.UpdateItems({1});
    test::ProcessEvents();
    EXPECT_GT(list.ColumnWidth(kName), nested);
    EXPECT_LE(list.ColumnWidth(kName), 400);  // within the column's bounds

    // From here on the column has a width of its own, so even the threefold text leaves it at 80.
    list.SetColumnWidth(kName, 80);
    names[1] = longer + longer + longer;
    list.UpdateItems({1});
    test::ProcessEvents();
    EXPECT_EQ(list.ColumnWidth(kName), 80);
    list.View()->hide();
}

TEST(StableSortItems, AComparatorThatIsNoOrderNeitherCrashesNorLosesRows) {
    std::vector<ItemID> items(257);
    std::iota(items.begin(), items.end(), 1);
    const std::vector<ItemID> original = items;
    // None of these is a strict weak ordering, which std::sort requires; with it they would be
    // undefined behaviour. In the third, 1 goes before 2, 2 before 3 and 3 before 1, so no
    // arrangement satisfies it.
    const std::vector<std::function<bool(ItemID, ItemID)>> comparators = {
        [](ItemID, ItemID) { return true; },                          // everything before all
        [](ItemID a, ItemID b) { return (a + b) % 3 == 0; },          // neither order nor equal
        [](ItemID a, ItemID b) { return (a % 3 + 1) % 3 == b % 3; },  // rock, paper, scissors
    };
    for (const auto& less : comparators) {
        items = original;
        StableSortItems(items, [&](ItemID a, ItemID b) {
            // Checks what the sort passes in: a read past either end of the vector would most
            // likely give a number outside 1 to 257.
            EXPECT_TRUE(a >= 1 && a <= 257 && b >= 1 && b <= 257);
            return less(a, b);
        });
        // The resulting order is left open, since no right one exists. Sorting a copy by plain
        // number shows that every row is still there exactly once.
        std::vector<ItemID> sorted = items;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, original);
    }
    // Rows that compare equal keep their order.
    items = {4, 1, 3, 2, 6};
    // Compares by parity only: the even numbers come first as 4, 2, 6 and the odd ones after them
    // as 1, 3, each group in its original order.
    StableSortItems(items, [](ItemID a, ItemID b) { return a % 2 < b % 2; });
    EXPECT_EQ(items, (std::vector<ItemID>{4, 2, 6, 1, 3}));
    // The same input gives the same result every time.
    items = original;
    std::vector<ItemID> again = original;
    // Not an order either: for a = b = 5 it gives 40 % 5 = 0, so 5 would go before itself.
    auto odd = [](ItemID a, ItemID b) { return (a * 7 + b) % 5 < 2; };
    StableSortItems(items, odd);
    StableSortItems(again, odd);
    EXPECT_EQ(items, again);
}

TEST_F(ListFixture, SortingFollowsTheHeaderAndKeepsTheSelection) {
    list.AddItems(kNoItem, {2, 9, 4});
    list.SetSelectedItems({9});
    list.SetSortProperty(kSize);
    EXPECT_EQ(list.Items(), (std::vector<ItemID>{2, 4, 9}));
    // Emits the header's signal, as a click on the title does. Position 1 is Size, which already
    // sorts the list, so the click reverses the order instead of choosing a column.
    list.View()->header()->sectionClicked(list.View()->header()->logicalIndex(1));
    EXPECT_EQ(list.SortOrder(), 2);
    EXPECT_EQ(list.Items(), (std::vector<ItemID>{9, 4, 2}));
    // The selection belongs to the item, not to the row number: 9 went from the last row to the
    // first and is still the selected one.
    EXPECT_EQ(list.SelectedItems(), (std::vector<ItemID>{9}));
    EXPECT_EQ(list.View()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(ListFixture, SelectionIsReportedAndReadInListOrder) {
    list.AddItems(kNoItem, {1, 2, 3});
    log.clear();
    list.SetSelectedItems({3, 1});
    // Selected as 3, 1 but read back in the order of the rows.
    EXPECT_EQ(list.SelectedItems(), (std::vector<ItemID>{1, 3}));
    EXPECT_EQ(Count(ItemNotification::kItemSelected), 2);
    // Only a lower bound: how many reports one change of the selection is split into is left open.
    EXPECT_GE(Count(ItemNotification::kSelectionSetChanged), 1);
    list.SetSelectedItems({1}, ListControl::SelectionMode::kRemove);
    // kRemove deselects the named items and leaves the others, so 3 remains.
    EXPECT_EQ(list.SelectedItems(), (std::vector<ItemID>{3}));
    EXPECT_EQ(Count(ItemNotification::kItemDeselected), 1);
    list.SetSelectedItems({2}, ListControl::SelectionMode::kToggle);
    EXPECT_EQ(list.SelectedItems(), (std::vector<ItemID>{2, 3}));
    list.RemoveItems(kNoItem, {2});
    // A removed row also leaves the selection, without a call to deselect it.
    EXPECT_EQ(list.SelectedItems(), (std::vector<ItemID>{3}));
}

TEST_F(ListFixture, RowsKeepTheirPlaceThroughRemovalsAndSortsAndRunsSelectAsOne) {
    list.AddItems(kNoItem, {1, 2, 3, 4, 5, 6, 7, 8});
    list.RemoveItems(kNoItem, {3, 5});
    // Item 2 is named twice on purpose; it must be selected once. The rows are now 1, 2, 4, 6, 7,
    // 8, and all but 7 are selected.
    list.SetSelectedItems({8, 1, 2, 4, 6, 2});
    EXPECT_EQ(list.SelectedItems(), (std::vector<ItemID>{1, 2, 4, 6, 8}));
    EXPECT_EQ(list.View()->selectionModel()->selection().size(), 2);  // rows 0-3 and 5
    list.SetSortProperty(kSize);
    list.SetSortOrder(2);
    EXPECT_EQ(list.SelectedItems(), (std::vector<ItemID>{8, 6, 4, 2, 1}));
    auto* model = list.View()->model();
    const std::vector<ItemID> items = list.Items();
    // Reads each row's text through the model and compares it with the item Items() gives for that
    // row, so a row number left stale by the removals or the sort would show up as a wrong text.
    for (int row = 0; row < static_cast<int>(items.size()); ++row) {
        EXPECT_EQ(model->data(model->index(row, 0, {})).toString().toStdString(),
                  "row " + std::to_string(items[static_cast<std::size_t>(row)]));
    }
    // Toggling works per item: 7 was not selected and joins, 4 was and drops out.
    list.SetSelectedItems({7, 4}, ListControl::SelectionMode::kToggle);
    EXPECT_EQ(list.SelectedItems(), (std::vector<ItemID>{8, 7, 6, 2, 1}));
}

// Rows are the addresses of the owner's records: one the owner frees while the row's contextual
// menu is open must not be reached afterwards (ASan would tell).
TEST_F(ListFixture, ARowFreedWhileItsContextualMenuIsOpenIsNotTouchedAfterwards) {
    std::map<ItemID, std::unique_ptr<int>> records;
    for (int value : {10, 20, 30}) {
        auto record = std::make_unique<int>(value);
        // Reading the address next to std::move is fine in either order of evaluation: std::move
        // only casts, and the pointer is moved inside emplace, after both arguments are ready.
        records.emplace(reinterpret_cast<ItemID>(record.get()), std::move(record));
    }
    // Each question about a row reads its record, so asking about a freed one is a read of freed
    // memory. The container question is refused here, since the fixture's rule would take
    // addresses, being above 100, for containers.
    callbacks.itemData = [](ItemID item, PropertyID property, ItemData& data, bool) {
        if (property != kName && property != kSize) {
            return errDataBrowserPropertyNotSupported;
        }
        data.text = std::to_string(*reinterpret_cast<const int*>(item));
        return noErr;
    };
    callbacks.compare = [](ItemID a, ItemID b, PropertyID) {
        return *reinterpret_cast<const int*>(a) < *reinterpret_cast<const int*>(b);
    };
    callbacks.contextualMenu = [](ItemID, Menu& menu) { menu.AppendItem("Sum", FourCC("Sum ")); };
    int sum = 0;
    callbacks.contextualMenuSelected = [this, &sum](const MenuItem&) {
        for (ItemID item : list.SelectedItems()) {
            sum += *reinterpret_cast<const int*>(item);
        }
    };
    list.SetCallbacks(callbacks);
    // The map is ordered by address, so the rows are too, and which value comes second varies from
    // run to run.
    std::vector<ItemID> rows;
    for (const auto& [id, record] : records) {
        rows.push_back(id);
    }
    list.AddItems(kNoItem, rows);
    list.View()->show();
    list.SetSelectedItems(rows);
    const ItemID freed = rows[1];
    // Read now, because the record is gone by the time the sum is checked.
    const int freedValue = *records.at(freed);
    // Has to be queued before the click is sent: sending it does not return until the menu has
    // closed, and this runs from the menu's own event loop.
    QTimer::singleShot(0, [&] {
        // While the menu runs its own loop: the owner lets the row's record go, then the
        // user picks the item.
        list.RemoveItems(kNoItem, {freed});
        // The list drops the row first and the record dies after it, the order an owner has to
        // keep.
        records.erase(freed);
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        // Triggering the action leads to contextualMenuSelected, which walks the selection; the
        // freed row must have left it. Closing the popup then ends the menu's loop.
        qobject_cast<QMenu*>(popup)->actions().front()->trigger();
        popup->close();
    });
    const QRect first = list.View()->visualRect(list.View()->model()->index(0, 1, {}));
    QContextMenuEvent click(QContextMenuEvent::Mouse, first.center(),
                            list.View()->viewport()->mapToGlobal(first.center()));
    QApplication::sendEvent(list.View()->viewport(), &click);
    // If the freed record held 20, the two rows left give 10 + 30 = 40.
    EXPECT_EQ(sum, 10 + 20 + 30 - freedValue);
    // Painting asks for the texts of the visible rows again, which would expose a reference still
    // held to the freed one.
    list.View()->viewport()->repaint();
    test::ProcessEvents();
}

TEST_F(ListFixture, CellsHelpTagsMenusAndEditsComeFromTheCallbacks) {
    callbacks.helpTag = [](ItemID item, PropertyID) { return "tag " + std::to_string(item); };
    callbacks.contextualMenu = [](ItemID item, Menu& menu) {
        if (item != kNoItem) {
            menu.AppendItem("Remove", FourCC("Remo"));
        }
    };
    // A copy, captured by value below. The wrapper replaces callbacks.itemData, so calling that
    // member from inside it would make it call itself.
    auto base = callbacks.itemData;
    callbacks.itemData = [base](ItemID item, PropertyID property, ItemData& data, bool set) {
        if (property == kItemEditableProperty) {
            data.boolean = item == 2;
            return noErr;
        }
        return base(item, property, data, set);
    };
    list.SetCallbacks(callbacks);
    // Name is taken out and added again to become editable, which puts it after Size. That is why
    // it is model column 1 below and Size is column 0.
    list.RemoveColumn(kName);
    list.AddColumn({kName, CellKind::kText, kColumnEditable, 60, 400, 0, HAlign::kLeft, "Name"});
    list.AddItems(kNoItem, {1, 2});
    auto* model = list.View()->model();
    const QModelIndex name = model->index(0, 1, {});
    EXPECT_EQ(model->data(name).toString(), "row 1");
    EXPECT_EQ(model->data(model->index(0, 0, {})).toString(), "10 KB");
    EXPECT_EQ(model->data(name, Qt::ToolTipRole).toString(), "tag 1");
    EXPECT_EQ(list.ContextualMenuFor(1)->ItemCount(), 1);
    // kNoItem stands for the empty part of the list; the callback adds nothing for it, and the
    // result is an empty menu, not a null one.
    EXPECT_EQ(list.ContextualMenuFor(kNoItem)->ItemCount(), 0);
    // An editable column is not enough: the owner is asked about each row, and it allows only row
    // 2.
    EXPECT_EQ(list.EditItem(1, kName), paramErr);
    EXPECT_EQ(list.EditItem(2, kName), noErr);
    // The model passes the text to the item callback with `set` true, which files it in `edits`.
    model->setData(model->index(1, 1, {}), "renamed", Qt::EditRole);
    EXPECT_EQ(edits[2], "renamed");
}

TEST_F(ListFixture, AnEditThatEndsOrIsCancelledIsReported) {
    auto base = callbacks.itemData;
    callbacks.itemData = [base](ItemID item, PropertyID property, ItemData& data, bool set) {
        if (property == kItemEditableProperty) {
            data.boolean = true;
            return noErr;
        }
        return base(item, property, data, set);
    };
    list.SetCallbacks(callbacks);
    list.RemoveColumn(kName);
    list.AddColumn({kName, CellKind::kText, kColumnEditable, 60, 400, 0, HAlign::kLeft, "Name"});
    list.AddItems(kNoItem, {1, 2});
    list.View()->show();
    // Return commits the edit and Escape cancels it; both must be reported as an end.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        ASSERT_EQ(list.EditItem(2, kName), noErr);
        auto* editor = list.View()->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, key);
        // Lets the closed editor be deleted, so that the second pass finds the new line edit in
        // the viewport and not the old one.
        test::ProcessEvents();
    }
    EXPECT_EQ(Count(ItemNotification::kEditStarted), 2);
    EXPECT_EQ(Count(ItemNotification::kEditStopped), 2);
}

TEST_F(ListFixture, OwnRowsTravelOnlyWithinThisProcess) {
    callbacks.addDragItem = [](ItemID item, std::optional<std::uint32_t>& uid, DragPayload& extra) {
        // What travels is the number the owner gives here, not the item: rows 1 and 2 come back as
        // 1000 and 2000.
        uid = static_cast<std::uint32_t>(item * 1000);
        extra.urls.push_back("http://127.0.0.1/" + std::to_string(item));
        return true;
    };
    list.SetCallbacks(callbacks);
    list.AddItems(kNoItem, {1, 2});
    auto data = list.MakeDragData({1, 2});
    DragPayload payload = ListControl::ReadDragData(*data);
    EXPECT_EQ(payload.rows, (std::vector<std::uint32_t>{1000, 2000}));
    EXPECT_EQ(payload.urls.size(), 2u);

    // Data under the same MIME type but not made by MakeDragData: its rows are ignored while its
    // plain text is still read.
    QMimeData foreign;
    foreign.setData(kRowsMimeType, "0123abc\n1000\n2000");
    foreign.setText("http://127.0.0.1/x");
    payload = ListControl::ReadDragData(foreign);
    EXPECT_TRUE(payload.rows.empty());
    EXPECT_EQ(payload.text, "http://127.0.0.1/x");
}

TEST_F(ListFixture, ADropReachesTheOwnerAndNeverMovesRowsByItself) {
    std::vector<std::pair<DragPayload, ItemID>> drops;
    callbacks.addDragItem = [](ItemID item, std::optional<std::uint32_t>& uid, DragPayload&) {
        uid = static_cast<std::uint32_t>(item);
        return true;
    };
    // Refuses row 2 as a target and anything that carries neither rows nor URLs.
    callbacks.acceptDrag = [](const DragPayload& payload, ItemID target) {
        return target != 2 && (!payload.rows.empty() || !payload.urls.empty());
    };
    callbacks.receiveDrag = [&](const DragPayload& payload, ItemID target) {
        drops.emplace_back(payload, target);
        return true;
    };
    list.SetCallbacks(callbacks);
    list.AddItems(kNoItem, {1, 2, 3});
    auto* model = list.View()->model();
    const QModelIndex first = model->index(0, 0, {}), second = model->index(1, 0, {});
    // mimeData() gives its result to the caller, who has to delete it.
    std::unique_ptr<QMimeData> data(model->mimeData({first}));
    // An invalid parent index is a drop on the list itself rather than on a row; the owner sees it
    // as kNoItem.
    EXPECT_TRUE(model->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, {}));
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, second));
    // False although the owner took the drop: to Qt, a successful move means that the source may
    // now delete the dragged rows. The single entry in `drops` shows that the owner did get it.
    EXPECT_FALSE(model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, {}));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].first.rows, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(drops[0].second, kNoItem);
    EXPECT_EQ(list.Items(), (std::vector<ItemID>{1, 2, 3}));
}

TEST(ListControlPlaceholder, TakesThePlaceOfTheNibsWidget) {
    SetResourcesFolder(test::GuiTestData() / "resources");
    Window* window = nullptr;
    ASSERT_EQ(GetNibReference("testnib")->CreateWindow("list", window), noErr);
    QWidget* placeholder = window->GetControl(10);
    auto list = ListControl::ReplacePlaceholder(placeholder);
    ASSERT_NE(list, nullptr);
    // The list answers to the placeholder's number 10 and takes its place in the layout, so code
    // that looks the control up finds the list instead.
    EXPECT_EQ(window->GetControl(10), list->View());
    EXPECT_EQ(window->Widget()->layout()->indexOf(list->View()), 0);
    EXPECT_EQ(ListControl::ReplacePlaceholder(nullptr), nullptr);
    // Kept with the window, the control goes when the window does.
    window->SetProperty(kControlSignature, FourCC("list"),
                        std::shared_ptr<ListControl>(std::move(list)));
    // Events are run after the release so that deletions put off until later happen inside this
    // test.
    window->Release();
    test::ProcessEvents();
}

// In-cell buttons: a click in the Status column is tracked until the mouse comes up.
class TrackingFixture : public ListFixture {
  protected:
    // Runs after the ListFixture constructor, so the new column joins the two already there. It is
    // not a constructor because ASSERT macros cannot be used in one.
    void SetUp() override {
        list.AddColumn({kStatus, CellKind::kCustom, 0, 40, 250, 0, HAlign::kCenter, "Status"});
        callbacks.hitTest = [](ItemID, PropertyID property, const QRect&, const QRect&) {
            return property == kStatus;
        };
        // Called on the press. It fills in the area that counts as inside, here the whole cell,
        // and what to call while the mouse moves and when it comes up; kTrack starts the tracking.
        callbacks.trackCell = [this](ItemID, PropertyID, const QRect& cell, QPoint,
                                     Qt::KeyboardModifiers, CellTracking& tracking) {
            tracking.region = cell;
            tracking.pressedChanged = [this](bool inside) { pressed.push_back(inside); };
            tracking.releasedInside = [this] { ++actions; };
            tracking.ended = [this] { ++ended; };
            return TrackResult::kTrack;
        };
        list.SetCallbacks(callbacks);
        list.AddItems(kNoItem, {1, 2});
        list.View()->show();
        // Read once the rows are in and the view is shown; an empty rectangle would send the
        // clicks of the tests nowhere useful.
        cell = list.CellRect(1, kStatus);
        ASSERT_FALSE(cell.isEmpty());
    }
    QWidget* Viewport() { return list.View()->viewport(); }

    QRect cell;
    std::vector<bool> pressed;
    int actions = 0;
    int ended = 0;
};

TEST_F(TrackingFixture, AClickReleasedInsideActsOnce) {
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(list.TrackedItem(), 1u);
    // Built by hand so that the left button counts as held during the move; 40 pixels below the
    // cell is outside the region.
    QMouseEvent out(QEvent::MouseMove, QPointF(cell.center().x(), cell.bottom() + 40),
                    Viewport()->mapToGlobal(QPointF(cell.center().x(), cell.bottom() + 40)),
                    Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(Viewport(), &out);
    QMouseEvent back(QEvent::MouseMove, QPointF(cell.center()),
                     Viewport()->mapToGlobal(QPointF(cell.center())), Qt::NoButton, Qt::LeftButton,
                     {});
    QCoreApplication::sendEvent(Viewport(), &back);
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, cell.center());
    // True for the press, false on leaving, true on coming back, and false at the release, so the
    // button is never left drawn as pressed.
    EXPECT_EQ(pressed, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(list.TrackedItem(), kNoItem);
    // The tracked click does not select the row.
    EXPECT_TRUE(list.SelectedItems().empty());
}

TEST_F(TrackingFixture, ARowRemovedWhileTrackedEndsTheTrackingWithoutAction) {
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(list.TrackedItem(), 1u);
    list.RemoveItems(kNoItem, {1});
    // Removal has to end the tracking at once, or the control would go on holding a row that no
    // longer exists.
    EXPECT_EQ(list.TrackedItem(), kNoItem);
    EXPECT_EQ(ended, 1);
    // The release still arrives, over whatever row is there now. It must neither act nor report
    // the end a second time.
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace zl::gui
