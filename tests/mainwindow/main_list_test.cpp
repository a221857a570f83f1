// The main list over the real queue, host and received-file tables: the cells' texts, the sort
// rules, the in-cell buttons followed through the list control, and the drawing plans.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QTreeView>
#include <ctime>

#include "core/application.h"
#include "core/host_tables.h"
#include "core/preferences.h"
#include "core/services.h"
#include "mainwindow/main_list.h"
#include "mainwindow/main_list_columns.h"
#include "mainwindow/main_list_item_data.h"
#include "mainwindow/main_list_row_helpers.h"
#include "mainwindow/main_list_rows.h"
#include "mainwindow/main_list_sorting.h"
#include "mainwindow/main_list_texts.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/strings/localized_strings.h"
#include "queue/column_layout.h"
#include "queue/download_element.h"
#include "queue/history.h"
#include "queue/host_listing_rows.h"
#include "queue/scheduler.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/support/null_services.h"
#include "tests/support/upload_rows_fake.h"

namespace zl {
namespace {

using gui::ItemID;

struct Windows : NullWindows {
    void RunModalAlert(std::string_view text) override { alerts.emplace_back(text); }
    void ShowEditDownloadDialog(std::uint32_t uid) override { edited.push_back(uid); }
    std::vector<std::string> alerts;
    std::vector<std::uint32_t> edited;
};

// The upload rows a test puts into the inherited `uploads` map are what the list reads. A cancel
// arrives as a row key and is turned back into a row ID here, so it can be compared directly with
// the ItemID the test clicked.
struct Sharing : test::UploadRowsFake {
    void CancelUpload(const RowKey& row) override { cancelled.push_back(RowIDOfKey(row)); }
    std::vector<std::uintptr_t> cancelled;
};

// The list code reads process-wide tables, so the fixture resets them around each test. Both fakes
// are built with the fixture, before SetUp, and the fixture keeps its own pointer to them after
// installing them so that tests can read what they recorded.
class MainListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetQueueTables();
        gSettings = PreferenceSettings{};
        gCurrentContainer = kMyDownloadsContainer;
        // Starts from a full set of null services and replaces two of them. A test that needs a
        // further service installs it on this set before it is moved into InstallServices.
        ServiceSet services = NullServices();
        services.Install(windows);
        services.Install(sharing);
        InstallServices(std::move(services));
    }
    // Favourites, sensitive servers and history days are emptied here and not by name in SetUp, so
    // a test depends on the one before it having been torn down. A test that fills another global
    // table has to empty it itself.
    void TearDown() override {
        gFavourites.Lock()->clear();
        gSensitiveServers.Lock()->clear();
        gHistoryDays.clear();
        ResetQueueTables();
        InstallServices(NullServices());
    }

    // Builds a record, hands its ownership to gDownloadElements and returns a reference. The
    // record lives on the heap, so the reference survives later insertions and tests may change
    // fields after the row is listed; it dangles once the uid is erased from the table.
    DownloadQueueElement& Element(std::string name, ElementStatus status, std::int64_t size,
                                  std::int64_t done) {
        auto element = std::make_unique<DownloadQueueElement>();
        element->uid = nextUID++;
        element->name = std::move(name);
        element->status = status;
        element->fileSize = size;
        element->progress = done;
        // The host is the same for all records made here, so one entry in the sensitive server
        // list covers them. Parse's result is dereferenced unchecked, so the name must form a
        // valid URL path; an empty one is used too.
        element->mirrors.push_back({*Url::Parse("http://files.example/" + element->name), {}});
        // Taken before the move below, because `element` is null once the table owns the record.
        DownloadQueueElement& record = *element;
        gDownloadElements.Lock()->emplace(record.uid, std::move(element));
        return record;
    }

    // A second call with the same key replaces the earlier day and destroys it, so a reference
    // from the first call must not be used afterwards.
    static HistoryDay& AddHistoryDay(std::uint32_t key) {
        auto& day = gHistoryDays[key];
        day = std::make_unique<HistoryDay>();
        day->dayKey = key;
        return *day;
    }

    static std::string Text(ItemID row, gui::PropertyID property) {
        gui::ItemData data;
        EXPECT_EQ(QueueListItemData(row, property, data, false), noErr);
        return data.text.value_or("<none>");
    }

    // The cache key of the icon the name cell shows; 0 for none.
    static qint64 NameIcon(ItemID row) {
        gui::ItemData data;
        EXPECT_EQ(QueueListItemData(row, kNameColumn, data, false), noErr);
        return data.iconImage.isNull() ? 0 : data.iconImage.cacheKey();
    }
    // Comparing cache keys checks that two names get the same icon data, not two icons that merely
    // look alike.
    static qint64 IconOf(std::string_view fileName) { return FileIconOfName(fileName).cacheKey(); }

    std::shared_ptr<Windows> windows = std::make_shared<Windows>();
    std::shared_ptr<Sharing> sharing = std::make_shared<Sharing>();
    // Uids count up from 100 in order of creation and start again with each test, since the
    // fixture is built anew.
    std::uint32_t nextUID = 100;
};

