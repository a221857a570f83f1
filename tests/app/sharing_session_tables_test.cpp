// The sharing server as the application runs it: over the sharing users and the queue's own
// folders and downloads, checked on the wire.
#include "app/sharing_session_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/prefs/preferences.h"
#include "platform/runtime/run_loop.h"
#include "queue/shared_queue_view.h"
#include "sharing/received_file_store.h"
#include "sharing/received_files.h"
#include "sharing/sharing_passwords.h"
#include "tests/queue/queue_fixture.h"
#include "tests/sharing/sharing_test_client.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

constexpr std::uint32_t kFilms = kFirstUserFolder;

class SharingSessionTablesTest : public test::QueueTest {
  protected:
    void SetUp() override {
        test::QueueTest::SetUp();
        gSharingServerSettings.store({.guestEnabled = false});
        const auto uids = [](std::initializer_list<std::int64_t> folders) {
            Array array;
            for (const std::int64_t uid : folders) {
                array.push_back(Value::Int64(uid));
            }
            return Value::MakeArray(std::move(array));
        };
        auto users = gSharingUsers.Lock();
        users->insert_or_assign(
            "alice",
            Value::MakeDictionary({{"auth", Value::Data(EncodePassword("secret", "alice"))},
                                   {"access", uids({kFilms, kHistoryContainer})},
                                   {"dlAccess", uids({kFilms})},
                                   {"canUpload", Value::Boolean(true)}}));
        // The keychain could not give this one's password.
        users->insert_or_assign("locked", Value::MakeDictionary({{"access", uids({kFilms})}}));
    }

    // A finished download of `name` in `folder`, its file in the sandbox's "listed".
    DownloadQueueElement& Finished(const std::string& name, std::uint32_t folder = kFilms) {
        const std::filesystem::path file = test::SandboxRoot() / "listed" / name;
        test::WriteWholeFile(file, name);
        DownloadQueueElement& element = Add("http://a.example/" + name);
        RecordFinishedFile(element, file);
        if (!FindFolder(folder)) {
            CreateFolder(folder, "Folder " + std::to_string(folder));
            FindFolder(folder)->flags = kFolderSharedFlag;
        }
        AddItemToFolder(element, folder);
        return element;
    }
    std::uint16_t StartListener() {
        auto started = SharingListener::Start({.port = 0, .loopbackOnly = true},
                                              std::make_shared<SharingSessionTables>());
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SharingListener>>(started));
        listener_ = std::move(std::get<std::unique_ptr<SharingListener>>(started));
        return listener_->Port();
    }
    // What alice's ITEMS gives, asked on a thread while the main loop runs, as the application's
    // does.
    static std::string ListItems(std::uint16_t port) {
        return test::OnAThreadWhileTheMainLoopRuns([port] {
            test::TestClient client(port);
            client.Send(FormatLoginLine("alice", client.Challenge(), "secret"));
            client.ReadUntil("\r\n");
            client.Send("ITEMS\r\n");
            return client.ReadUntil(kCommandEndLine);
        });
    }

    SharingSessionTables tables_;
    std::unique_ptr<SharingListener> listener_;
};

TEST_F(SharingSessionTablesTest, AccountsComeFromTheSharingUsers) {
    const std::optional<SessionAccount> alice = tables_.FindAccount("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->password, "secret");
    EXPECT_EQ(alice->access, (std::vector<std::uint32_t>{kFilms, kHistoryContainer}));
    EXPECT_EQ(alice->dlAccess, std::vector<std::uint32_t>{kFilms});
    EXPECT_TRUE(alice->canUpload);
    EXPECT_FALSE(tables_.GuestEnabled());

    gSharingServerSettings.store({.allowUploads = false});
    EXPECT_FALSE(tables_.FindAccount("alice")->canUpload);
    EXPECT_TRUE(tables_.GuestEnabled());
    EXPECT_EQ(tables_.FindAccount("locked"), std::nullopt);
    EXPECT_EQ(tables_.FindAccount("nobody"), std::nullopt);
}

TEST_F(SharingSessionTablesTest, APeerListsTheQueuesSharedFoldersAndDownloads) {
    DownloadQueueElement& film = Add("http://user:pw@a.example/film.mov");
    film.mirrors.front().attributes.insert_or_assign("referer", Value::String("http://a.example/"));
    film.downloadCount = 3;
    film.fileSize = 1234;
    film.flags = ElementFlag::kNameChosen;
    film.completeURL = test::SandboxRoot() / "film.mov";
    test::WriteWholeFile(*film.completeURL, std::string(1234, 'f'));  // the download's size
    film.startDate = 0;
    film.endDate = 86400.5;
    CreateFolder(kFilms, "Films");
    FindFolder(kFilms)->flags = kFolderSharedFlag;
    AddItemToFolder(film, kFilms);
    // Sessions read the copy the main loop publishes once the changes are handled.
    PublishQueueView();

    auto started = SharingListener::Start({.port = 0, .loopbackOnly = true},
                                          std::make_shared<SharingSessionTables>());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SharingListener>>(started));
    const auto& listener = std::get<std::unique_ptr<SharingListener>>(started);

    test::TestClient client(listener->Port());
    client.Send(FormatLoginLine("alice", client.Challenge(), "secret"));
    EXPECT_EQ(client.ReadUntil("\r\n"), "+OK 1 Authentication accepted.\r\n");
    client.Send("FOLDERS\r\nITEMS\r\n");
    EXPECT_EQ(client.ReadUntil(kCommandEndLine),
              "+OK\r\nUID:1048576\r\nName:Films\r\nFlags:5\r\nItemEnd:\r\nCommandEnd:\r\n");
    EXPECT_EQ(client.ReadUntil(kCommandEndLine),
              "+OK\r\nUID:" + std::to_string(film.uid) +
                  "\r\nFolder:1048576\r\nName:film.mov\r\nURL:http://a.example/film.mov\r\n"
                  "Referer:http://a.example/\r\nDLCount:3\r\nSize:1234\r\nFlags:5\r\n"
                  "Start:3061152000.000000\r\nEnd:3061238400.000000\r\nItemEnd:\r\n"
                  "CommandEnd:\r\n");
}

