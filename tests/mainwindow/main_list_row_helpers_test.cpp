/*
 * Exercises the helpers that store and rebuild a list's columns, pick selected queue elements, put
 * an element into My Downloads and count rows for the footer. The column tests pass a byte block
 * between a real gui::ListControl and the helpers, and share no state. The row tests share gRows
 * and the elements' table: Id() turns a test's Row into a list id and registers it, and FakeQueue
 * finds the Row again by that id. So a Row has to go through Id() before the queue is asked about
 * it, and has to keep its address until the test ends.
 */
#include "mainwindow/main_list_row_helpers.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <map>
#include <set>

#include "core/row_ids.h"
#include "mainwindow/main_list_columns.h"
#include "queue/download_element.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl {
namespace {

// My Downloads with 1038, 1039, 1025 (200 px), 1026 (150), 1027 (80), sorted by Size, decreasing.
constexpr ColumnLayoutBlock kFixture = {
    0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x04, 0x03, 0, 0, 0, 0,  //
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,  //
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,  //
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,  //
    0x00, 0xC8, 0x00, 0x96, 0x00, 0x50, 0,    0,    0,    0,    0,    0,    0, 0, 0, 0,  //
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,  //
};

std::vector<gui::PropertyID> Order(const gui::ListControl& list) {
    std::vector<gui::PropertyID> order;
    for (int i = 0; i < list.ColumnCount(); ++i) {
        order.push_back(list.ColumnAt(i));
    }
    return order;
}

TEST(ColumnLayout, SaveDropsTheColumnsThatAreNeverStored) {
    gui::ListControl list;
    for (auto property : {1025u, 1026u, 1027u}) {
        AddMainListColumn(list, property);
    }
    AddCellButtonsColumn(list);
    AddPriorityColumn(list);
    list.SetColumnWidth(1025, 200);
    list.SetColumnWidth(1026, 150);
    list.SetColumnWidth(1027, 80);
    ColumnLayoutBlock block;
    // The filler shows that the save writes the unused bytes too: any entry or width slot left
    // alone would still read 0xEE where kFixture has zero.
    block.fill(0xEE);
    SaveColumnLayout(list, block);
    EXPECT_EQ(block, kFixture);
}

TEST(ColumnLayout, RestoreRebuildsColumnsWidthsAndSort) {
    gui::ListControl list;
    // The saved sort is the property less 0x400, so 1027 travels as 3 and has to come back as
    // 1027.
    RestoreColumnLayout(list, kFixture, 1027 - 0x400, 2);
    EXPECT_EQ(Order(list), (std::vector<gui::PropertyID>{1025, 1026, 1027}));
    EXPECT_EQ(list.ColumnWidth(1025), 200);
    EXPECT_EQ(list.ColumnWidth(1026), 150);
    EXPECT_EQ(list.ColumnWidth(1027), 80);
    EXPECT_EQ(list.SortProperty(), 1027u);
    EXPECT_EQ(list.SortOrder(), 2);

    // Saving the restored list has to give the same bytes, although this list never had the two
    // unstored columns in front.
    ColumnLayoutBlock again{};
    SaveColumnLayout(list, again);
    EXPECT_EQ(again, kFixture);
}

TEST(ColumnLayout, OnlyTheLeadingPairIsDroppedInItsOrder) {
    // 1039 first and 1038 second: 1039 goes, the 1038 behind it stays.
    gui::ListControl odd;
    odd.AddColumn(*MainListColumnSpec(1039));
    odd.AddColumn(*MainListColumnSpec(1038));
    odd.AddColumn(*MainListColumnSpec(1025));
    ColumnLayoutBlock block{};
    SaveColumnLayout(odd, block);
    const auto entries = ReadColumnLayout(block);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].property, 1038u);
    EXPECT_EQ(entries[1].property, 1025u);

    // A list without columns leaves the block as it was.
    gui::ListControl empty;
    ColumnLayoutBlock untouched = kFixture;
    SaveColumnLayout(empty, untouched);
    EXPECT_EQ(untouched, kFixture);
}