TEST(MainListTexts, ByteCountsDurationsAndOrdinals) {
    EXPECT_EQ(ByteCountText(-5), "-5 bytes");
    EXPECT_EQ(ByteCountText(1023), "1023 bytes");
    EXPECT_EQ(ByteCountText(1024), "1 KB");
    // Kilobytes are cut, not rounded: 1048575 / 1024 is 1023.999, shown as 1023. One byte more
    // reaches 1024 * 1024 and changes to megabytes with one decimal.
    EXPECT_EQ(ByteCountText(1048575), "1023 KB");
    EXPECT_EQ(ByteCountText(1048576), "1.0 MB");
    EXPECT_EQ(DurationText(59), "59s");
    EXPECT_EQ(DurationText(60), "1:00");
    EXPECT_EQ(DurationText(3600), "1:00:00");
    // 3725 s is 1 h, 2 min and 5 s. Minutes and seconds after the leading part are padded to two
    // digits, while below a minute the plain "59s" form is used.
    EXPECT_EQ(DurationText(3725), "1:02:05");
    // The key is chosen by the last digit, except that 11 to 13, also as the last two digits of
    // 111, take "th". 21 has a key of its own ending in 2, whereas 1 and 101 share one. Zero and
    // negative positions fall back to "th" instead of failing.
    const std::pair<int, std::string> ordinals[] = {
        {1, "Queued (%dst)"},   {2, "Queued (%dnd)"},   {3, "Queued (%drd)"},
        {4, "Queued (%dth)"},   {11, "Queued (%dth)"},  {12, "Queued (%dth)"},
        {13, "Queued (%dth)"},  {21, "Queued (%dst)2"}, {22, "Queued (%dnd)"},
        {101, "Queued (%dst)"}, {111, "Queued (%dth)"}, {0, "Queued (%dth)"},
        {-1, "Queued (%dth)"},
    };
    for (const auto& [position, key] : ordinals) {
        EXPECT_EQ(QueuedOrdinalKey(position), key) << position;
    }
    EXPECT_EQ(QueuedOrdinalText(1), "Queued (1st)");
}

// With the string table the application loads, every ordinal reads as English does.
TEST(MainListTexts, QueuedOrdinalsWithTheApplicationsStringTable) {
    // Without the table the comparisons below would say nothing about the shipped texts, so a
    // failed load ends the test here.
    ASSERT_TRUE(LoadApplicationStringTables());
    // The tens from 21 to 91 guard the separate key for 21: its trailing 2 must not reach the
    // text. 111 and 121 differ because the last two digits decide first.
    const std::pair<int, std::string> texts[] = {
        {1, "Queued (1st)"},     {2, "Queued (2nd)"},     {3, "Queued (3rd)"},
        {4, "Queued (4th)"},     {11, "Queued (11th)"},   {12, "Queued (12th)"},
        {13, "Queued (13th)"},   {21, "Queued (21st)"},   {22, "Queued (22nd)"},
        {23, "Queued (23rd)"},   {31, "Queued (31st)"},   {41, "Queued (41st)"},
        {51, "Queued (51st)"},   {61, "Queued (61st)"},   {71, "Queued (71st)"},
        {81, "Queued (81st)"},   {91, "Queued (91st)"},   {101, "Queued (101st)"},
        {111, "Queued (111th)"}, {121, "Queued (121st)"}, {1001, "Queued (1001st)"},
    };
    for (const auto& [position, text] : texts) {
        EXPECT_EQ(QueuedOrdinalText(position), text) << position;
    }
    // The table is global, so it is emptied for the tests that run later and expect none to be
    // loaded. A failed EXPECT above does not return, so this line is still reached.
    ClearStringTable();
}

TEST(MainListTexts, HistoryDaysAcrossAYearEnd) {
    // Gives local noon as seconds since the start of 2001 in UTC, which is 978307200 s after the
    // Unix epoch. Noon keeps the time well away from the day's edges, and tm_isdst of -1 lets
    // mktime work out summer time, so the day key does not slip by an hour's difference.
    auto localNoon = [](int year, int month, int day) {
        tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = 12;
        local.tm_isdst = -1;
        return static_cast<double>(::mktime(&local)) - 978307200.0;
    };
    // On the first of January, yesterday has another year, month and day number, so a label made
    // by subtracting parts of the date would miss it.
    const double now = localNoon(2026, 1, 1);
    EXPECT_EQ(HistoryDayLabel(DayKeyForAbsoluteTime(now), now), "Today");
    EXPECT_EQ(HistoryDayLabel(DayKeyForAbsoluteTime(localNoon(2025, 12, 31)), now), "Yesterday");
    // Two days back the label turns into a date. Only its year is checked here, leaving the rest
    // of the format open.
    const std::string older = HistoryDayLabel(DayKeyForAbsoluteTime(localNoon(2025, 12, 30)), now);
    EXPECT_NE(older, "Yesterday");
    EXPECT_NE(older.find("2025"), std::string::npos) << older;
}