// The record of the item `uid` in an ITEMS reply.
std::string ItemRecord(const std::string& reply, std::uint32_t uid) {
    const std::size_t start = reply.find("UID:" + std::to_string(uid) + "\r\n");
    return start == std::string::npos ? ""
                                      : reply.substr(start, reply.find("ItemEnd", start) - start);
}

// Finished downloads whose files were renamed or removed on disk since the view was made: a
// peer's listing has the main thread find them again, as the windows do, and lists a renamed
// one under its new name and one gone for good as not finished.
TEST_F(SharingSessionTablesTest, APeerListsRenamedDownloadsByTheirNewNamesAndGoneOnesUnfinished) {
    const std::filesystem::path folder = test::SandboxRoot() / "listed";
    DownloadQueueElement& film = Finished("film.mov");
    DownloadQueueElement& clip = Finished("clip.mov");
    PublishQueueView();
    std::filesystem::rename(folder / "film.mov", folder / "film (final).mov");
    std::filesystem::remove(folder / "clip.mov");

    const std::string reply = ListItems(StartListener());

    EXPECT_NE(ItemRecord(reply, film.uid).find("Name:film (final).mov\r\n"), std::string::npos)
        << reply;
    EXPECT_NE(ItemRecord(reply, film.uid).find("Flags:4\r\n"), std::string::npos) << reply;
    EXPECT_NE(ItemRecord(reply, clip.uid).find("Flags:0\r\n"), std::string::npos) << reply;
    EXPECT_EQ(film.completeURL, folder / "film (final).mov");
    EXPECT_EQ(clip.completeURL, std::nullopt);
    EXPECT_EQ(clip.completeFile, std::nullopt);
}

// A listing looks for files only in the folders the account may list: a download alice cannot
// see keeps its file's record, however its file changed.
TEST_F(SharingSessionTablesTest, APeersListingLooksForFilesOnlyWhereItMayLook) {
    DownloadQueueElement& film = Finished("film.mov");
    DownloadQueueElement& hidden = Finished("hidden.mov", kFilms + 1);
    PublishQueueView();
    std::filesystem::remove(test::SandboxRoot() / "listed/film.mov");
    std::filesystem::remove(test::SandboxRoot() / "listed/hidden.mov");

    const std::string reply = ListItems(StartListener());
    EXPECT_EQ(reply.find("hidden.mov"), std::string::npos) << reply;
    EXPECT_EQ(film.completeURL, std::nullopt);
    EXPECT_EQ(hidden.completeURL, test::SandboxRoot() / "listed/hidden.mov");
    EXPECT_TRUE(hidden.completeFile);
}

// A file replaced by a link that leads nowhere is lost once; the next listings change nothing,
// so no connection has the main thread copy the queue again.
TEST_F(SharingSessionTablesTest, ADanglingLinkChangesThePeersViewOnce) {
    DownloadQueueElement& film = Finished("film.mov");
    PublishQueueView();
    const std::filesystem::path file = test::SandboxRoot() / "listed/film.mov";
    std::filesystem::remove(file);
    std::filesystem::create_symlink(test::SandboxRoot() / "listed/nowhere", file);
    const std::uint16_t port = StartListener();

    EXPECT_NE(ItemRecord(ListItems(port), film.uid).find("Flags:0\r\n"), std::string::npos);
    const auto viewAfterFirst = CurrentQueueView();
    for (int listing = 0; listing < 3; ++listing) {
        EXPECT_NE(ItemRecord(ListItems(port), film.uid).find("Flags:0\r\n"), std::string::npos);
    }
    EXPECT_EQ(test::OnAThreadWhileTheMainLoopRuns([] { return CurrentQueueView(); }),
              viewAfterFirst);
}

