// The main list behind the queue's container view: History shown through the MainList seam with
// the real queue tables, its open days refilled, rows removed at any depth.
#include <gtest/gtest.h>
#include <QTreeView>
#include <set>

#include "core/application.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "mainwindow/main_list_service.h"
#include "queue/column_layout.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl {
namespace {

class MainListServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetQueueTables();
        ResetFolderTables();
        AddMissingStandardFolders();
        gHistoryDays.clear();
        gFilters.clear();
        CreateShownContainerSet();
        gSettings = PreferenceSettings{};
        // The last callback counts its calls, which lets a test see that the list reported to its
        // window.
        service = std::make_shared<MainListService>(
            list, MainListService::WindowParts{[] { return std::string(); }, [] {},
                                               [this] { ++counted; }});
        ServiceSet services = NullServices();
        services.Install(service);
        InstallServices(std::move(services));
    }
    // The installed set shares ownership of the service, so it is replaced first; the reset then
    // drops the fixture's share while the list the service works on still exists.
    void TearDown() override {
        InstallServices(NullServices());
        service.reset();
        gHistoryDays.clear();
        gFilters.clear();
        ResetQueueTables();
        ResetFolderTables();
    }

    // Creates a finished download for each uid and a day that refers to them. The day is owned by
    // gHistoryDays through a pointer, so the returned reference survives later calls.
    HistoryDay& Day(std::uint32_t key, std::vector<std::uint32_t> uids, bool expanded) {
        auto day = std::make_unique<HistoryDay>();
        day->dayKey = key;
        day->expanded = expanded;
        for (std::uint32_t uid : uids) {
            auto element = std::make_unique<DownloadQueueElement>();
            element->uid = uid;
            element->name = "file" + std::to_string(uid);
            element->status = ElementStatus::kFinished;
            gDownloadElements.Lock()->emplace(uid, std::move(element));
            day->uids.push_back(uid);
        }
        day->uids.push_back(999);  // its element has gone
        HistoryDay& record = *day;
        gHistoryDays.emplace(key, std::move(day));
        return record;
    }

    gui::ListControl list;
    std::shared_ptr<MainListService> service;
    int counted = 0;
};

TEST_F(MainListServiceTest, HistoryShowsItsDaysAndReopensTheOpenOne) {
    HistoryDay& older = Day(1000, {1, 2}, false);
    HistoryDay& newer = Day(2000, {3}, true);
    ShowContainer(kHistoryContainer);

    const auto newerRow = RowOf(newer);
    const auto olderRow = RowOf(older);
    const gui::ItemID third = RowOf(*FindElement(3));
    // The day with the higher key stands first, 2000 above 1000, although it was added second.
    EXPECT_EQ(list.Items(gui::kNoItem, false), (std::vector<gui::ItemID>{newerRow, olderRow}));
    // The day lists 3 and 999, but a uid without an element gets no row.
    EXPECT_EQ(list.Items(newerRow, false), std::vector<gui::ItemID>{third});
    EXPECT_EQ(list.ColumnAt(0), kCellButtonsColumn);
    EXPECT_GT(counted, 0);
    // The layout kept for the folder record leaves the buttons column out.
    const auto columns = service->CopyColumnLayout();
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->sortProperty, kNameColumn);
    ASSERT_EQ(columns->layout.size(), 96u);
    // The first four bytes read big-endian as 0x0401, or 1025, so the stored layout starts with a
    // real column although the buttons column is first on screen.
    EXPECT_EQ(Bytes(columns->layout.begin(), columns->layout.begin() + 4), (Bytes{0, 0, 4, 1}));

    // A child row goes on its own when its table says so; a user's close clears the day's open
    // flag.
    PostMainListChange(MainListChange::RowsRemoved({third}));
    EXPECT_TRUE(list.Items(newerRow, false).empty());
    // Going through the view acts as the user would. Top row 0 is the newer day and row 1 the
    // older; opening the older one sets its flag and also fills in its two existing downloads.
    list.View()->collapse(list.View()->model()->index(0, 0));
    EXPECT_EQ(newer.expanded, 0);
    list.View()->expand(list.View()->model()->index(1, 0));
    EXPECT_EQ(older.expanded, 1);
    EXPECT_EQ(list.Items(olderRow, false).size(), 2u);

    // A list whose window has gone hears nothing more.
    InstallServices(NullServices());
    // Both owners have to let go before the service is destroyed. The change posted next then
    // reaches no list, and the two day rows stay.
    service.reset();
    PostMainListChange(MainListChange::AllRowsRemoved());
    EXPECT_EQ(list.Items(gui::kNoItem, false).size(), 2u);
}

TEST_F(MainListServiceTest, MyFiltersListsTheFiltersWithTheFilesEachFiles) {
    SetFilters({DownloadFilter{.name = "Pictures", .extensions = {"jpg", "png"}},
                DownloadFilter{.name = "Movies", .extensions = {"mov"}}});
    // Set after SetFilters() has filled the table and before the container is shown, which is when
    // the open state is used.
    gFilters[1]->expanded = true;  // Movies was left open
    // One file for each filter and one, c.txt, that matches neither and must not turn up as a row
    // of its own.
    for (const auto& [uid, name] : {std::pair{1u, "a.jpg"}, {2u, "b.mov"}, {3u, "c.txt"}}) {
        auto element = std::make_unique<DownloadQueueElement>();
        element->uid = uid;
        element->name = name;
        gDownloadElements.Lock()->emplace(uid, std::move(element));
    }
    ShowContainer(kMyFiltersContainer);

    const auto pictures = RowOf(*gFilters[0]);
    const auto movies = RowOf(*gFilters[1]);
    const std::vector<gui::ItemID> top = list.Items(gui::kNoItem, false);
    // Compared as sets, so the order of the filters is left open; the size check catches a
    // duplicate that the set would hide.
    EXPECT_EQ(std::set(top.begin(), top.end()), (std::set<gui::ItemID>{pictures, movies}));
    EXPECT_EQ(top.size(), 2u);
    EXPECT_EQ(list.Items(movies, false), std::vector<gui::ItemID>{RowOf(*FindElement(2))});

    // A reload keeps the open filter open; an empty table leaves the list empty.
    ReloadMainList();
    EXPECT_EQ(list.Items(movies, false), std::vector<gui::ItemID>{RowOf(*FindElement(2))});
    // No reload is asked for here: replacing the filters has to empty the shown list by itself.
    SetFilters({});
    EXPECT_TRUE(list.Items(gui::kNoItem, false).empty());
}

}  // namespace
}  // namespace zl