TEST_F(MainListTest, DownloadCellsShowTheEdgeCases) {
    // With the size unknown (-1), the size cell falls back to the 500 bytes received; the next
    // record has neither a size nor progress and so reads "Unknown".
    auto& unknownSome = Element("a", ElementStatus::kHeld, -1, 500);
    auto& unknownNone = Element("b", ElementStatus::kHeld, 0, 0);
    // Only 10 of 3000 bytes are recorded as done, yet the percentage must read 100%: the finished
    // status outweighs the counted progress.
    auto& finished = Element("c", ElementStatus::kFinished, 3000, 10);
    auto& third = Element("d", ElementStatus::kDownloading, 3, 1);
    auto& slow = Element("e", ElementStatus::kDownloading, 10000, 0);
    // 10000 bytes at 0.2 KB a second would take about 49 s, but a rate this low is treated as too
    // slow to estimate from, so the cell says "Unknown".
    slow.rate = 0.2f;
    auto& fast = Element("f", ElementStatus::kDownloading, 1024 * 100, 0);
    // Rates are in units of 1024 bytes a second: 100 * 1024 bytes left at 1.0 gives 100 s, shown
    // as 1:40. Were the unit 1000 bytes, the cell would read 1:42.
    fast.rate = 1.0f;
    auto& queued = Element("g", ElementStatus::kQueued, 100, 0);
    queued.connections = 6;
    // Cut to whole seconds, so 59.7 stays "59s" and does not round up into the minute form.
    queued.duration = 59.7;
    // The server of all these mirrors is now listed as sensitive, which is why the record asking
    // for 6 connections shows 1.
    gSensitiveServers.Lock()->push_back("files.example");

    struct Case {
        DownloadQueueElement& element;
        gui::PropertyID property;
        std::string text;
    } cases[] = {
        {unknownSome, kSizeColumn, "500 bytes"},
        {unknownNone, kSizeColumn, "Unknown"},
        {finished, kPercentColumn, "100%"},
        {third, kPercentColumn, "33.33%"},
        {unknownNone, kPercentColumn, ""},
        {slow, kEstimatedTimeColumn, "Unknown"},
        {fast, kEstimatedTimeColumn, "1:40"},
        {queued, kEstimatedTimeColumn, ""},
        {queued, kConnectionCountColumn, "1"},
        {queued, kElapsedTimeColumn, "59s"},
        {queued, kRateColumn, ""},
        {fast, kRateColumn, "1.0"},
        {queued, kURLColumn, "http://files.example/g"},
    };
    // Tests run to the end on a mismatch; the element's name and the column number printed with it
    // tell which case failed.
    for (const Case& c : cases) {
        EXPECT_EQ(Text(RowOf(c.element), c.property), c.text)
            << c.element.name << " column " << c.property;
    }
    // No measured time, so no speed.
    EXPECT_EQ(Text(RowOf(finished), kRateColumn), "0.0");
    finished.duration = 2;  // 3000 bytes in 2 s
    // The speed comes from the file size, not from `progress`: 3000 bytes in 2 s is about 1.46 KB
    // a second, rounded to 1.5. From the 10 bytes in `progress` it would have read 0.0.
    EXPECT_EQ(Text(RowOf(finished), kRateColumn), "1.5");
    gui::ItemData custom;
    // The status cell is custom drawn, so it has no item data and must answer with this error; its
    // text comes from StatusText and QueueListDrawCell instead. An empty row, checked next, is
    // answered without an error.
    EXPECT_EQ(QueueListItemData(RowOf(queued), kStatusColumn, custom, false),
              errDataBrowserPropertyNotSupported);
    EXPECT_EQ(QueueListItemData(gui::kNoItem, kNameColumn, custom, false), noErr);
}

TEST_F(MainListTest, NameCellsShowTheIconOfTheNamesExtension) {
    auto& download = Element("notes.txt", ElementStatus::kQueued, 0, 0);
    // "other.txt" exists nowhere: the icon is found from the extension in the name, without
    // looking at a file.
    EXPECT_EQ(NameIcon(RowOf(download)), IconOf("other.txt"));
    download.name = "film.mov";  // renamed: the icon follows the name
    EXPECT_EQ(NameIcon(RowOf(download)), IconOf("film.mov"));
    // Guards the two checks above, which would also pass if all extensions shared one icon.
    EXPECT_NE(NameIcon(RowOf(download)), IconOf("notes.txt"));

    const ItemID upload = test::UploadRowOf(1);
    // Of two extensions the last one counts, so archive.tar.gz has the icon of any .gz name.
    // Upload rows take their name from the sharing fake and follow the same rule as downloads.
    sharing->uploads[upload].fileName = "archive.tar.gz";
    EXPECT_EQ(NameIcon(upload), IconOf("b.gz"));

    // A peer's item without a name shows none; a local download's has the plain icon.
    auto& peerItem = Element("", ElementStatus::kFinished, 10, 10);
    // A hostID other than 0 marks the record as a peer's. With the same empty name, this field
    // alone decides between no icon and the plain one.
    peerItem.hostID = 64;
    EXPECT_EQ(NameIcon(RowOf(peerItem)), 0);
    peerItem.hostID = 0;
    EXPECT_EQ(NameIcon(RowOf(peerItem)), IconOf("README"));
}

TEST(MainListFileIcons, EachExtensionAndNamesWithoutADotShareOneIcon) {
    EXPECT_EQ(FileIconOfName("README").cacheKey(), FileIconOfName("LICENSE").cacheKey());
    EXPECT_FALSE(FileIconOfName("Makefile").isNull());
    EXPECT_EQ(FileIconOfName("a.pdf").cacheKey(), FileIconOfName("b.pdf").cacheKey());
}

TEST_F(MainListTest, FavouriteRenameKeepsTheRowAndRefusesTakenOrEmptyNames) {
    // RowOf is given the record stored in the table, through the iterator emplace returns, and not
    // the temporary it was built from. The table stays locked while the row is derived.
    const ItemID row = gFavourites.With([](FavouriteTable& table) {
        table.emplace("Other", Favourite{"Other", "o:2550", "bob", "", false, false, nullptr});
        return RowOf(
            table.emplace("Home", Favourite{"Home", "h:2550", "", "", true, false, nullptr})
                .first->second);
    });
    // An empty user name is shown as "Guest", and a favourite without a host as not connected.
    EXPECT_EQ(Text(row, kUserNameColumn), "Guest");
    EXPECT_EQ(Text(row, kServerStatusColumn), "Not Connected");

    // Its own name is no change: nothing to refuse.
    for (const char* refused : {"Home", "Other", ""}) {
        gui::ItemData edit;
        edit.text = refused;
        // `true` stores the text, as the list does when an in-cell edit ends. The outcome is
        // judged by the alerts and the table below, since the returned status is not looked at.
        QueueListItemData(row, kServerNameColumn, edit, true);
    }
    // Three edits give exactly two alerts: "Home" passes silently, "Other" is taken and "" is
    // empty. The order of the alerts follows that of the loop.
    EXPECT_EQ(windows->alerts,
              (std::vector<std::string>{"There is already a favourite with that name.",
                                        "You cannot save a favourite with an empty name."}));
    gui::ItemData edit;
    edit.text = "Studio";
    QueueListItemData(row, kServerNameColumn, edit, true);
    // The row ID from before the rename still leads to the favourite, so the list need not replace
    // the row.
    EXPECT_EQ(Text(row, kServerNameColumn), "Studio");
    // The table's key has to move along with the record's name; a copy left under "Home" would
    // keep the old name taken.
    EXPECT_TRUE(gFavourites.With(
        [](const FavouriteTable& t) { return t.count("Studio") == 1 && t.count("Home") == 0; }));

    gui::ItemData editable;
    QueueListItemData(row, gui::kItemEditableProperty, editable, false);
    // Unarmed, the property is left unset, which is different from being set to false.
    EXPECT_FALSE(editable.boolean.has_value());
    gFavouriteRenameArmed = true;
    QueueListItemData(row, gui::kItemEditableProperty, editable, false);
    EXPECT_EQ(editable.boolean, true);
    // Asking once uses up the permission, so it has to be armed again before the next rename.
    EXPECT_FALSE(gFavouriteRenameArmed);
}