// A file moved out of its folder is not finished for peers; moved back to its old path it is
// finished again.
TEST_F(SharingSessionTablesTest, AFileMovedOutAndBackIsFinishedAgainForPeers) {
    DownloadQueueElement& film = Finished("film.mov");
    PublishQueueView();
    const std::filesystem::path file = test::SandboxRoot() / "listed/film.mov";
    const std::filesystem::path away = test::SandboxRoot() / "away.mov";
    std::filesystem::rename(file, away);
    const std::uint16_t port = StartListener();
    EXPECT_NE(ItemRecord(ListItems(port), film.uid).find("Flags:0\r\n"), std::string::npos);

    std::filesystem::rename(away, file);
    const std::string reply = ListItems(port);
    EXPECT_NE(ItemRecord(reply, film.uid).find("Flags:4\r\n"), std::string::npos) << reply;
    EXPECT_EQ(film.completeURL, file);
}

// Received files are listed from the table, each peer seeing the guest's and its own folder.
TEST_F(SharingSessionTablesTest, APeerListsTheFilesReceivedForItsAccount) {
    const std::filesystem::path incoming = test::SandboxRoot() / "Incoming";
    Preferences().Set("last upload folder path", Value::String(incoming.string()));
    for (const char* user : {"alice", "bob"}) {
        const std::filesystem::path file = incoming / user / (std::string(user) + ".txt");
        test::WriteWholeFile(file, "sent");
        CompleteReceivedFile(file, user, "10.0.0.2", TransferUUID::Make().ToString());
    }
    EXPECT_EQ(tables_.IncomingFolder(), std::nullopt) << "listing makes no folder";
    std::filesystem::path folder;
    ASSERT_TRUE(GetIncomingFolder(folder, true));
    ASSERT_EQ(tables_.IncomingFolder(), std::filesystem::canonical(incoming).string());

    SessionAccount alice = *tables_.FindAccount("alice");
    alice.access.push_back(kReceivedFilesFolderUID);
    const std::string reply =
        FormatReceivedFilesReply(tables_.ReceivedFiles(), tables_.IncomingFolder(), alice);
    EXPECT_NE(reply.find("Name:alice.txt\r\nSize:4\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("bob.txt"), std::string::npos) << reply;
}

// Peers list the received files while uploads to this copy complete: the main thread files
// each one while sessions copy the table. Under ThreadSanitizer (make tsan) a field the
// sessions copy and the main thread changes outside the table's lock is reported.
TEST_F(SharingSessionTablesTest, PeersListReceivedFilesWhileTheyComplete) {
    const std::filesystem::path incoming = test::SandboxRoot() / "Incoming";
    Preferences().Set("last upload folder path", Value::String(incoming.string()));
    std::filesystem::path folder;
    ASSERT_TRUE(GetIncomingFolder(folder, true));
    auto started = SharingListener::Start({.port = 0, .loopbackOnly = true},
                                          std::make_shared<SharingSessionTables>());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SharingListener>>(started));
    const std::uint16_t port = std::get<std::unique_ptr<SharingListener>>(started)->Port();

    for (int round = 0; round < 5; ++round) {
        const std::string name = "sent" + std::to_string(round) + ".txt";
        const std::filesystem::path data = incoming / "alice" / (name + ".data");
        test::WriteWholeFile(data, "sent");
        const std::string uuid = TransferUUID::Make().ToString();
        BeginReceivedFile(data, name, "alice", "10.0.0.2", uuid, 4, 4, nullptr);

        std::atomic<int> listings{0};
        std::atomic<bool> completed{false};
        std::vector<std::thread> peers;
        for (int peer = 0; peer < 3; ++peer) {
            peers.emplace_back([&] {
                test::TestClient client(port);
                client.Send(FormatLoginLine("alice", client.Challenge(), "secret"));
                EXPECT_EQ(client.ReadUntil("\r\n"), "+OK 1 Authentication accepted.\r\n");
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!completed && std::chrono::steady_clock::now() < deadline) {
                    client.Send("RECV\r\n");
                    EXPECT_TRUE(client.ReadUntil(kCommandEndLine).starts_with("+OK"));
                    ++listings;
                }
            });
        }
        ASSERT_TRUE(test::WaitUntil([&] { return listings >= 3; }));
        const std::filesystem::path file = incoming / "alice" / name;
        std::filesystem::rename(data, file);
        CompleteReceivedFile(file, "alice", "10.0.0.3", uuid);
        completed = true;
        for (std::thread& peer : peers) {
            peer.join();
        }
        EXPECT_EQ(CopyReceivedFileSender(*HoldReceivedFile(uuid)), "alice@10.0.0.3");
    }
}

TEST(SecondsSince1904, ConvertsAbsoluteTimesAndClampsWhatDoesNotFit) {
    EXPECT_EQ(SecondsSince1904(0), 3061152000u);
    EXPECT_EQ(SecondsSince1904(-3061152000.0 - 1), 0u);
    EXPECT_EQ(SecondsSince1904(1e12), 4294967295u);
    EXPECT_EQ(SecondsSince1904(std::nan("")), 0u);
}

}  // namespace
}  // namespace zl
