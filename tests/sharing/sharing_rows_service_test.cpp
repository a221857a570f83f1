/*
 * Checks that the sharing window's rows lead back to the right records across uploads, received
 * files, favourites and hosts. SetUp fills the global tables with known records, each test asks
 * SharingRowsService by container number or by the key made from a row ID, and the answers are
 * compared with the records. The tables are shared by the whole process, so Clear runs both before
 * and after each test, and the record pointers kept in the fixture are only good until then.
 */
#include "sharing/sharing_rows_service.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/containers.h"
#include "core/host_tables.h"
#include "core/row_ids.h"
#include "sharing/received_files.h"
#include "sharing/remote_host_list.h"
#include "sharing/upload_items.h"
#include "tests/support/files.h"
#include "tests/support/null_services.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::uintptr_t>;
constexpr const char* kReceivedUUID = "68753A44-4D6F-1226-9C60-0050E4C00067";

// Two waiting uploads, one received file, two favourites, a direct connection and a Bonjour
// computer in the host list.
class SharingRowsServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallServices(NullServices());
        folder_ = test::SandboxRoot() / "rows";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // A test elsewhere in the same process may have left records in these tables, and they
        // would shift the queue positions and container numbers expected below.
        Clear();
        // The order of these two calls matters: report.pdf gets queue position 0 and photo.jpg
        // position 1.
        first_ = &Upload("report.pdf");
        second_ = &Upload("photo.jpg");
        test::WriteWholeFile(folder_ / "song.mp3", "music");
        CompleteReceivedFile(folder_ / "song.mp3", "bob", "10.0.0.9", kReceivedUUID);
        gFavourites.With([](FavouriteTable& table) {
            table["Studio"].name = "Studio";
            table["Attic"].name = "Attic";
        });
        auto host = std::make_shared<ConnectedHost>();
        host->hostID = 7;
        // The plain pointer is taken before the shared pointer moves into the table, which then
        // owns the host. It stays valid until the table drops that entry.
        connected_ = host.get();
        gConnectedHosts.Lock()->emplace(7, std::move(host));
        // The host list order decides the container numbers. This host comes first and gets
        // kFirstHostContainer, and Kitchen, added next, gets the number after it.
        AddConnectedHost(7);
        // The table holds the record and the host list only the entry for it. The two are filled
        // separately, which lets a test remove the record and keep the entry.
        gRendezvousHosts["Kitchen"].serviceName = "Kitchen";
        AddRendezvousHost("Kitchen");
    }
    void TearDown() override { Clear(); }

    static void Clear() {
        UploadQueueTable().clear();
        QueueOrder().clear();
        ActiveUploads().clear();
        SetReceivedFiles(Value::MakeDictionary());
        gFavourites.With([](FavouriteTable& table) { table.clear(); });
        gConnectedHosts.Lock()->clear();
        gRendezvousHosts.clear();
        ClearHostList();
    }
    // Writes a real file first, because the upload is created from a reference to it. The new
    // upload is expected at the back of the queue, and the reference returned there holds only as
    // long as the upload exists.
    UploadItem& Upload(const std::string& name) {
        test::WriteWholeFile(folder_ / name, "contents of " + name);
        CreateUpload(*FileRef::Create(folder_ / name), "10.0.0.2:2551", "alice", "pw", false);
        return *QueueOrder().back();
    }
    static RowKey KeyOf(std::uintptr_t row) { return KeyOfRowID(row); }
    // Dereferences the held record, so it can only be called while the file is still in the table.
    // Tests that remove the file fetch the row beforehand.
    static std::uintptr_t ReceivedRow() { return HoldReceivedFile(kReceivedUUID)->RowID(); }
    // Only the row number leaves the lambda, so no reference into the favourites is used outside
    // With. An unknown name makes at() throw.
    static std::uintptr_t FavouriteRow(const std::string& name) {
        return gFavourites.With([&](FavouriteTable& table) { return RowOf(table.at(name)); });
    }

    SharingRowsService rows_;
    fs::path folder_;
    UploadItem* first_ = nullptr;
    UploadItem* second_ = nullptr;
    ConnectedHost* connected_ = nullptr;
};

// Attic is expected before Studio although SetUp adds them the other way round. The container
// after the last host gives no rows instead of failing.
TEST_F(SharingRowsServiceTest, EachContainerHasTheRowsOfItsRecords) {
    const std::uintptr_t received = ReceivedRow();
    const struct {
        std::uint32_t container;
        Rows rows;
    } cases[] = {
        {kMyUploadsContainer, CopyAllUploadRows()},
        {kReceivedFilesContainer, {received}},
        {kMyServersContainer, {FavouriteRow("Attic"), FavouriteRow("Studio")}},
        {kFirstHostContainer, {RowOf(*connected_)}},
        {kFirstHostContainer + 1, {RowOf(gRendezvousHosts.at("Kitchen"))}},
        {kFirstHostContainer + 2, {}},
        {kMyDownloadsContainer, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows_.CopyContainerRows(c.container), c.rows) << c.container;
    }
    // The table above compares the uploads container with this same function, so two empty results
    // would agree. The count rules that out.
    EXPECT_EQ(CopyAllUploadRows().size(), 2u);
    // A Bonjour computer that has gone from the table leaves its container empty.
    gRendezvousHosts.clear();
    // Kitchen is still in the host list here, so its container number remains valid while its
    // record is gone.
    EXPECT_EQ(rows_.CopyContainerRows(kFirstHostContainer + 1), Rows{});
}

