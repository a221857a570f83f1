#include "sharing/sharing_rows_service.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/containers.h"
#include "core/host_tables.h"
#include "tests/support/null_services.h"
#include "sharing/received_files.h"
#include "sharing/remote_host_list.h"
#include "sharing/upload_items.h"
#include "tests/support/files.h"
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
        Clear();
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
        connected_ = host.get();
        gConnectedHosts.Lock()->emplace(7, std::move(host));
        AddConnectedHost(7);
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
    UploadItem& Upload(const std::string& name) {
        test::WriteWholeFile(folder_ / name, "contents of " + name);
        CreateUpload(*FileRef::Create(folder_ / name), "10.0.0.2:2551", "alice", "pw", false);
        return *QueueOrder().back();
    }
    // The key the main list keeps for an upload row.
    RowKey KeyOf(std::uintptr_t row) const {
        return {.kind = RowKind::kUpload, .name = rows_.UploadRowIdentifier(row).value_or("")};
    }
    static std::uintptr_t ReceivedRow() { return FindReceivedFileByUUID(kReceivedUUID)->RowID(); }
    static std::uintptr_t FavouriteRow(const std::string& name) {
        return gFavourites.With([&](FavouriteTable& table) { return RowID(&table.at(name)); });
    }

    SharingRowsService rows_;
    fs::path folder_;
    UploadItem* first_ = nullptr;
    UploadItem* second_ = nullptr;
    ConnectedHost* connected_ = nullptr;
};

TEST_F(SharingRowsServiceTest, EachContainerHasTheRowsOfItsRecords) {
    const std::uintptr_t received = ReceivedRow();
    const struct {
        std::uint32_t container;
        Rows rows;
    } cases[] = {
        {kMyUploadsContainer, CopyAllUploadShims()},
        {kReceivedFilesContainer, {received}},
        {kMyServersContainer, {FavouriteRow("Attic"), FavouriteRow("Studio")}},
        {kFirstHostContainer, {RowID(connected_)}},
        {kFirstHostContainer + 1, {RowID(&gRendezvousHosts.at("Kitchen"))}},
        {kFirstHostContainer + 2, {}},
        {kMyDownloadsContainer, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows_.CopyContainerRows(c.container), c.rows) << c.container;
    }
    EXPECT_EQ(CopyAllUploadShims().size(), 2u);
    // A Bonjour computer that has gone from the table leaves its container empty.
    gRendezvousHosts.clear();
    EXPECT_EQ(rows_.CopyContainerRows(kFirstHostContainer + 1), Rows{});
}

TEST_F(SharingRowsServiceTest, RowsAreReadAndSearchedByTheirOwnRecords) {
    const auto values = rows_.UploadRowValues(KeyOf(second_->RowID()));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->identifier, second_->UidString());
    EXPECT_EQ(values->fileName, "photo.jpg");
    EXPECT_EQ(values->queuePosition, 1u);
    EXPECT_TRUE(std::isnan(values->endDate));
    EXPECT_EQ(values->host, "10.0.0.2:2551");
    EXPECT_EQ(values->user, "alice");
    EXPECT_EQ(values->file, folder_ / "photo.jpg");
    EXPECT_EQ(rows_.UploadRowState(first_->RowID()), UploadState::kQueued);

    // Out of the waiting order, an upload is idle.
    rows_.DequeueUpload(first_->RowID());
    EXPECT_EQ(rows_.UploadRowValues(KeyOf(first_->RowID()))->queuePosition, 0x7FFFFFFFu);
    EXPECT_EQ(rows_.UploadRowValues(KeyOf(second_->RowID()))->queuePosition, 0u);

    const std::uintptr_t received = ReceivedRow();
    EXPECT_EQ(rows_.ReceivedRowStatus(received), ReceivedFileStatus::kComplete);
    EXPECT_EQ(rows_.ReceivedRowFile(received), (folder_ / "song.mp3").string());
    const struct {
        std::uintptr_t row;
        std::optional<std::string> name;
    } searched[] = {{first_->RowID(), "report.pdf"},
                    {received, "song.mp3"},
                    {FavouriteRow("Studio"), "Studio"},
                    {RowID(connected_), std::nullopt}};
    for (const auto& s : searched) {
        EXPECT_EQ(rows_.RowSearchName(s.row), s.name);
    }
    // A row of another kind is none of these, and a key of another kind finds no upload.
    EXPECT_FALSE(rows_.UploadRowIdentifier(received));
    EXPECT_FALSE(rows_.UploadRowValues({.kind = RowKind::kReceivedFile,
                                        .name = std::string(second_->UidString())}));
    EXPECT_FALSE(rows_.ReceivedRowStatus(first_->RowID()));
}

TEST_F(SharingRowsServiceTest, RemovingRowsTakesTheirRecordsOut) {
    const std::uintptr_t received = ReceivedRow();
    rows_.RemoveUploadFromQueue(first_->RowID());
    rows_.RemoveReceivedFile(received);
    EXPECT_EQ(rows_.CopyContainerRows(kMyUploadsContainer), Rows{second_->RowID()});
    EXPECT_EQ(rows_.CopyContainerRows(kReceivedFilesContainer), Rows{});
    EXPECT_TRUE(fs::exists(folder_ / "song.mp3")) << "the file itself stays";
}

}  // namespace
}  // namespace zl
