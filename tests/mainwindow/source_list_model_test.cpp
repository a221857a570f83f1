// The source list without widgets: selection, keys, scrolling, hit test, drags and rename, with an
// owner that writes down what it hears and a display that does what a widget would.
#include "mainwindow/source_list_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zl {
namespace {

// The rows' creation indexes ("r<index>"), in order.
std::string Names(const RowSet& set) {
    // A set of rows has no order tied to creation, so the numbers are sorted to give one text per
    // set. Sorting ints puts 2 before 10, which sorting text would not. Each label must be "r"
    // plus digits: std::stoi throws on one like "twin".
    std::vector<int> indexes;
    for (const RowRef& row : set) {
        indexes.push_back(std::stoi(row->Label().substr(1)));
    }
    std::sort(indexes.begin(), indexes.end());
    std::string text;
    for (int index : indexes) {
        text += (text.empty() ? "" : ",") + std::to_string(index);
    }
    return text;
}

// Each call appends its number, and its rows if it has any, to one shared vector, so a test can
// check the order of calls as well as their content. The two std::function members decide the
// answers and agree to everything until a test replaces them.
class RecordingOwner : public ZLCustomListOwner {
  public:
    std::vector<std::string> notices;
    std::function<bool(const RowSet&)> mayChange = [](const RowSet&) { return true; };
    std::function<bool(const RowRef&)> canDrop = [](const RowRef&) { return true; };

    bool SelectionMayChange(const RowSet& proposed) override {
        // Noted before the answer is given, so refused proposals show up too. An empty proposal is
        // noted as "8:".
        notices.push_back("8:" + Names(proposed));
        return mayChange(proposed);
    }
    void RowsLeftSelection(const RowSet& set) override { notices.push_back("3:" + Names(set)); }
    void RowsJoinedSelection(const RowSet& set) override { notices.push_back("2:" + Names(set)); }
    void SelectionChanged() override { notices.push_back("1"); }
    void RenameEnded(const RowRef& row, const std::string& text) override {
        notices.push_back("5:" + row->Label() + "=" + text);
    }
    bool CanDropOnRow(const SourceListDrag&, const RowRef& row) override {
        notices.push_back("6:" + row->Label());
        return canDrop(row);
    }
    bool Drop(const SourceListDrag&, const RowRef& row) override {
        // The row is null when something is dropped while no row is the target.
        notices.push_back("7:" + (row ? row->Label() : std::string("none")));
        return row != nullptr;
    }
};

// Stands in for the widget by calling back into the list where a real one would: taking the focus
// sets the focus part, and deactivating the field ends the rename. List calls can therefore
// re-enter the list.
class FakeDisplay : public ZLCustomListDisplay {
  public:
    // Set after construction, because the list itself needs a display in its constructor.
    ZLCustomListData* list = nullptr;
    std::string fieldText;
    bool fieldOpen = false;
    DragCursor cursor = DragCursor::kArrow;

    void NeedsDisplay() override {}
    void ScrollInfoChanged() override {}
    void FrameNeedsDisplay() override {}
    void TakeFocus() override { list->SetFocusPart(1); }
    void SetDragCursor(DragCursor value) override { cursor = value; }
    void OpenRenameField(const RowRef& row) override {
        fieldOpen = true;
        fieldText = row->Label();
    }
    void DeactivateRenameField() override { list->EndRename(); }
    // The text stays in fieldText after closing, so whatever a test put there is what RenameEnded
    // reports.
    std::string CloseRenameField() override {
        fieldOpen = false;
        return fieldText;
    }
    void MoveRenameField(const RowRef&) override {}
};

// Rows "r0".."rN-1"; the indexes in `separators` are separator rows.
SharedRowArray MakeRows(int count, std::vector<int> separators = {}) {
    RowArray rows;
    for (int index = 0; index < count; ++index) {
        // Identifiers start at 100, so "r1" has 101; the identifier test relies on this to make a
        // duplicate.
        auto row = ZLCustomListRowCreate("r" + std::to_string(index), {}, 100 + index);
        if (std::find(separators.begin(), separators.end(), index) != separators.end()) {
            row->SetState(kRowSeparator);
        }
        rows.push_back(row);
    }
    return std::make_shared<const RowArray>(std::move(rows));
}

class SourceListModel : public ::testing::Test {
  protected:
    void SetUp() override { display.list = &list; }
    // Installing rows can itself notify the owner when selected rows from an earlier round vanish,
    // so the notices are cleared last. For the same reason mayChange should accept when this is
    // called, or the old selection can survive.
    void Use(const SharedRowArray& rows, double height = 100) {
        list.SetRows(rows);
        list.SetViewSize(150, height);
        list.ScrollTo(0);
        owner.notices.clear();
    }
    // The reference points into the current array. A test that replaces the rows must copy the
    // RowRef first if it needs the row afterwards.
    const RowRef& Row(int index) const { return (*list.Rows())[index]; }
    // Goes through SetSelection, so it takes effect only while the owner accepts; the notices it
    // causes are dropped.
    void Select(std::vector<int> indexes) {
        RowSet set;
        for (int index : indexes) {
            set.insert(Row(index));
        }
        list.SetSelection(set);
        owner.notices.clear();
    }
    std::string Selected() const { return Names(list.CopySelection()); }
    // The y of the middle of row i with the origin at 0.
    double Middle(int index) const { return index * list.RowHeight() + 10; }