// The block has room for sixteen entries and the list has eighteen columns. Cutting to sixteen
// before dropping the two in front would leave fourteen entries ending at 5013, which the size and
// the last property would show.
TEST(ColumnLayout, SixteenRealColumnsSurviveTheTwoThatAreNotStored) {
    gui::ListControl list;
    for (gui::PropertyID property = 5000; property < 5016; ++property) {
        list.AddColumn({property, gui::CellKind::kText, 0, 10, 500, 0, gui::HAlign::kLeft, "c"});
    }
    AddCellButtonsColumn(list);
    AddPriorityColumn(list);
    ColumnLayoutBlock block{};
    SaveColumnLayout(list, block);
    const auto entries = ReadColumnLayout(block);
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries.front().property, 5000u);
    EXPECT_EQ(entries.back().property, 5015u);
}

TEST(ColumnLayout, RestoreSkipsWhatItDoesNotKnow) {
    // Each pair is a property and its saved width. 1030, 9216 and 1039 must not come back as
    // columns, and the other three keep their order.
    const auto block = MakeColumnLayout(
        {{1030, 90}, {9216, 28}, {1025, 20}, {8024, 150}, {1037, 700}, {1039, 30}});
    struct Case {
        std::uint32_t savedSort;
        std::uint16_t savedOrder;
        gui::PropertyID sort;
        int order;
    };
    // Saved sort 6 means 1030, which was skipped, so the sort falls back to 1025. 7000 means 8024,
    // which is shown but still not taken as the sort column. 13 means 1037 and is accepted. Orders
    // 1 and 2 are kept, while 0 and 3 become 1.
    for (const Case& c : {Case{6, 0, 1025, 1}, Case{0x404, 3, 1025, 1}, Case{7000, 2, 1025, 2},
                          Case{1037 - 0x400, 1, 1037, 1}}) {
        gui::ListControl list;
        RestoreColumnLayout(list, block, c.savedSort, c.savedOrder);
        EXPECT_EQ(Order(list), (std::vector<gui::PropertyID>{1025, 8024, 1037}));
        EXPECT_EQ(list.SortProperty(), c.sort) << c.savedSort;
        EXPECT_EQ(list.SortOrder(), c.order) << c.savedOrder;
        EXPECT_EQ(list.ColumnWidth(1025), 100);  // 20 is below its minimum: automatic width
        // Its width is never restored: the automatic one, wide enough for "Received Date".
        EXPECT_GT(list.ColumnWidth(8024), 100);
        EXPECT_EQ(list.ColumnWidth(1037), 700);
    }
}

// Rows of the queue's records: downloads stand in the elements' table, the rest by their key
// alone; the fake queue answers for the downloads.
struct Row {
    RowKind kind;
    std::uint32_t uid;
    ElementStatus status{};
    // Counts the calls that added this row to My Downloads, so a repeated add shows even though
    // the map in FakeQueue would hold the row once.
    int containers = 0;
};

// Points at Rows owned by the test bodies. TearDown clears it after those locals are gone, so
// nothing may follow the pointers at that stage.
std::map<gui::ItemID, Row*> gRows;

// May be called again for the same row: the element is created only when the table lacks its uid,
// and the map entry is simply written anew. This lets the tests use Id(row) inside expectations.
gui::ItemID Id(Row& row) {
    const gui::ItemID id = RowIDOfKey({.kind = row.kind, .id = row.uid});
    if (row.kind == RowKind::kElement && !FindElement(row.uid)) {
        auto element = std::make_unique<DownloadQueueElement>();
        element->uid = row.uid;
        gDownloadElements.Lock()->emplace(row.uid, std::move(element));
    }
    gRows[id] = &row;
    return id;
}

// Answers from gRows by item id, for rows of any kind, so it does not filter out favourites or
// uploads itself. An id that never went through Id() makes at() throw.
class FakeQueue : public MainListQueue {
  public:
    ElementStatus StatusOf(gui::ItemID element) const override { return gRows.at(element)->status; }
    std::uint32_t ElementUID(gui::ItemID element) const override { return gRows.at(element)->uid; }
    bool MyDownloadsHolds(std::uint32_t uid) const override { return items.count(uid) > 0; }
    void AddToMyDownloads(gui::ItemID element) override {
        Row* row = gRows.at(element);
        ++row->containers;
        items[row->uid] = row;
    }
    bool IsContainerShown(std::uint32_t container) const override { return container == shown; }

    std::map<std::uint32_t, Row*> items;
    // The one container the fake reports as on screen. With 1 an added element also gets a row in
    // the list; with 2 it joins My Downloads unseen.
    std::uint32_t shown = 1;
};

class MainListRows : public ::testing::Test {
  protected:
    void TearDown() override {
        ResetQueueTables();
        gRows.clear();
    }
};