// A favourite's row is found by its key: it shows what its record now holds, also after a
// rename elsewhere, and nothing once the favourite is gone.
TEST_F(MainListTest, AListedFavouriteIsFoundByItsKeyThroughARename) {
    const ItemID row = gFavourites.With([](FavouriteTable& table) {
        return RowOf(
            table.emplace("Home", Favourite{"Home", "h:2550", "", "", false, false, nullptr})
                .first->second);
    });
    EXPECT_EQ(ClassifyRow(row).kind, RowKind::kFavourite);

    gFavourites.With([](FavouriteTable& table) {
        // Extracting the node moves the record to its new key without copying or destroying it.
        // The key may be changed only while the node is out of the table, and key and name are
        // changed together because the rest of the code expects them to agree.
        auto node = table.extract("Home");
        node.key() = "Studio";
        node.mapped().name = "Studio";
        node.mapped().user = "ann";
        table.insert(std::move(node));
    });
    EXPECT_EQ(Text(row, kServerNameColumn), "Studio");
    EXPECT_EQ(Text(row, kUserNameColumn), "ann");

    gFavourites.Lock()->clear();
    // A row ID may outlive its favourite in the list. It must then classify as nothing rather than
    // lead to the destroyed record.
    EXPECT_EQ(ClassifyRow(row).kind, RowKind::kNone);
}

TEST_F(MainListTest, ComparatorsFollowTheirRulesAndTreatOtherPairsAsEqual) {
    // The records are shaped so that each rule has something to tell apart: names differing in
    // case alone, 50 against 10 percent, a rate measured from a duration against a current one, an
    // unknown size, and low and high priorities around the default.
    auto& stopped = Element("Alpha", ElementStatus::kCancelled, 100, 50);
    auto& running = Element("alpha", ElementStatus::kDownloading, 100, 10);
    running.rate = 1;
    auto& done = Element("Beta", ElementStatus::kFinished, 0, 2048);
    done.duration = 1;
    auto& unknown = Element("Gamma", ElementStatus::kDownloading, -1, 10);
    unknown.rate = 5;
    auto& low = Element("Delta", ElementStatus::kQueued, 10, 0);
    low.priority = kPriorityLow;
    low.queuePosition = 2;
    auto& high = Element("Eps", ElementStatus::kQueued, 10, 0);
    high.priority = kPriorityHigh;
    high.queuePosition = 1;
    const ItemID day = RowOf(AddHistoryDay(100));

    // `aFirst` is the answer for (a, b) and `bFirst` for (b, a). False both ways means the pair
    // ties, as for a download against a history day, or for a column without a rule for downloads.
    struct Case {
        ItemID a, b;
        gui::PropertyID property;
        bool aFirst, bFirst;
    } cases[] = {
        {RowOf(stopped), RowOf(running), kNameColumn, false, false},  // equal, ignoring case
        {RowOf(stopped), RowOf(running), kPercentColumn, true, false},
        {RowOf(running), RowOf(done), kPercentColumn, true, false},
        {RowOf(stopped), RowOf(done), kPercentColumn, false, false},
        {RowOf(done), RowOf(running), kEstimatedTimeColumn, true, false},
        {RowOf(running), RowOf(unknown), kEstimatedTimeColumn, true, false},
        {RowOf(unknown), RowOf(stopped), kEstimatedTimeColumn, false, false},
        {RowOf(unknown), RowOf(done), kSizeColumn, true, false},
        {RowOf(low), RowOf(stopped), kPriorityColumn, true, false},
        {RowOf(stopped), RowOf(high), kPriorityColumn, true, false},
        {RowOf(high), RowOf(low), kStatusColumn, true, false},  // by queue position
        {RowOf(stopped), RowOf(done), kRateColumn, true, false},
        {RowOf(stopped), day, kNameColumn, false, false},
        {RowOf(stopped), RowOf(running), kUserNameColumn, false, false},
    };
    for (const Case& c : cases) {
        // Asking in both directions catches a rule that claims both rows come first, which one
        // call could not show. The percent cases also show that ties do not carry over: stopped
        // goes before running and running before done, yet stopped and done tie.
        EXPECT_EQ(QueueListCompareItems(c.a, c.b, c.property), c.aFirst) << c.property;
        EXPECT_EQ(QueueListCompareItems(c.b, c.a, c.property), c.bFirst) << c.property;
    }
}

