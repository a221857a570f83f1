// Texts of the main list as the queue window shows them: columns that were given no width are
// as wide as their texts, and a text cut in a column of a given width keeps its beginning and
// its count, and shows whole in its help tag.
#include <gtest/gtest.h>
#include <QHelpEvent>
#include <QToolTip>

#include "mainwindow/main_list_columns.h"
#include "platform/gui/list_view.h"
#include "queue/filters.h"
#include "queue/history.h"
#include "tests/mainwindow/queue_window_fixture.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDayKey = 3824755200;  // 14 March 2025, midnight UTC
constexpr double kEvening = 763603200 + 20 * 3600.0;

class MainListTextsTest : public QueueWindowTest {
  protected:
    void TearDown() override {
        gHistoryDays.clear();
        QueueWindowTest::TearDown();
    }
    // A day of History, open, holding finished downloads of these names.
    void HistoryOf(const std::vector<std::string>& names) {
        auto day = std::make_unique<HistoryDay>();
        day->dayKey = kDayKey;
        day->expanded = 1;
        for (const std::string& name : names) {
            DownloadQueueElement& element = Download(name, ElementStatus::kFinished, 20000, 20000);
            element.startDate = kEvening;
            element.endDate = kEvening + 42;
            RemoveFromQueueOrder(element);
            FindFolder(kMyDownloadsContainer)->items->erase(element.uid);
            day->uids.push_back(element.uid);
        }
        gHistoryDays.emplace(kDayKey, std::move(day));
    }
    gui::ListView& View() { return *static_cast<gui::ListView*>(window_->List().View()); }
    int Logical(gui::PropertyID property) {
        const auto& columns = static_cast<const gui::ListModel*>(View().model())->Columns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].property == property) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The help tag of the row's cell in the column, as a pause of the pointer over it shows it.
    std::string HelpTagOver(const QModelIndex& row, gui::PropertyID property) {
        const QModelIndex cell = row.siblingAtColumn(Logical(property));
        const QPoint at = View().visualRect(cell).center();
        QHelpEvent help(QEvent::ToolTip, at, View().viewport()->mapToGlobal(at));
        QApplication::sendEvent(View().viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    }
};

TEST_F(MainListTextsTest, HistoryShowsItsNamesAndDatesWholeAndACutDayKeepsItsCount) {
    gSettings.mainWindow = {20, 20, 900, 420};
    HistoryOf({"f10.bin", "A rather long file name for the history view.tar.gz", "f2.bin"});
    Build();
    // History alone, as a click on its sidebar row shows it: its own columns.
    sidebar_->SelectSourceListRow(kHistoryContainer);
    window_->Window()->Widget()->show();
    test::ProcessEvents();
    View().expandAll();
    test::ProcessEvents();

    const gui::ListControl& list = window_->List();
    ASSERT_EQ(list.Items(gui::kNoItem, true).size(), 4u);
    for (const gui::PropertyID property : {kNameColumn, kStartDateColumn, kEndDateColumn}) {
        const int logical = Logical(property);
        ASSERT_GE(logical, 0) << property;
        EXPECT_GE(list.ColumnWidth(property), View().ContentWidth(logical)) << property;
    }
    EXPECT_TRUE(test::MatchesReference(
        test::Grab(window_->Window()->Widget()),
        fs::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference/history_texts.png"));

    // A width the user gave stays; the day keeps its beginning and its count, whole in its tag.
    window_->List().SetColumnWidth(kNameColumn, 90);
    test::ProcessEvents();
    EXPECT_EQ(list.ColumnWidth(kNameColumn), 90);
    QModelIndex day;
    for (int row = 0; row < View().model()->rowCount(); ++row) {
        const QModelIndex name = View().model()->index(row, Logical(kNameColumn));
        if (name.data().toString().endsWith(" (3)")) {
            day = name;
        }
    }
    ASSERT_TRUE(day.isValid());
    EXPECT_EQ(HelpTagOver(day, kNameColumn), "14 Mar 2025 (3)");
    EXPECT_TRUE(test::MatchesReference(
        test::Grab(window_->Window()->Widget()),
        fs::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference/history_texts_cut.png"));
    window_->Window()->Widget()->hide();
}

// The layout a container keeps (when another container is shown, and in the queue file for the
// next start) holds the widths the user gave, not those the program chose: read back, a column
// the program sized goes on following its texts, and one the user sized keeps its width.
TEST_F(MainListTextsTest, AKeptLayoutLeavesTheProgramsWidthsFollowingTheTexts) {
    gSettings.mainWindow = {20, 20, 900, 420};
    SetFilters({DownloadFilter{.name = "Pictures", .extensions = {"jpg"}}});
    Build();
    window_->Window()->Widget()->show();
    const auto showFiltersAgain = [&] {
        sidebar_->SelectSourceListRow(kMyDownloadsContainer);
        test::ProcessEvents();
        sidebar_->SelectSourceListRow(kMyFiltersContainer);
        test::ProcessEvents();
    };
    showFiltersAgain();
    const int fitted = window_->List().ColumnWidth(kNameColumn);
    showFiltersAgain();

    SetFilters({DownloadFilter{.name = "Pictures", .extensions = {"jpg"}},
                DownloadFilter{.name = "Compressed Archives and Disk Images",
                               .extensions = {"zip", "dmg"}}});
    test::ProcessEvents();
    const int logical = Logical(kNameColumn);
    EXPECT_GT(View().ContentWidth(logical), fitted);
    EXPECT_GE(window_->List().ColumnWidth(kNameColumn), View().ContentWidth(logical));

    window_->List().SetColumnWidth(kNameColumn, 130);
    showFiltersAgain();
    EXPECT_EQ(window_->List().ColumnWidth(kNameColumn), 130);
    window_->Window()->Widget()->hide();
    SetFilters({});
}

}  // namespace
}  // namespace zl
