#include "queue/folders.h"

#include <gtest/gtest.h>

#include "core/application.h"
#include "queue/container_view.h"
#include "queue_fixture.h"

namespace zl {
namespace {

using FoldersTest = test::QueueTest;

Bytes BigEndianWords(std::initializer_list<std::uint32_t> properties,
                     std::initializer_list<std::pair<int, std::uint16_t>> widths) {
    Bytes block(96, 0);
    int slot = 0;
    for (std::uint32_t property : properties) {
        for (int i = 0; i < 4; ++i) {
            block[4 * slot + i] = static_cast<std::uint8_t>(property >> (24 - 8 * i));
        }
        ++slot;
    }
    for (const auto& [index, width] : widths) {
        block[64 + 2 * index] = static_cast<std::uint8_t>(width >> 8);
        block[64 + 2 * index + 1] = static_cast<std::uint8_t>(width);
    }
    return block;
}

TEST_F(FoldersTest, StandardRecordsCarryTheirOptionsBlocksByteForByte) {
    const Bytes downloads =
        BigEndianWords({0x401, 0x402, 0x403, 0x404, 0x405, 0x408, 0x407, 0x40A, 0x40B, 0x40C},
                       {{7, 60}, {10, 120}});
    EXPECT_EQ(EncodeColumnLayout(FindFolder(1)->layout), downloads);
    EXPECT_EQ(EncodeColumnLayout(FindFolder(21)->layout),
              BigEndianWords({0x401, 0x403, 0xC00}, {{2, 120}, {5, 100}}));
    EXPECT_EQ(EncodeColumnLayout(FindFolder(7)->layout),
              BigEndianWords({0x802, 0x803, 0x800, 0x801, 0x804}, {}));
    EXPECT_EQ(FindFolder(7)->sortColumn, 0x403u);
    EXPECT_EQ(FindFolder(1)->sortOrder, 0);
    EXPECT_EQ(FindFolder(20)->sortOrder, 1);
    EXPECT_TRUE(FindFolder(1)->items);
    EXPECT_FALSE(FindFolder(2)->items);
    EXPECT_EQ(DecodeColumnLayout(downloads), FindFolder(1)->layout);

    CreateFolder(kFirstUserFolder, "Mine");
    const QueueFolder& mine = *FindFolder(kFirstUserFolder);
    EXPECT_EQ(EncodeColumnLayout(mine.layout),
              BigEndianWords({0x401, 0x402, 0x403, 0x40B, 0x40D}, {{3, 100}}));
    EXPECT_EQ(mine.name, "Mine");
    EXPECT_TRUE(mine.items && mine.items->empty());
    EXPECT_TRUE(gQueueDirty);
}

TEST_F(FoldersTest, FolderEntriesReadWithTheirDefaults) {
    DownloadQueueElement& element = Add("http://a.example/a.zip");
    const Dictionary shortOptions = {
        {"UID", Value::Int64(0x100001)},
        {"Options", Value::Data(Bytes(95, 1))},
        {"items", Value::MakeArray({Value::Int64(element.uid), Value::Int64(12345)})}};
    auto folder = FolderFromDictionary(shortOptions);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->name, "Folder 1048577");
    EXPECT_EQ(folder->layout.properties[0], kNameColumn);
    EXPECT_EQ(folder->layout.properties[1], kURLColumn);
    EXPECT_EQ(folder->layout.properties[2], kSizeColumn);
    EXPECT_EQ(folder->layout.properties[3], kDownloadCountColumn);
    EXPECT_EQ(folder->layout.properties[4], 0u);
    EXPECT_EQ(folder->sortColumn, 1u);     // Name
    EXPECT_EQ(folder->sortOrder, 1);       // increasing
    ASSERT_EQ(folder->items->size(), 1u);  // the unknown UID is skipped
    EXPECT_EQ(element.containerCount, 2);