TEST_F(MainListTest, HistoryDaysSortNewestFirstThoughTheirRuleIsNoOrder) {
    std::vector<ItemID> rows;
    // Added out of order, so that neither insertion order nor its reverse is already the expected
    // result.
    for (std::uint32_t key : {200, 400, 300, 100}) {
        rows.push_back(RowOf(AddHistoryDay(key)));
    }
    // A day counts as coming before itself. The standard sorts require a comparator that answers
    // false here, so this rule must not be passed to std::sort or std::stable_sort.
    EXPECT_TRUE(QueueListCompareItems(rows[1], rows[1], kNameColumn));
    EXPECT_TRUE(QueueListCompareItems(rows[1], rows[2], kNameColumn));
    EXPECT_FALSE(QueueListCompareItems(rows[2], rows[1], kNameColumn));
    // gui::StableSortItems copes with such a rule. Sorting by size gives the same newest-first
    // order as the name column compared above, so days ignore the chosen column.
    gui::StableSortItems(
        rows, [](ItemID a, ItemID b) { return QueueListCompareItems(a, b, kSizeColumn); });
    std::vector<std::uint32_t> sorted;
    for (ItemID row : rows) {
        sorted.push_back(ClassifyRow(row).day->dayKey);
    }
    EXPECT_EQ(sorted, (std::vector<std::uint32_t>{400, 300, 200, 100}));
}

TEST_F(MainListTest, UploadRowsComeThroughTheSharingSeam) {
    const ItemID row = test::UploadRowOf(1);
    SharingRows::UploadRow upload;
    upload.fileName = "movie.mov";
    upload.fileSize = 4096;
    // A negative speed and a start date that is not a number both stand for "not known", and their
    // cells come out as empty text instead of "-1" or a date.
    upload.speed = -1;
    upload.startDate = std::nan("");
    upload.host = "studio.local";
    sharing->uploads[row] = upload;
    EXPECT_EQ(Text(row, kNameColumn), "movie.mov");
    EXPECT_EQ(Text(row, kSizeColumn), "4 KB");
    EXPECT_EQ(Text(row, kRateColumn), "");
    EXPECT_EQ(Text(row, kStartDateColumn), "");
    EXPECT_EQ(Text(row, kRemoteHostColumn), "studio.local");
    // Here the text is not set at all, unlike the empty texts above.
    EXPECT_EQ(Text(row, kEstimatedTimeColumn), "<none>");  // only while uploading
}

TEST_F(MainListTest, TheFooterCountsFavouritesAndDownloadsButNotDays) {
    auto& element = Element("a", ElementStatus::kQueued, 0, 0);
    const ItemID favourite = gFavourites.With([](FavouriteTable& table) {
        return RowOf(
            table.emplace("Home", Favourite{"Home", "h:2550", "", "", false, false, nullptr})
                .first->second);
    });
    gui::ListControl list;
    AddNameColumn(list);
    list.AddItems(gui::kNoItem, {RowOf(element), favourite, RowOf(AddHistoryDay(100))});
    QWidget window;
    auto* footer = new QLabel(&window);
    // UpdateItemCount is given just the list and the window, so it finds the label by this number.
    // The label belongs to the window, which deletes it.
    gui::SetControlNumber(footer, 28);
    UpdateItemCount(list, *gui::Window::Attach(&window));
    // Three rows are listed and two counted: the download and the favourite, without the history
    // day.
    EXPECT_EQ(footer->text(), "2 items");
}

TEST_F(MainListTest, AConnectedComputerOpensToItsFoldersAndTheirMatchingItems) {
    auto host = std::make_shared<ConnectedHost>();
    host->hostID = 64;
    host->hostName = "studio.local";
    host->displayName = "Studio";
    // operator[] creates the folder inside the host, and the reference stays good while its items
    // are filled in. The IDs 64, 7 and 1 used here are the host, folder and item by which
    // FindListingElement looks up a record later.
    RemoteFolder& movies = host->folders[7];
    movies.uid = 7;
    movies.name = "Movies";
    // The two items differ in what the test needs: this one matches the search and may be fetched,
    // the other does neither.
    movies.items[1] = RemoteItem{
        1, 7, "trailer.mov", {"http://studio.local/1"}, {}, 0, 2048, kRemoteItemFetchableFlag, 1,
        0, 0};
    movies.items[2] =
        RemoteItem{2, 7, "notes.txt", {"http://studio.local/2"}, {}, 0, 10, 0, 1, 0, 0};
    gConnectedHosts.Lock()->emplace(64, host);
    std::string search = "mov";
    gui::ListControl list;
    AddNameColumn(list);
    // The search text is asked for through the callback when a folder is filled, not copied at
    // construction. `search` and `list` are declared before mainList and so outlive it.
    QueueMainList mainList(list, [&] { return search; });
    const ItemID hostRow = RowOf(*host);
    list.AddItems(gui::kNoItem, {hostRow});
    EXPECT_EQ(Text(hostRow, kNameColumn), "Studio @ studio.local");
    EXPECT_EQ(Text(hostRow, kConnectedAsColumn), "Guest");

    // Opening a row makes mainList add its children. This and the size checks are ASSERTs because
    // front() on an empty vector is undefined.
    ASSERT_EQ(list.OpenContainer(hostRow), noErr);
    ASSERT_EQ(list.Items(hostRow, false).size(), 1u);
    const ItemID folderRow = list.Items(hostRow, false).front();
    EXPECT_EQ(Text(folderRow, kNameColumn), "Movies");
    list.OpenContainer(folderRow);
    // The folder holds two items, but "notes.txt" does not contain "mov", so one row appears.
    ASSERT_EQ(list.Items(folderRow, false).size(), 1u);
    const ItemID itemRow = list.Items(folderRow, false).front();
    EXPECT_EQ(Text(itemRow, kNameColumn), "trailer.mov");
    EXPECT_EQ(Text(itemRow, kSizeColumn), "2 KB");
    // The fetchable flag of the item is what puts the fetch button in its row.
    EXPECT_EQ(IconButtonOf(ClassifyRow(itemRow)), CellButton::kFetch);
    // Opening the folder leaves this bit set in the host's own record, which is how the folder's
    // state survives its row being removed.
    EXPECT_TRUE(host->folders[7].flags & 0x2);

    // Closed and opened again, the open folder comes back filled; closed, its records go.
    list.CloseContainer(hostRow);
    EXPECT_EQ(FindListingElement(64, 7, 1), nullptr);
    list.OpenContainer(hostRow);
    // `true` counts nested rows as well: the folder and its matching item. The test reopened only
    // the host, so the folder was opened again by the list.
    EXPECT_EQ(list.Items(hostRow, true).size(), 2u);
    // TearDown does not empty this table by name, so the host is taken out here.
    gConnectedHosts.Lock()->clear();
}

