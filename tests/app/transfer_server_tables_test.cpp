// The transfer server as the application runs it: our own engine fetches a peer's shared
// download by its "?dig" URL, with Digest over the sharing users.
#include "app/transfer_server_tables.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "core/cocoa_bridge.h"
#include "core/file_helpers.h"
#include "platform/runtime/run_loop.h"
#include "queue/block_map.h"
#include "queue/start_download.h"
#include "sharing/sharing_passwords.h"
#include "sharing/transfer_protocol.h"
#include "tests/queue/queue_fixture.h"
#include "tests/queue/task_runner.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/loopback_exchange.h"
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

    // A finished download of `body` in the shared folder Films.
    DownloadQueueElement& SharedFilm(const std::string& body) {
        test::WriteWholeFile(folder_ / "film.mov", body);
        DownloadQueueElement& film = Add("http://a.example/film.mov");
        RecordFinishedFile(film, folder_ / "film.mov");
        CreateFolder(kFilms, "Films");
        FindFolder(kFilms)->flags = kFolderSharedFlag;
        AddItemToFolder(film, kFilms);
        return film;
    }

    bool StartServer() {
        tables_ = std::make_shared<TransferServerTables>();
        tables_->TakeSettings();
        return !StartTransferServer({.port = 0, .loopbackOnly = true}, tables_).has_value();
    }

    fs::path folder_;
    std::shared_ptr<TransferServerTables> tables_;
};

