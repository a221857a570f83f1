// The transfer server as the application runs it: our own engine fetches a peer's shared
// download by its "?dig" URL, with Digest over the sharing users.
#include "app/transfer_server_tables.h"

#include <gtest/gtest.h>

#include "sharing/sharing_passwords.h"
#include "tests/queue/queue_fixture.h"
#include "tests/queue/task_runner.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kFilms = kFirstUserFolder;

class TransferServerTablesTest : public test::QueueTest {
  protected:
    void SetUp() override {
        test::QueueTest::SetUp();
        gSharingServerSettings.store({.guestEnabled = false});
        gSharingUsers.Lock()->insert_or_assign(
            "alice",
            Value::MakeDictionary({{"auth", Value::Data(EncodePassword("secret", "alice"))},
                                   {"access", Value::MakeArray({Value::Int64(kFilms)})},
                                   {"dlAccess", Value::MakeArray({Value::Int64(kFilms)})},
                                   {"quota", Value::Int64(-1)}}));
        folder_ = test::SandboxRoot() / "transfer_tables";
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "x.partial");
    }
    void TearDown() override {
        StopTransferServer();
        EXPECT_TRUE(EndTransferConnections(std::chrono::seconds(10)));
        test::QueueTest::TearDown();
    }

    fs::path folder_;
};

TEST_F(TransferServerTablesTest, OurEngineFetchesASharedDownload) {
    const std::string body = test::RandomBytes(300000, 5);
    test::WriteWholeFile(folder_ / "film.mov", body);
    DownloadQueueElement& film = Add("http://a.example/film.mov");
    film.completeURL = folder_ / "film.mov";
    CreateFolder(kFilms, "Films");
    FindFolder(kFilms)->flags = kFolderSharedFlag;
    AddItemToFolder(film, kFilms);

    auto tables = std::make_shared<TransferServerTables>();
    tables->TakeSettings();
    ASSERT_EQ(StartTransferServer({.port = 0, .loopbackOnly = true}, tables), std::nullopt);
    SessionAccount bob{"bob", "pw", {kFilms}, {}, false};
    EXPECT_EQ(std::get<int>(tables->FindSharedItem(film.uid, bob)), 403);
    bob.dlAccess = {kFilms};
    EXPECT_EQ(std::get<int>(tables->FindSharedItem(film.uid + 1, bob)), 404);

    DownloadSetup setup =
        test::DownloadSetupBuilder("http://127.0.0.1:" + std::to_string(*TransferServerPort()) +
                                       "/" + std::to_string(film.uid) + "?dig",
                                   folder_ / "x.partial")
            .KeepingItsName()
            .Fast()
            .Build();
    setup.user = "alice";
    setup.password = "secret";
    const test::TaskRun run = test::RunTask(setup);
    EXPECT_EQ(run.reason, kDownloadComplete);
    EXPECT_TRUE(test::ReadWholeFile(setup.dataFile) == body);
}

}  // namespace
}  // namespace zl