TEST_F(MainListTest, ADoubleClickEditsEverySelectedStoppedDownload) {
    auto& first = Element("a", ElementStatus::kFinished, 0, 0);
    auto& running = Element("b", ElementStatus::kDownloading, 0, 0);
    auto& second = Element("c", ElementStatus::kFinished, 0, 0);
    gui::ListControl list;
    AddNameColumn(list);
    QueueMainList mainList(list, [] { return std::string(); });
    list.AddItems(gui::kNoItem, {RowOf(first), RowOf(running), RowOf(second)});
    list.SetSelectedItems({RowOf(first), RowOf(running), RowOf(second)});
    // The clicked row is the running one, which cannot be edited itself. The double click still
    // applies to the whole selection and passes over just that row, and the dialogs open in list
    // order.
    mainList.HandleNotification(RowOf(running), gui::ItemNotification::kItemDoubleClicked);
    EXPECT_EQ(windows->edited, (std::vector<std::uint32_t>{first.uid, second.uid}));
}

// The buttons followed through the list control with real mouse events.
class MainListButtonsTest : public MainListTest {
  protected:
    void SetUp() override {
        // Has to come first: it empties the tables and installs the services the list code relies
        // on.
        MainListTest::SetUp();
        // The environment is how a button reaches the outside: which container is shown, selecting
        // its row and posting a command. The lambdas read the fixture when called, so a test may
        // change `container` after SetUp.
        env.currentContainer = [this] { return container; };
        env.selectOnly = [this](ItemID row) { list.SetSelectedItems({row}); };
        env.postCommand = [this](FourCharCode command) { posted.push_back(command); };
        gui::ListCallbacks callbacks;
        // Decides whether a press lands on a button at all; tracking takes over from there.
        callbacks.hitTest = [this](ItemID item, gui::PropertyID property, const QRect& cell,
                                   const QRect& mouse) {
            return HitTestCellButton(item, property, cell, mouse, container);
        };
        // Follows the press through moves to the release. The same `tracking` and `env` are passed
        // on each call, because the pressed slot has to be remembered between mouse events.
        callbacks.trackCell = [this](ItemID item, gui::PropertyID property, const QRect& cell,
                                     QPoint start, Qt::KeyboardModifiers, gui::CellTracking& out) {
            return TrackCellButton(item, property, cell, start, tracking, env, out);
        };
        list.SetCallbacks(callbacks);
        AddNameColumn(list);
        AddCellButtonsColumn(list);
        // Cell rectangles and mouse positions depend on a laid-out view, so it gets a size and is
        // shown before any test asks for them.
        list.View()->resize(400, 200);
        list.View()->show();
        // Takes the place of the real start of a download and records the uid. It is a global hook
        // that captures this fixture.
        SetStartQueueItem([this](DownloadQueueElement& element) {
            started.push_back(element.uid);
            return noErr;
        });
    }
    void TearDown() override {
        // Removed before the fixture goes, since a later start would otherwise call into a
        // destroyed object.
        SetStartQueueItem(nullptr);
        MainListTest::TearDown();
    }

    // Uses the same box and slot geometry as the list code, so the tests hold if the layout
    // changes. Slots count from 0: in these tests 0 resumes and 2 removes or stops. The point is
    // in viewport coordinates, as the mouse events need.
    QPoint SlotCentre(ItemID row, int slot) {
        const QRectF box = CellButtonsBox(list.CellRect(row, kCellButtonsColumn));
        return ButtonSlotRect(box, slot).center().toPoint();
    }
    void Move(QPoint to) {
        // A move has no button of its own, so the first argument is NoButton while the left button
        // is given as held down. sendEvent delivers at once, so the tracking can be checked on the
        // next line.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), Viewport()->mapToGlobal(QPointF(to)),
                         Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(Viewport(), &move);
    }
    QWidget* Viewport() { return list.View()->viewport(); }

    gui::ListControl list;
    ButtonTracking tracking;
    ButtonEnvironment env;
    std::uint32_t container = kMyDownloadsContainer;
    std::vector<FourCharCode> posted;
    std::vector<std::uint32_t> started;
};