TEST_F(TransferServerTablesTest, OurEngineFetchesASharedDownload) {
    const std::string body = test::RandomBytes(300000, 5);
    DownloadQueueElement& film = SharedFilm(body);

    ASSERT_TRUE(StartServer());
    SessionAccount bob{"bob", "pw", {kFilms}, {}, false};
    EXPECT_EQ(std::get<int>(tables_->FindSharedItem(film.uid, bob)), 403);
    bob.dlAccess = {kFilms};
    EXPECT_EQ(std::get<int>(tables_->FindSharedItem(film.uid + 1, bob)), 404);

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

// A shared item fetched with Digest as alice: the challenge, then the answer to it.
std::string FetchAsAlice(std::uint16_t port, std::uint32_t uid) {
    const std::string uri = "/" + std::to_string(uid) + "?dig";
    const std::string challenge =
        test::ExchangeOnce(port, "GET " + uri + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::size_t start = challenge.find("nonce=\"");
    if (start == std::string::npos) {
        return challenge;
    }
    DigestAnswer answer{"alice", kTransferRealm,
                        challenge.substr(start + 7, challenge.find('"', start + 7) - start - 7),
                        uri, ""};
    answer.response = ExpectedDigestResponse(answer, "GET", "secret");
    return test::ExchangeOnce(
        port, "GET " + uri + " HTTP/1.1\r\nHost: x\r\nAuthorization: Digest username=\"" +
                  answer.username + "\", realm=\"" + answer.realm + "\", nonce=\"" + answer.nonce +
                  "\", uri=\"" + uri + "\", response=\"" + answer.response + "\"\r\n\r\n");
}

// A peer keeps asking for a shared download while it finishes here: the main thread files the
// finished download while connections read what they serve. Under ThreadSanitizer (make tsan)
// a connection that read the download itself, not the copy published to it, is reported.
TEST_F(TransferServerTablesTest, APeerFetchesASharedDownloadWhileItFinishes) {
    fs::path downloads;
    ASSERT_TRUE(GetDefaultDownloadFolder(downloads));
    SetSoundPlayer([](const fs::path&, std::function<void()> finished) {
        finished();
        return true;
    });
    CreateFolder(kFilms, "Films");
    FindFolder(kFilms)->flags = kFolderSharedFlag;
    ASSERT_TRUE(StartServer());
    const std::uint16_t port = *TransferServerPort();

    // A few downloads in turn, each asked for from the moment before it finishes.
    for (int round = 0; round < 6; ++round) {
        DownloadQueueElement& film = Add("http://a.example/film" + std::to_string(round) + ".mov");
        AddItemToFolder(film, kFilms);
        fs::path partial;
        ASSERT_EQ(MakePartialFolder(downloads, film.name, partial), noErr);
        fs::path data = partial / film.name;
        const std::string body = test::RandomBytes(200000, round);
        test::WriteWholeFile(data, body);
        test::WriteWholeFile(partial / std::string(kBlockStateFileName), "0,1\n");
        film.fileAlias = FileRef::Create(data);
        RemoveFromQueueOrder(film);
        film.status = ElementStatus::kFinished;

        // Several peers, so that some connection reads the download while it is filed.
        const std::uint32_t uid = film.uid;
        std::atomic<int> refusals{0};
        std::atomic<int> served{0};
        std::vector<std::string> fetched(3);
        std::vector<std::thread> peers;
        for (std::string& copy : fetched) {
            peers.emplace_back([&] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (std::chrono::steady_clock::now() < deadline) {
                    const std::string answer = FetchAsAlice(port, uid);
                    if (answer.starts_with("HTTP/1.1 200")) {
                        copy = answer.substr(answer.find("\r\n\r\n") + 4);
                        ++served;
                        RunLoop::Main().WakeUp();
                        return;
                    }
                    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << answer.substr(0, 80);
                    ++refusals;
                    RunLoop::Main().WakeUp();
                }
            });
        }
        ASSERT_TRUE(
            RunLoop::Main().RunUntil([&] { return refusals > 0; }, std::chrono::seconds(30)));
        FinishQueueItem(film, data);
        // The main loop goes on, as the application's does, until the peers have the file.
        RunLoop::Main().RunUntil([&] { return served == 3; }, std::chrono::seconds(30));
        for (std::thread& peer : peers) {
            peer.join();
        }
        ASSERT_EQ(served, 3);
        for (const std::string& copy : fetched) {
            EXPECT_TRUE(copy == body);
        }
        EXPECT_EQ(film.completeURL, data);
    }
    SetSoundPlayer(nullptr);
}

// A peer's answer to one fetch while the main loop runs here, as the application's does.
std::string FetchWhileTheLoopRuns(std::uint16_t port, std::uint32_t uid) {
    return test::OnAThreadWhileTheMainLoopRuns([&] { return FetchAsAlice(port, uid); });
}

// A shared download renamed on disk (or here) is found again by the main thread at the peer's
// fetch and served under its new name; one removed is no longer finished.
TEST_F(TransferServerTablesTest, APeerFetchesASharedDownloadRenamedOnDiskButNotOneRemoved) {
    const std::string body = test::RandomBytes(100000, 9);
    DownloadQueueElement& film = SharedFilm(body);
    ASSERT_TRUE(StartServer());
    const std::uint16_t port = *TransferServerPort();
    ASSERT_TRUE(FetchWhileTheLoopRuns(port, film.uid).ends_with("\r\n\r\n" + body));

    fs::rename(folder_ / "film.mov", folder_ / "renamed.mov");
    const std::string renamed = FetchWhileTheLoopRuns(port, film.uid);
    EXPECT_TRUE(renamed.starts_with("HTTP/1.1 200")) << renamed.substr(0, 80);
    EXPECT_NE(renamed.find("filename=\"renamed.mov\""), std::string::npos);
    EXPECT_TRUE(renamed.ends_with("\r\n\r\n" + body));
    EXPECT_EQ(film.completeURL, folder_ / "renamed.mov");

    fs::remove(folder_ / "renamed.mov");
    EXPECT_TRUE(FetchWhileTheLoopRuns(port, film.uid).starts_with("HTTP/1.1 404"));
    EXPECT_EQ(film.completeURL, std::nullopt);
    EXPECT_EQ(film.completeFile, std::nullopt);
}

// A private file made since in the shared file's place, under its name or on its inode, is
// never served: only a file proved to be the finished one is.
TEST_F(TransferServerTablesTest, APeerIsNeverServedAFileMadeInTheSharedOnesPlace) {
    const std::string body = test::RandomBytes(100000, 9);
    const std::string secret = test::RandomBytes(100000, 10);
    DownloadQueueElement& film = SharedFilm(body);
    // Finished an hour ago, as a download that is shared usually is.
    fs::last_write_time(folder_ / "film.mov",
                        fs::last_write_time(folder_ / "film.mov") - std::chrono::hours(1));
    RecordFinishedFile(film, folder_ / "film.mov");
    ASSERT_TRUE(StartServer());
    const std::uint16_t port = *TransferServerPort();

    fs::rename(folder_ / "film.mov", folder_ / "renamed.mov");
    test::WriteWholeFile(folder_ / "film.mov", secret);
    const std::string renamed = FetchWhileTheLoopRuns(port, film.uid);
    EXPECT_NE(renamed.find("filename=\"renamed.mov\""), std::string::npos);
    EXPECT_TRUE(renamed.ends_with("\r\n\r\n" + body));

    // Made at once in the same folder, on ext4 mostly on the inode just freed.
    fs::remove(folder_ / "renamed.mov");
    test::WriteWholeFile(folder_ / "secret.txt", secret);
    const std::string gone = FetchWhileTheLoopRuns(port, film.uid);
    EXPECT_TRUE(gone.starts_with("HTTP/1.1 404")) << gone.substr(0, 80);
    EXPECT_EQ(film.completeURL, std::nullopt);
}

}  // namespace
}  // namespace zl