    const Dictionary history = {{"UID", Value::Int64(2)},
                                {"items", Value::MakeArray({Value::Int64(element.uid)})}};
    EXPECT_FALSE(FolderFromDictionary(history)->items);
    EXPECT_EQ(element.containerCount, 2);
    EXPECT_FALSE(FolderFromDictionary({{"Name", Value::String("no uid")}}));

    // Written and read back, a record is the same.
    folder->predicate = "kept";
    folder->flags = 0x81;
    auto again = FolderFromDictionary(*FolderToDictionary(*folder).AsDictionary());
    EXPECT_EQ(again->layout, folder->layout);
    EXPECT_EQ(again->predicate, folder->predicate);
    EXPECT_EQ(again->flags, 0x81u);
}

TEST_F(FoldersTest, NewFolderIdentifiersWrapAndSkipThoseInUse) {
    CreateFolder(kLastNewUserFolder, "last");
    CreateFolder(kFirstUserFolder, "first");
    std::uint32_t counter = kLastNewUserFolder - 1;
    EXPECT_EQ(NextFreeFolderUID(counter), kFirstUserFolder + 1);
    EXPECT_EQ(counter, kFirstUserFolder + 1);
}

TEST_F(FoldersTest, DeletingKeepsStandardContainersAndDropsOnlyUnheldElements) {
    DownloadQueueElement& shared = Add("http://a.example/shared.zip");
    DownloadQueueElement& onlyHere = Add("http://a.example/only.zip");
    const std::uint32_t onlyUID = onlyHere.uid;
    CreateFolder(kFirstUserFolder, "Mine");
    AddItemToFolder(shared, kFirstUserFolder);
    AddItemToFolder(onlyHere, kFirstUserFolder);
    FindFolder(1)->items->erase(onlyUID);  // only the user folder holds it now
    onlyHere.containerCount = 1;
    onlyHere.status = ElementStatus::kHeld;
    RemoveFromQueueOrder(onlyHere);

    DeleteFolder(kMyDownloadsContainer, false);
    DeleteFolder(kHistoryContainer, false);
    EXPECT_TRUE(FolderExists(1) && FolderExists(2));

    gSharingUsers.Lock()->insert_or_assign(
        "Guest",
        Value::MakeDictionary(
            {{"access", Value::MakeArray({Value::Int64(kFirstUserFolder)})},
             {"dlAccess", Value::MakeArray({Value::Int64(kFirstUserFolder), Value::Int64(1)})}}));
    DeleteFolder(kFirstUserFolder, false);
    EXPECT_FALSE(FolderExists(kFirstUserFolder));
    EXPECT_EQ(FindElement(onlyUID), nullptr);
    EXPECT_EQ(shared.containerCount, 1);
    const auto users = gSharingUsers.Lock();
    const Dictionary& guest = *users->at("Guest").AsDictionary();
    EXPECT_TRUE(FindArray(guest, "access")->empty());
    EXPECT_EQ(FindArray(guest, "dlAccess")->size(), 1u);
}

TEST_F(FoldersTest, SharedMarksFollowTheAccessLists) {
    CreateFolder(kFirstUserFolder, "Shared");
    CreateFolder(kFirstUserFolder + 1, "Plain");
    FindFolder(kFirstUserFolder + 1)->flags = kFolderSharedFlag | 0x40;
    gSharingUsers.Lock()->insert_or_assign(
        "Guest", Value::MakeDictionary(
                     {{"access", Value::MakeArray({Value::Int64(kFirstUserFolder)})},
                      {"dlAccess", Value::MakeArray({Value::Int64(kFirstUserFolder + 1)})}}));
    UpdateSharedFolderMarks();
    EXPECT_EQ(FindFolder(kFirstUserFolder)->flags, kFolderSharedFlag);
    EXPECT_EQ(FindFolder(kFirstUserFolder + 1)->flags, 0x40u);  // dlAccess alone is not shared

    UnshareFolder(kFirstUserFolder);
    EXPECT_EQ(FindFolder(kFirstUserFolder)->flags, 0u);
    UpdateFolderSharedFlag(kFirstUserFolder);
    EXPECT_EQ(FindFolder(kFirstUserFolder)->flags, 0u);
}

TEST_F(FoldersTest, ShownSetAndSearchWhenShowing) {
    DownloadQueueElement& zip = Add("http://a.example/a.zip");
    DownloadQueueElement& tar = Add("http://a.example/b.tar");
    windows_->search = "ZIP";
    ShowContainer(kMyDownloadsContainer);  // alone: the search starts empty
    EXPECT_TRUE(windows_->HasRow(RowOf(zip)));
    EXPECT_TRUE(windows_->HasRow(RowOf(tar)));
    EXPECT_EQ(windows_->restoredLayout, EncodeColumnLayout(FindFolder(1)->layout));
    EXPECT_EQ(gCurrentContainer, kMyDownloadsContainer);
    EXPECT_FALSE(IsFolderOrMixedViewShown());

    CreateFolder(kFirstUserFolder, "Mine");
    DownloadQueueElement& other = Add("http://a.example/c.tar");
    AddItemToFolder(other, kFirstUserFolder);
    AddItemToFolder(zip, kFirstUserFolder);
    windows_->rows.clear();
    windows_->search = "ZIP";
    ShowContainer(kFirstUserFolder);  // joins the view: its rows are searched
    EXPECT_TRUE(windows_->HasRow(RowOf(zip)));
    EXPECT_FALSE(windows_->HasRow(RowOf(other)));
    EXPECT_EQ(gCurrentContainer, kMyDownloadsContainer);
    EXPECT_TRUE(IsFolderOrMixedViewShown());
    EXPECT_EQ(CopyShownItems().size(), 3u);  // each row once
    EXPECT_FALSE(IsHostContainerShown());

    gShownContainers.clear();
    ShowContainer(kFirstUserFolder);
    EXPECT_TRUE(IsFolderOrMixedViewShown());
    gShownContainers = {0x402};
    EXPECT_TRUE(IsHostContainerShown());
}

TEST_F(FoldersTest, HistorySearchKeepsDayRows) {
    DownloadQueueElement& zip = Add("http://a.example/a.zip");
    DownloadQueueElement& tar = Add("http://a.example/b.tar");
    AddItemToHistory(zip);
    AddItemToHistory(tar);
    ASSERT_EQ(gHistoryDays.size(), 1u);
    HistoryDay& day = *gHistoryDays.begin()->second;
    const auto dayRow = RowOf(day);

    day.expanded = 1;
    windows_->onOpen = [&](std::uintptr_t row) {
        if (row == dayRow) {
            windows_->Apply(MainListChange::RowsAdded(dayRow, {RowOf(zip), RowOf(tar)}));
        }
    };
    ShowContainer(kHistoryContainer);
    EXPECT_TRUE(windows_->HasRow(RowOf(tar)));

    windows_->search = "zip";
    ReloadMainList();
    EXPECT_TRUE(windows_->HasRow(dayRow));
    EXPECT_TRUE(windows_->HasRow(RowOf(zip)));
    EXPECT_FALSE(windows_->HasRow(RowOf(tar)));
}

TEST(ColumnSort, StoredColumnsMapToProperties) {
    EXPECT_EQ(SortPropertyForStoredColumn(3), 0x403u);
    EXPECT_EQ(SortPropertyForStoredColumn(6), kNameColumn);
    EXPECT_EQ(SortPropertyForStoredColumn(1000), 0x7E8u);
    EXPECT_EQ(SortPropertyForStoredColumn(10004), 10004u + 0x400);
    EXPECT_EQ(SortPropertyForStoredColumn(99), kNameColumn);
}

}  // namespace
}  // namespace zl