    RecordingOwner owner;
    FakeDisplay display;
    // Declared last because it is built from the owner and the display, and so is also destroyed
    // before them.
    ZLCustomListData list{owner, display};
};

TEST_F(SourceListModel, StartsEmptyAndChangesRowHeightWithItsFont) {
    EXPECT_TRUE(list.Rows()->empty());
    EXPECT_TRUE(list.CopySelection().empty());
    EXPECT_EQ(list.RowHeight(), 20);
    EXPECT_TRUE(list.UsesViewsFont());
    // The steps run on one list and build on each other. Setting font 2 twice succeeds both times,
    // and the rejected font 3 leaves the height of 20 that font 1 had set.
    const struct {
        std::int32_t font;
        OSStatus status;
        double height;
    } cases[] = {{2, noErr, 18}, {2, noErr, 18}, {1, noErr, 20}, {3, paramErr, 20}};
    for (const auto& c : cases) {
        EXPECT_EQ(list.SetFont(c.font), c.status) << c.font;
        EXPECT_EQ(list.RowHeight(), c.height) << c.font;
    }
}

TEST_F(SourceListModel, KeepsItsOwnCopyOfTheRowsAndFindsThemByIdentifier) {
    Use(MakeRows(3));
    const SharedRowArray held = list.Rows();
    // Handing back the list's own array keeps the same pointer, with no new copy.
    list.SetRows(held);
    EXPECT_EQ(list.Rows(), held);

    auto copy = std::make_shared<RowArray>(*held);
    // Has the same identifier as "r1". The later row wins the lookup, so 101 finds "twin" below.
    copy->push_back(ZLCustomListRowCreate("twin", {}, 101));
    list.SetRows(copy);
    EXPECT_NE(list.Rows(), held);
    copy->clear();  // the caller's array is not the list's
    EXPECT_EQ(list.Rows()->size(), 4u);
    EXPECT_EQ(list.GetRowByIdentifier(101)->Label(), "twin");
    EXPECT_EQ(list.GetRowByIdentifier(999), nullptr);
    // Same label and identifier as row 0 but another object, so it is not found: rows are compared
    // by identity.
    EXPECT_EQ(list.IndexOf(ZLCustomListRowCreate("r0", {}, 100)), -1);
}

TEST_F(SourceListModel, ScrollsByKeysWithinItsRows) {
    // Ten rows of 20 in a view of 100 leave origins from 0 to 100. A page is 80, the view less one
    // row, so 90 + 80 stops at 100 and 50 - 80 stops at 0. Other keys leave the origin alone.
    const struct {
        double from;
        int key;
        double to;
    } cases[] = {{0, kEndCharCode, 100},       {0, kPageDownCharCode, 80},
                 {50, kPageUpCharCode, 0},     {100, kHomeCharCode, 0},
                 {90, kPageDownCharCode, 100}, {0, kUpArrowCharCode, 0},
                 {0, kDownArrowCharCode, 20},  {40, 'x', 40}};
    for (const auto& c : cases) {
        Use(MakeRows(10));
        list.ScrollTo(c.from);
        list.ScrollForKey(c.key);
        EXPECT_EQ(list.OriginY(), c.to) << c.from << " key " << c.key;
    }
    list.ScrollTo(100);
    // Three rows take 60 and fit in the view, so installing them must pull the origin back from
    // 100 to 0.
    list.SetRows(MakeRows(3));
    EXPECT_EQ(list.OriginY(), 0);
}

TEST_F(SourceListModel, HitsTheUpperRowOnABoundary) {
    // The view is only 40 high so that the 80 of rows can scroll; in a view of 100 the ScrollTo(5)
    // below would be held at 0.
    Use(MakeRows(4, {3}), 40);
    // Row 1 ends at 40 and still owns that y, and 40.5 too; row 2 begins to answer at 41. A
    // separator is returned as a hit but is not selectable, while above and below the rows there
    // is no row.
    const struct {
        double y;
        int row;  // -1: none
        bool selectable;
    } cases[] = {{0.5, 0, true}, {20, 0, true},  {40, 1, true},     {40.5, 1, true},
                 {41, 2, true},  {70, 3, false}, {81.5, -1, false}, {-30, -1, false}};
    for (const auto& c : cases) {
        const auto hit = list.HitTest(c.y);
        EXPECT_EQ(hit.row ? list.IndexOf(hit.row) : -1, c.row) << c.y;
        EXPECT_EQ(hit.selectable, c.selectable) << c.y;
    }
    list.ScrollTo(5);
    // The y is relative to the view: 15 + 5 = 20 is the boundary and belongs to row 0, 16 + 5 = 21
    // to row 1.
    EXPECT_EQ(list.IndexOf(list.HitTest(15).row), 0);
    EXPECT_EQ(list.IndexOf(list.HitTest(16).row), 1);
}

TEST_F(SourceListModel, MapsClicksAndModifiersToProposedSelections) {
    // The order is proposal, rows that left, rows that joined, then the change, and a step without
    // rows is left out. When a command or shift selection is refused, the clicked row alone is
    // proposed next. In "command refused" that equals the present selection, so nothing follows
    // "8:1".
    const struct {
        const char* name;
        std::vector<int> selected;
        int clicked;  // row index; 20 is below the rows
        bool command, shift;
        bool refuseFirst;
        const char* notices;  // joined with " "
        const char* after;
    } cases[] = {
        {"plain", {1}, 2, false, false, false, "8:2 3:1 2:2 1", "2"},
        {"separator", {1}, 3, false, false, false, "", "1"},
        {"below the rows", {1}, 20, false, false, false, "", "1"},
        {"command adds", {1}, 2, true, false, false, "8:1,2 2:2 1", "1,2"},
        {"command empties", {1}, 1, true, false, false, "8: 3:1 1", ""},
        {"command refused", {1}, 1, true, false, true, "8: 8:1", "1"},
        {"shift spans separators",
         {2, 5},
         8,
         false,
         true,
         false,
         "8:2,3,4,5,6,7,8 2:3,4,6,7,8 1",
         "2,3,4,5,6,7,8"},
        {"shift refused", {2, 5}, 8, false, true, true, "8:2,3,4,5,6,7,8 8:8 3:2,5 2:8 1", "8"},
    };
    for (const auto& c : cases) {
        Use(MakeRows(10, {3, 7}));
        Select(c.selected);
        bool refused = false;
        // Refuses at most the first proposal of a case, so the second one can be seen to succeed.
        owner.mayChange = [&](const RowSet&) {
            if (c.refuseFirst && !refused) {
                refused = true;
                return false;
            }
            return true;
        };
        // 205 lies just past the ten rows, which end at 200.
        list.Click(c.clicked == 20 ? 205 : Middle(c.clicked), c.command, c.shift);
        std::string notices;
        for (const auto& notice : owner.notices) {
            notices += (notices.empty() ? "" : " ") + notice;
        }
        EXPECT_EQ(notices, c.notices) << c.name;
        EXPECT_EQ(Selected(), c.after) << c.name;
        // The lambda above refers to locals of this round, and Use in the next round may ask the
        // owner, so it must be replaced before they go.
        owner.mayChange = [](const RowSet&) { return true; };
    }
}

TEST_F(SourceListModel, ArrowsSkipSeparatorsAndOnlyScrollAtTheEnds) {
    // Five rows take 100 in a view of 60. With nothing selected, down picks the first row and up
    // the last. Down from row 1 passes separator 2 to reach 3. At row 4 the selection stays and
    // the origin moves one row, from 0 to 20. A false result does not mean that nothing happened:
    // down from nothing selects row 0 and returns false.
    const struct {
        const char* name;
        std::vector<int> selected;
        int key;
        bool shift;
        const char* after;
        bool handled;
        double origin;  // with the view 60 high
    } cases[] = {
        {"down from nothing", {}, kDownArrowCharCode, false, "0", false, 0},
        {"up from nothing", {}, kUpArrowCharCode, false, "4", true, 0},
        {"down over a separator", {1}, kDownArrowCharCode, false, "3", true, 20},
        {"shift down adds", {0}, kDownArrowCharCode, true, "0,1", false, 0},
        {"down at the end", {4}, kDownArrowCharCode, false, "4", true, 20},
        {"up at the top", {0}, kUpArrowCharCode, false, "0", true, 0},
        {"not an arrow", {0}, 'a', false, "0", false, 0},
    };
    for (const auto& c : cases) {
        Use(MakeRows(5, {2}), 60);
        Select(c.selected);
        EXPECT_EQ(list.KeyDown(c.key, c.shift), c.handled) << c.name;
        EXPECT_EQ(Selected(), c.after) << c.name;
        EXPECT_EQ(list.OriginY(), c.origin) << c.name;
    }
}

TEST_F(SourceListModel, ARefusedSelectionSendsNothingMore) {
    Use(MakeRows(3));
    Select({0});
    owner.mayChange = [](const RowSet&) { return false; };
    // A refusal is reported as -1, and the old selection stays in place.
    EXPECT_EQ(list.SetSelection({Row(1)}), -1);
    EXPECT_EQ(owner.notices, (std::vector<std::string>{"8:1"}));
    EXPECT_EQ(Selected(), "0");
}

TEST_F(SourceListModel, ASelectedRowThatVanishesIsProposedOutOfTheSelection) {
    for (const bool accept : {true, false}) {
        Use(MakeRows(3));
        Select({0, 1});
        // A copy, since the array that Row(1) refers to is about to be replaced.
        const RowRef vanishing = Row(1);
        owner.mayChange = [&](const RowSet&) { return accept; };
        // The rows left over are the same objects, so row 0 keeps its selection and only row 1 has
        // to be proposed out.
        list.SetRows(std::make_shared<const RowArray>(RowArray{Row(0), Row(2)}));
        std::vector<std::string> expected{"8:0"};
        if (accept) {
            expected.push_back("3:1");
            expected.push_back("1");
        }
        EXPECT_EQ(owner.notices, expected) << accept;
        // If the owner refuses, the selection goes on holding a row that is no longer in the list.
        EXPECT_EQ(list.CopySelection().count(vanishing), accept ? 0u : 1u);
        owner.mayChange = [](const RowSet&) { return true; };
    }
}

TEST_F(SourceListModel, AsksAboutADraggedOverRowOncePerEntry) {
    Use(MakeRows(5, {3}));
    owner.canDrop = [&](const RowRef& row) { return row != Row(2); };
    const SourceListDrag drag;
    list.DragEnter();
    // Each step depends on the ones before. Moving 3 within r0 asks nothing, but coming back from
    // r1 asks again. Separator 3 clears the target without a question, and r0, still the last row
    // asked about, is then neither asked nor made the target again. Row 2 is asked about but
    // refused.
    const struct {
        double y;
        const char* asked;  // nullptr: nothing asked
        int dropRow;        // -1: none
    } steps[] = {
        {Middle(0), "6:r0", 0}, {Middle(0) + 3, nullptr, 0}, {Middle(1), "6:r1", 1},
        {Middle(0), "6:r0", 0}, {Middle(3), nullptr, -1},    {Middle(0), nullptr, -1},
        {300, nullptr, -1},     {Middle(2), "6:r2", -1},
    };
    for (const auto& step : steps) {
        owner.notices.clear();
        list.DragWithin(step.y, drag);
        EXPECT_EQ(owner.notices,
                  step.asked ? std::vector<std::string>{step.asked} : std::vector<std::string>{})
            << step.y;
        EXPECT_EQ(list.DropRow() ? list.IndexOf(list.DropRow()) : -1, step.dropRow) << step.y;
        for (int index = 0; index < 5; ++index) {
            // The flag must follow the target: set on the drop row alone, and on no row when
            // dropRow is -1.
            EXPECT_EQ((Row(index)->State() & kRowDropTarget) != 0, index == step.dropRow);
        }
    }
    EXPECT_EQ(display.cursor, DragCursor::kNotAllowed);
    owner.notices.clear();
    // The owner hears of the drop even without a target, with a null row, and its false is what
    // the caller gets.
    EXPECT_FALSE(list.DragReceive(drag));
    EXPECT_EQ(owner.notices, (std::vector<std::string>{"7:none"}));
    EXPECT_FALSE(list.IsDragInside());
}

TEST_F(SourceListModel, ADropTargetThatVanishesIsNotOffered) {
    Use(MakeRows(3));
    const SourceListDrag drag;
    list.DragEnter();
    list.DragWithin(Middle(1), drag);
    // An assertion, because without a target at this point the rest would pass without proving
    // anything.
    ASSERT_EQ(list.DropRow(), Row(1));
    list.SetRows(std::make_shared<const RowArray>(RowArray{Row(0), Row(2)}));
    owner.notices.clear();
    EXPECT_FALSE(list.DragReceive(drag));
    EXPECT_EQ(owner.notices, (std::vector<std::string>{"7:none"}));
}

TEST_F(SourceListModel, EveryWayOfEndingARenameReportsTheFieldsText) {
    Use(MakeRows(3));
    // Each lambda looks up its rows when it is called, so it works on the array installed for that
    // round.
    const struct {
        const char* name;
        std::function<void()> end;
    } ways[] = {
        {"escape or return", [&] { display.DeactivateRenameField(); }},
        {"a click in the list", [&] { list.Click(Middle(2), false, false); }},
        {"the focus goes", [&] { list.SetFocusPart(0); }},
        {"another rename", [&] { list.BeginRename(Row(2)); }},
        {"the row vanishes",
         [&] {
             list.SetRows(std::make_shared<const RowArray>(RowArray{Row(0), Row(2)}));
         }},
    };
    for (const auto& way : ways) {
        Use(MakeRows(3));
        list.BeginRename(Row(1));
        EXPECT_TRUE(Row(1)->State() & kRowLabelHidden);
        // Set after BeginRename, which opens the field and fills it with the row's label.
        display.fieldText = "edited";
        const RowRef renamed = Row(1);
        owner.notices.clear();
        way.end();
        // Stops the test here if nothing was noted, since front() on an empty vector is undefined.
        ASSERT_FALSE(owner.notices.empty()) << way.name;
        // Only the first notice is compared: a click goes on to change the selection, and the
        // rename must be reported before that.
        EXPECT_EQ(owner.notices.front(), "5:r1=edited") << way.name;
        EXPECT_FALSE(renamed->State() & kRowLabelHidden) << way.name;
        // "Another rename" leaves row 2 being renamed; this ends it so the next round starts
        // without one. After the other ways there is no rename left and the call must do no harm.
        list.EndRename();
        display.fieldOpen = false;
    }
}

TEST_F(SourceListModel, ARowThatVanishesEndsItsRenameBeforeTheNewRowsAreInstalled) {
    Use(MakeRows(3));
    list.BeginRename(Row(1));
    std::size_t rowsWhenEnded = 0;
    // A local struct cannot capture the test's variables, so it reaches the list and the counter
    // through pointers.
    struct Owner : RecordingOwner {
        ZLCustomListData* list;
        std::size_t* seen;
        void RenameEnded(const RowRef&, const std::string&) override {
            *seen = list->Rows()->size();
        }
    } counting;
    counting.list = &list;
    counting.seen = &rowsWhenEnded;
    list.SetOwner(counting);
    // MakeRows creates new objects, so none of the old rows survives. The size of 3 seen in
    // RenameEnded shows that the old array was still installed at that moment.
    list.SetRows(MakeRows(1));
    EXPECT_EQ(rowsWhenEnded, 3u);
    EXPECT_EQ(list.RenameRow(), nullptr);
    // The temporary owner is destroyed at the end of this test body, before the fixture's list, so
    // the list must not keep referring to it.
    list.SetOwner(owner);
}

TEST_F(SourceListModel, PlacesTheBadgePillAndNarrowsTheLabel) {
    const ListRect row{0, 40, 150, 20};
    // The pill is the text plus 8, but at least 16: 12 gives 20, and 3 gives 16 rather than 11.
    // The label loses the pill and a gap of 2 from its full 126: 126 - 20 - 2 = 104.
    const struct {
        bool badge;
        double textWidth;
        double pillWidth;
        double labelWidth;
    } cases[] = {{true, 12, 20, 104}, {true, 8, 16, 108}, {true, 3, 16, 108}, {false, 0, 0, 126}};
    for (const auto& c : cases) {
        const RowLayout layout = ZLCustomListRowLayout(row, c.badge, c.textWidth);
        EXPECT_EQ(layout.pill.width, c.pillWidth) << c.textWidth;
        EXPECT_EQ(layout.label.width, c.labelWidth) << c.textWidth;
        EXPECT_EQ(layout.icon, (ListRect{4, 42, 16, 16}));
        if (c.badge) {
            // The right edge stays 2 inside the row's 150 whatever the pill's width, so a wider
            // badge grows to the left.
            EXPECT_EQ(layout.pill.x + layout.pill.width, 148);
            EXPECT_EQ(layout.pill.y, 42);
        }
    }
}

TEST(SourceListRows, StartWithoutStateOrBadge) {
    const auto row = ZLCustomListRowCreate("Label", {FourCC("Zeph"), FourCC("MyDL")}, 7);
    EXPECT_EQ(row->State(), 0u);
    EXPECT_EQ(row->BadgeValue(), kNoBadge);
    EXPECT_EQ(row->Label(), "Label");
    EXPECT_EQ(row->Icon(), (SourceListIcon{FourCC("Zeph"), FourCC("MyDL")}));
    EXPECT_EQ(row->Identifier(), 7u);
}

TEST(SourceListRows, SelectionBoundsCountOnlyRowsOfTheArrayThatAreNoSeparators) {
    RowArray rows;
    for (int index = 0; index < 9; ++index) {
        rows.push_back(ZLCustomListRowCreate("", {}, index));
    }
    rows[4]->SetState(kRowSeparator);
    const RowRef outsider = ZLCustomListRowCreate("", {}, 99);
    // With no row that counts, first is the array's size, 9, and last is -1, so a loop from first
    // to last does nothing. The separator and the outsider are passed over even when mixed with a
    // real row, which leaves 6 as both bounds.
    const struct {
        RowSet set;
        int first, last;
    } cases[] = {{{}, 9, -1},
                 {{rows[4]}, 9, -1},
                 {{outsider}, 9, -1},
                 {{rows[5], rows[2], rows[7]}, 2, 7},
                 {{rows[4], rows[6], outsider}, 6, 6}};
    for (const auto& c : cases) {
        const auto bounds = ZLCustomListGetSelectionBounds(rows, c.set);
        EXPECT_EQ(bounds.first, c.first);
        EXPECT_EQ(bounds.last, c.last);
    }
}

TEST(SourceListRows, SetsAndMapsCompareRowsByIdentity) {
    const RowRef a = ZLCustomListRowCreate("a", {}, 9);
    const RowRef b = ZLCustomListRowCreate("a", {}, 9);
    // Both rows have identifier 9, and the later one takes the entry.
    EXPECT_EQ(ZLCustomListCreateIdentifierMap({a, b}).at(9), b);
    EXPECT_EQ(CreateSetFromArray({a, a}).size(), 1u);
    // Equal label and identifier do not make two rows one; only the same object given twice
    // collapses.
    EXPECT_EQ(CreateSetFromArray({a, b}).size(), 2u);
    EXPECT_TRUE(CreateSetFromArray({}).empty());
    EXPECT_EQ(GetAnySetValue({}), nullptr);
    const RowSet left{a, b}, right{b};
    EXPECT_EQ(CreateSetMinusSet(left, right), RowSet{a});
    EXPECT_EQ(CreateSetUnionSet(RowSet{a}, right), left);
    // The difference and the union are new sets, so their operands keep their rows.
    EXPECT_EQ(left.size(), 2u);
}

}  // namespace
}  // namespace zl