TEST_F(MainListButtonsTest, PressMoveOutAndBackThenReleaseActsOnTheRowAlone) {
    auto& other = Element("other", ElementStatus::kFailed, 100, 0);
    auto& failed = Element("failed", ElementStatus::kFailed, 100, 40);
    list.AddItems(gui::kNoItem, {RowOf(other), RowOf(failed)});
    list.SetSelectedItems({RowOf(other), RowOf(failed)});
    const QPoint remove = SlotCentre(RowOf(failed), 2);

    QTest::mousePress(Viewport(), Qt::LeftButton, {}, remove);
    EXPECT_TRUE(tracking.IsPressed(RowOf(failed), 2));
    // 60 pixels down is well clear of a 16 pixel icon. The press is only suspended there, so
    // coming back arms the button again.
    Move(remove + QPoint(0, 60));
    EXPECT_FALSE(tracking.IsPressed(RowOf(failed), 2));
    Move(remove);
    EXPECT_TRUE(tracking.IsPressed(RowOf(failed), 2));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, remove);
    // One command for the whole press, posted at the release. It names no row, so what it acts on
    // is the selection, which is why the other selected row has to be dropped first, as checked
    // next.
    EXPECT_EQ(posted, std::vector<FourCharCode>{FourCC("Remo")});
    EXPECT_EQ(list.SelectedItems(), std::vector<ItemID>{RowOf(failed)});
    // The tracking is cleared on release, or the slot would go on being drawn as pressed.
    EXPECT_EQ(tracking.row, gui::kNoItem);

    // Released outside: nothing. Resume in slot 1 starts the download.
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, SlotCentre(RowOf(failed), 0));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {},
                        SlotCentre(RowOf(failed), 0) + QPoint(0, 60));
    // Nor may a release outside start the download; the press after it shows that the abandoned
    // one left nothing behind.
    EXPECT_TRUE(started.empty());
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, SlotCentre(RowOf(failed), 0));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, SlotCentre(RowOf(failed), 0));
    // Resuming goes straight to the start hook with the row's own record, without a posted
    // command.
    EXPECT_EQ(started, std::vector<std::uint32_t>{failed.uid});
}

TEST_F(MainListButtonsTest, ARecordGoneDuringThePressIsNotTouched) {
    auto& failed = Element("failed", ElementStatus::kFailed, 100, 40);
    // Kept as a plain ID, because `failed` must not be touched once its record is erased.
    const ItemID row = RowOf(failed);
    list.AddItems(gui::kNoItem, {row});
    const QPoint resume = SlotCentre(row, 0);
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, resume);
    ASSERT_TRUE(tracking.IsPressed(row, 0));
    // The record goes while its row is still listed; its address may be taken by another.
    gDownloadElements.Lock()->erase(failed.uid);
    // At the release the row has to be looked up again. Acting on a record remembered from the
    // press would use freed memory.
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, resume);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(posted.empty());
}

TEST_F(MainListButtonsTest, InertAndMissingButtonsDoNothing) {
    auto& editing = Element("edited", ElementStatus::kFailed, 100, 0);
    // While a download is being edited its buttons do not react, so the click on slot 2 must not
    // post a removal.
    editing.editing = true;
    auto& running = Element("running", ElementStatus::kDownloading, 100, 0);
    list.AddItems(gui::kNoItem, {RowOf(editing), RowOf(running)});
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, SlotCentre(RowOf(editing), 2));
    // A running download has no button in slot 0, so there is nothing to resume here.
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, SlotCentre(RowOf(running), 0));
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(started.empty());
    // Among the filters, slot 2 still stops a running download but offers no removal for a failed
    // one.
    container = kMyFiltersContainer;
    EXPECT_EQ(CellButtonsOf(ClassifyRow(RowOf(running)), container)[2], CellButton::kStop);
    EXPECT_EQ(CellButtonsOf(ClassifyRow(RowOf(editing)), container)[2], CellButton::kNone);
}

TEST_F(MainListButtonsTest, StopOfARunningUploadCancelsIt) {
    const ItemID row = test::UploadRowOf(1);
    SharingRows::UploadRow upload;
    upload.state = UploadState::kUploading;
    sharing->uploads[row] = upload;
    list.AddItems(gui::kNoItem, {row});
    // A whole click, press and release in place. For an upload in this state slot 2 means stop,
    // and it goes to the sharing service with the row's key.
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, SlotCentre(row, 2));
    EXPECT_EQ(sharing->cancelled, std::vector<std::uintptr_t>{row});
}