TEST_F(SharingRowsServiceTest, RowsAreReadAndSearchedByTheirOwnRecords) {
    const auto values = rows_.UploadRowValues(KeyOf(second_->RowID()));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->fileName, "photo.jpg");
    EXPECT_EQ(values->queuePosition, 1u);
    // An upload that has not ended has NaN as its end date. NaN is unequal even to itself, so an
    // equality check could not be used.
    EXPECT_TRUE(std::isnan(values->endDate));
    EXPECT_EQ(values->host, "10.0.0.2:2551");
    EXPECT_EQ(values->user, "alice");
    EXPECT_EQ(values->file, folder_ / "photo.jpg");
    EXPECT_EQ(rows_.UploadRowState(KeyOf(first_->RowID())), UploadState::kQueued);

    // Out of the waiting order, an upload is idle.
    rows_.DequeueUpload(KeyOf(first_->RowID()));
    // The largest signed 32-bit number marks an upload that has no place in the queue, and
    // photo.jpg moves up from 1 to 0.
    EXPECT_EQ(rows_.UploadRowValues(KeyOf(first_->RowID()))->queuePosition, 0x7FFFFFFFu);
    EXPECT_EQ(rows_.UploadRowValues(KeyOf(second_->RowID()))->queuePosition, 0u);

    const std::uintptr_t received = ReceivedRow();
    EXPECT_EQ(rows_.ReceivedRowStatus(KeyOf(received)), ReceivedFileStatus::kComplete);
    EXPECT_EQ(rows_.ReceivedRowFile(KeyOf(received)), (folder_ / "song.mp3").string());
    // Uploads, received files and favourites each give a name to search by, while a connected host
    // gives nullopt.
    const struct {
        std::uintptr_t row;
        std::optional<std::string> name;
    } searched[] = {{first_->RowID(), "report.pdf"},
                    {received, "song.mp3"},
                    {FavouriteRow("Studio"), "Studio"},
                    {RowOf(*connected_), std::nullopt}};
    for (const auto& s : searched) {
        EXPECT_EQ(rows_.RowSearchName(KeyOf(s.row)), s.name);
    }
    // A row of another kind is none of these, and a key of another kind finds no upload.
    EXPECT_FALSE(rows_.UploadRowState(KeyOf(received)));
    // The name is that of a real upload but the kind is wrong, so a lookup that ignored the kind
    // would find it.
    EXPECT_FALSE(rows_.UploadRowValues({.kind = RowKind::kReceivedFile,
                                        .name = std::string(second_->UidString())}));
    EXPECT_FALSE(rows_.ReceivedRowStatus(KeyOf(first_->RowID())));
}

// A finished upload takes a new identity and stays in its row.
TEST_F(SharingRowsServiceTest, AFinishedUploadKeepsItsRow) {
    const std::uintptr_t row = first_->RowID();
    // Kept as a separate string, because the renewal changes the identity that it is compared
    // with.
    const std::string identity = first_->UidString();
    RenewFinishedUpload(*first_);
    EXPECT_NE(first_->UidString(), identity);
    EXPECT_EQ(first_->RowID(), row);
    // The row was taken before the renewal, so finding the upload through it shows that old row
    // IDs keep working.
    ASSERT_TRUE(rows_.UploadRowValues(KeyOf(row)));
    EXPECT_EQ(rows_.UploadRowValues(KeyOf(row))->fileName, "report.pdf");
}

TEST_F(SharingRowsServiceTest, RemovingRowsTakesTheirRecordsOut) {
    // Fetched first, because the record it is read from is gone after RemoveReceivedFile.
    const std::uintptr_t received = ReceivedRow();
    rows_.RemoveUploadFromQueue(KeyOf(first_->RowID()));
    rows_.RemoveReceivedFile(KeyOf(received));
    EXPECT_EQ(rows_.CopyContainerRows(kMyUploadsContainer), Rows{second_->RowID()});
    EXPECT_EQ(rows_.CopyContainerRows(kReceivedFilesContainer), Rows{});
    EXPECT_TRUE(fs::exists(folder_ / "song.mp3")) << "the file itself stays";
}

}  // namespace
}  // namespace zl