TEST_F(MainListRows, SelectedElementsMatchTheMaskInListOrder) {
    Row downloading{RowKind::kElement, 1, ElementStatus::kDownloading},
        queued{RowKind::kElement, 2, ElementStatus::kQueued},
        favourite{RowKind::kFavourite, 3, ElementStatus::kDownloading},
        upload{RowKind::kUpload, 4, ElementStatus::kDownloading};
    gui::ListControl list;
    AddNameColumn(list);
    list.AddItems(gui::kNoItem, {Id(downloading), Id(queued), Id(favourite), Id(upload)});
    FakeQueue queue;
    // The favourite and the upload also have kDownloading, so a check of the status alone would
    // return them; only the row of kind kElement may pass.
    list.SetSelectedItems({Id(upload), Id(queued), Id(favourite), Id(downloading)});
    EXPECT_EQ(GetSelectedQueueElements(list, kActiveStatuses, queue),
              (std::vector<gui::ItemID>{Id(downloading)}));
    EXPECT_EQ(GetSelectedQueueElements(list, kInactiveStatuses, queue),
              (std::vector<gui::ItemID>{Id(queued)}));
    EXPECT_TRUE(GetSelectedQueueElements(list, ElementStatus::kFinished, queue).empty());
}

TEST_F(MainListRows, AnElementJoinsMyDownloadsOnce) {
    Row element{RowKind::kElement, 7, ElementStatus::kQueued};
    gui::ListControl list;
    FakeQueue queue;
    AddElementToMyDownloads(list, Id(element), queue);
    // By now the queue's items hold uid 7, so the second call must change neither the count nor
    // the list.
    AddElementToMyDownloads(list, Id(element), queue);
    EXPECT_EQ(element.containers, 1);
    EXPECT_EQ(list.Items(), (std::vector<gui::ItemID>{Id(element)}));

    Row hidden{RowKind::kElement, 8, ElementStatus::kQueued};
    queue.shown = 2;
    AddElementToMyDownloads(list, Id(hidden), queue);
    EXPECT_EQ(hidden.containers, 1);
    EXPECT_FALSE(list.HasItem(Id(hidden)));
}

TEST_F(MainListRows, TheFooterCountsDownloadRowsInOpenDays) {
    // History with two open days of four and three downloads.
    Row day1{RowKind::kHistoryDay, 1}, day2{RowKind::kHistoryDay, 2};
    std::vector<Row> downloads;
    for (std::uint32_t uid = 10; uid < 17; ++uid) {
        // All seven rows are in place before Id() is called on one of them. A later push_back
        // could move the vector's storage and leave gRows with dangling pointers.
        downloads.push_back({RowKind::kElement, uid, ElementStatus::kFinished});
    }
    gui::ListControl list;
    AddNameColumn(list);
    gui::ListCallbacks callbacks;
    callbacks.itemData = [&](gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                             bool) {
        if (property != gui::kItemIsContainerProperty) {
            return errDataBrowserPropertyNotSupported;
        }
        data.boolean = item == Id(day1) || item == Id(day2);
        return noErr;
    };
    callbacks.notification = [&](gui::ItemID item, gui::ItemNotification message) {
        if (message != gui::ItemNotification::kContainerOpened) {
            return;
        }
        // Half-open ranges: the first day takes downloads 0 to 3, the second 4 to 6.
        const std::size_t from = item == Id(day1) ? 0 : 4, to = item == Id(day1) ? 4 : 7;
        std::vector<gui::ItemID> rows;
        for (std::size_t i = from; i < to; ++i) {
            rows.push_back(Id(downloads[i]));
        }
        list.AddItems(item, rows);
    };
    list.SetCallbacks(callbacks);
    list.AddItems(gui::kNoItem, {Id(day1), Id(day2)});
    // Rows arrive only through the kContainerOpened notification, so the callbacks must be set and
    // the days added before this.
    list.OpenContainer(Id(day1));
    list.OpenContainer(Id(day2));

    QWidget window;
    auto* footer = new QLabel(&window);
    gui::SetControlNumber(footer, 28);
    UpdateItemCount(list, *gui::Window::Attach(&window));
    // The list holds nine rows, two days and seven downloads, and the days are left out of the
    // count.
    EXPECT_EQ(footer->text(), "7 items");
}

}  // namespace
}  // namespace zl