// The drawing plans, as the recording painter writes them down.
class MainListDrawingTest : public MainListTest {
  protected:
    // Runs the real drawing code against a painter that writes each operation as text, so
    // positions and states can be checked without comparing pixels. Set the fields of `state`
    // before calling.
    std::vector<std::string> Draw(ItemID row, gui::PropertyID property, QRect cell,
                                  std::uint32_t itemState = 0) {
        gui::RecordingPainter painter;
        QueueListDrawCell(painter, ClassifyRow(row), property, itemState, cell, state);
        return painter.Operations();
    }
    // Looks for part of an operation, so a wanted text may leave out what comes before or after
    // it.
    static bool Has(const std::vector<std::string>& operations, const std::string& wanted) {
        for (const std::string& operation : operations) {
            if (operation.find(wanted) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    MainListDrawState state;
};

TEST_F(MainListDrawingTest, StatusTextsAndBars) {
    // 2500 of 10000 adds "(25.00%)" to the queue text. With the size unknown, as in the next
    // record, there is nothing to divide by and the addition is left out.
    auto& queued = Element("q", ElementStatus::kQueued, 10000, 2500);
    queued.queuePosition = 1;
    auto& queuedUnknown = Element("u", ElementStatus::kQueued, 0, 2500);
    queuedUnknown.queuePosition = 1;
    auto& finished = Element("f", ElementStatus::kFinished, 10000, 2500);
    // A raw status without a text of its own yields an empty text. The percentage is still
    // appended, which explains the leading space expected below.
    auto& odd = Element("o", StatusFromRaw(2), 100, 50);
    auto& busy = Element("b", ElementStatus::kDownloading, 0, 10);
    // Too large for a signed 32-bit number, so the bar is scaled to megabytes: 3000000000 /
    // 1048576 gives 2861 and half of it 1430. The text must still come from the bytes, as 1430 /
    // 2861 would read 49.98%.
    auto& huge = Element("h", ElementStatus::kDownloading, 3000000000, 1500000000);
    state.progressPhase = 7;
    // Starting at x = 10 shows whether positions are taken from the cell. The text is inset by 5
    // on both sides (15, width 290), the bar by 5 on the left alone (15, width 295).
    const QRect cell(10, 0, 300, 20);

    EXPECT_EQ(StatusText(ClassifyRow(RowOf(queued))), "Queued (1st) (25.00%)");
    EXPECT_EQ(StatusText(ClassifyRow(RowOf(queuedUnknown))), "Queued (1st)");
    EXPECT_EQ(StatusText(ClassifyRow(RowOf(finished))), "Finished");
    EXPECT_EQ(StatusText(ClassifyRow(RowOf(odd))), " (50.00%)");
    EXPECT_TRUE(Has(Draw(RowOf(queued), kStatusColumn, cell),
                    "text 'Queued (1st) (25.00%)' 15,0 290x20 center"));

    // An unknown size gives a bar without a value, moved along by the phase in `state`, and no
    // percentage over it.
    const auto indeterminate = Draw(RowOf(busy), kStatusColumn, cell);
    EXPECT_TRUE(Has(indeterminate, "busy 15,3 295x14 phase 7"));
    EXPECT_FALSE(Has(indeterminate, "text"));
    const auto bar = Draw(RowOf(huge), kStatusColumn, cell);
    EXPECT_TRUE(Has(bar, "0..2861 at 1430"));
    EXPECT_TRUE(Has(bar, "text '50.00%'"));
}

TEST_F(MainListDrawingTest, UploadAndReceivedTexts) {
    SharingRows::UploadRow idle;
    idle.state = UploadState::kQueued;
    SharingRows::UploadRow waiting = idle;
    // Upload positions count from 0, so 0 reads "1st", whereas a download's first position is 1.
    // Left at its default, the position means the upload is not waiting and reads "Idle".
    waiting.queuePosition = 0;
    sharing->uploads[test::UploadRowOf(1)] = idle;
    sharing->uploads[test::UploadRowOf(2)] = waiting;
    EXPECT_EQ(StatusText(ClassifyRow(test::UploadRowOf(1))), "Idle");
    EXPECT_EQ(StatusText(ClassifyRow(test::UploadRowOf(2))), "Queued (1st)");
}

TEST_F(MainListDrawingTest, ButtonPlansInNarrowAndTallCells) {
    auto& finished = Element("f", ElementStatus::kFinished, 10, 10);
    // The temporary directory stands for the completed file, so the test has an existing path
    // without creating anything.
    finished.completeFile = FileRef::Create(std::filesystem::temp_directory_path());
    auto& running = Element("r", ElementStatus::kDownloading, 10, 5);
    // The cell is too narrow for three icons: 18 pixels apart, they run from 95 to 147 while the
    // cell covers 100 to 141. They spill over on both sides rather than being shrunk or left out.
    // Vertically they are centred: 40 + (20 - 16) / 2 = 42.
    const auto plan = Draw(RowOf(finished), kCellButtonsColumn, QRect(100, 40, 41, 20));
    EXPECT_TRUE(Has(plan, "icon revL 95,42 16x16"));
    EXPECT_TRUE(Has(plan, "icon UplA 113,42 16x16"));
    // Icon codes have four characters, so "Del" is followed by a space of its own and then the
    // separating one.
    EXPECT_TRUE(Has(plan, "icon Del  131,42 16x16"));

    state.currentContainer = kMyFiltersContainer;
    EXPECT_FALSE(Has(Draw(RowOf(finished), kCellButtonsColumn, QRect(0, 0, 60, 20)), "Del "));
    // Four flags, one for each slot. Index 2 is pressed, so Stop is drawn selected at 2 * 18 = 36.
    state.tracking = ButtonTracking{RowOf(running), {false, false, true, false}};
    EXPECT_TRUE(Has(Draw(RowOf(running), kCellButtonsColumn, QRect(0, 0, 60, 20)),
                    "icon Stop 36,2 16x16 selected"));
}

TEST_F(MainListDrawingTest, SelectedRowsInAnInactiveWindowUseTheSecondaryHighlight) {
    auto& held = Element("h", ElementStatus::kHeld, 0, 0);
    // The window's state reaches the drawing through this field, not through a real window. It
    // changes the colour of the highlight; the row is still filled across the whole cell.
    state.windowActive = false;
    const auto plan =
        Draw(RowOf(held), kStatusColumn, QRect(0, 0, 100, 20), gui::kItemStateSelected);
    EXPECT_TRUE(
        Has(plan, "fill 0,0 100x20 " + gui::ThemeHighlightColor(false).name().toStdString()));
    EXPECT_TRUE(Has(plan, "text 'On Hold'"));
}

TEST_F(MainListDrawingTest, APeersDownloadWithoutFetchRightsShowsADisabledButton) {
    auto& remote = Element("r", ElementStatus::kFinished, 10, 10);
    remote.hostID = 64;
    EXPECT_TRUE(Has(Draw(RowOf(remote), kIconButtonColumn, QRect(0, 0, 28, 20)),
                    "icon DDLi 0,2 16x16 disabled"));
    // The peer's permission alone changes the button's state; it is drawn at the same place with
    // the same icon.
    remote.flags.Set(ElementFlag::kPeerAllowsFetch);
    EXPECT_TRUE(
        Has(Draw(RowOf(remote), kIconButtonColumn, QRect(0, 0, 28, 20)), "icon DDLi 0,2 16x16"));
}

}  // namespace
}  // namespace zl
