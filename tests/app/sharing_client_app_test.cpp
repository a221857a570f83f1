// Two copies on loopback: a script makes one log in to the other, list what it shares and fetch
// a shared download; saved hosts connect again at the next start; on a private mDNS daemon the
// copies find each other by Bonjour.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/desktop/computer_name.h"
#include "platform/prefs/preferences.h"
#include "platform/values/property_list.h"
#include "queue/folders.h"
#include "queue/queue_file.h"
#include "sharing/bonjour_services.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_users.h"
#include "tests/app/announced_name.h"
#include "tests/app/application_driver.h"
#include "tests/app/second_copy.h"
#include "tests/app/shared_folder.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/mdns_daemon.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kFilms = kFirstUserFolder;
constexpr const char* kPassword = "pw-7c1e9a-alice";

class SharingClientAppTest : public test::QueueTest {
  protected:
    // This process's home is the sharing copy's: alice may list and fetch the shared folder
    // "Films", which holds one finished download.
    void SetUp() override {
        test::QueueTest::SetUp();
        ASSERT_TRUE(keychain_.Ok());
        filmUID_ = SaveQueueWithFolderedDownload("http://127.0.0.1:9/film.mov",
                                                 test::SandboxRoot() / "shared" / "film.mov", film_,
                                                 kFilms, "Films", true);
        PreferenceDomain& preferences = Preferences();
        ShareFoldersWith(preferences, "alice", kPassword, port_, {kFilms});
        ASSERT_EQ(preferences.Synchronize(), noErr);
        std::vector<std::string> command = firstLauncher_;
        command.push_back(ZEPHLOW3_BINARY);
        ASSERT_TRUE(sharing_.Start(command, test::SandboxRoot() / "sharing.out"));
        ASSERT_TRUE(test::WaitUntil([&] { return test::ListensOn(sharing_.Pid(), port_); }, 60s));

        Dictionary second = SecondPreferences();
        ASSERT_FALSE(HasFailure());
        second_.WritePreferences(second);
        ASSERT_TRUE(second_.Start());
    }
    virtual Dictionary SecondPreferences() {
        return {{"Start On Launch", Value::Boolean(false)},
                {"Share Folders", Value::Boolean(false)},
                {"reconnectAtStart", Value::Boolean(true)}};
    }
    void TearDown() override {
        if (sharing_.Running()) {
            EXPECT_EQ(test::Zlsend({"aevt", "quit"}).exitCode, 0);
            EXPECT_TRUE(sharing_.WaitForExit(60s));
        }
        test::QueueTest::TearDown();
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Connect(const std::string& password) const {
        return second_.LogIn(Address(), "alice", password).output;
    }
    // Queues the shared film from that host and waits for the whole of it, fetched from the
    // peer's transfer server at `peer`: the login travels with the download, never in its URL.
    void FetchTheFilm(const std::string& id, const std::string& peer) {
        const std::string uid = QueueTheFilm(id, peer);
        ASSERT_FALSE(uid.empty());
        const std::string finished = "Finished, " + std::to_string(film_.size()) + " bytes";
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                return second_.Send({"ZeES", "Info", "----=magn:" + uid})
                    .output.starts_with(finished);
            },
            60s))
            << second_.Send({"ZeES", "Info", "----=magn:" + uid}).output;
        EXPECT_TRUE(second_.HasDownloaded(film_));
    }

    // Queues the shared film from that host and starts the queue; the download's UID.
    std::string QueueTheFilm(const std::string& id, const std::string& peer) {
        const std::string queued =
            second_
                .Send({"ZeES", "DDL ", "----=magn:" + id, "UID =magn:" + std::to_string(filmUID_)})
                .output;
        EXPECT_NE(queued, "0\n");
        if (queued == "0\n" || queued.empty()) {
            return {};
        }
        const std::string uid = queued.substr(0, queued.size() - 1);
        EXPECT_EQ(second_.Send({"ZeES", "GDUl", "----=magn:" + uid}).output,
                  "http://" + peer + ":" + std::to_string(port_ + 1) + "/" +
                      std::to_string(filmUID_) + "?dig\n");
        EXPECT_EQ(second_.Send({"ZeES", "StaQ"}).exitCode, 0);
        return uid;
    }

    // The second copy knows the sharing copy by its Bonjour name only, as a favourite, and
    // announces a sharing server of its own.
    Dictionary BonjourSecondPreferences() {
        const std::string first = AnnouncedName(kSharingServiceType, port_).value_or("");
        EXPECT_FALSE(first.empty()) << "the sharing copy is not announced";
        EXPECT_EQ(first, ComputerName()) << "announced under the computer's name";
        EXPECT_EQ(KeepSharingPassword(kFavouritePasswordService, "Studio", kPassword), noErr);
        const Dictionary studio{{"address", Value::String(first)},
                                {"user", Value::String("alice")},
                                {"rendezvous", Value::Boolean(true)}};
        return {{"Start On Launch", Value::Boolean(false)},
                {"Share Folders", Value::Boolean(true)},
                {"Share port", Value::Int64(secondPort_)},
                {"Favourites", Value::MakeDictionary({{"Studio", Value::MakeDictionary(studio)}})}};
    }
    // The favourite connects once browsing has found the sharing copy, which it reaches at
    // `peer`; then its folders are listed and the shared film fetched.
    void ConnectTheFavouriteAndFetch(const std::string& peer) {
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                second_.Send({"ZeES", "CFav", "----=text:Studio"});
                return second_.Send({"ZeES", "LiFv"}).output.find("Connected:Yes") !=
                       std::string::npos;
            },
            60s));
        const auto id = second_.ConnectedHostID();
        ASSERT_TRUE(id);
        const std::string hosts = second_.Send({"ZeES", "LHos"}).output;
        EXPECT_NE(hosts.find(peer + ":" + std::to_string(port_) + ", logged in as: alice"),
                  std::string::npos)
            << hosts;
        EXPECT_EQ(second_.Send({"ZeES", "LRem", "----=magn:" + *id}).output,
                  "Shared folders on host:\nHost: " + *id + "\tid:" + std::to_string(kFilms) +
                      "\tFilms\n\n");
        FetchTheFilm(*id, peer);
        second_.Quit();
        EXPECT_FALSE(test::SandboxFilesContain(kPassword));
    }

    test::SecretService keychain_;
    std::vector<std::string> firstLauncher_;
    std::uint16_t port_ = test::FreeLoopbackPort();
    std::uint16_t secondPort_ = test::FreeLoopbackPort();
    const std::string film_ = test::RandomBytes(300000, 7);
    std::uint32_t filmUID_ = 0;
    test::ChildProcess sharing_;
    SecondCopy second_{test::SandboxRoot() / "second"};
};

TEST_F(SharingClientAppTest, AScriptConnectsListsAndQueuesAnotherCopysSharedDownload) {
    // A wrong password connects nothing.
    EXPECT_EQ(Connect("wrong"), "0\n");
    EXPECT_EQ(Connect(kPassword), "0\n");
    const auto id = second_.ConnectedHostID();
    ASSERT_TRUE(id);
    const std::string hosts = second_.Send({"ZeES", "LHos"}).output;
    EXPECT_NE(hosts.find(Address() + ", logged in as: alice"), std::string::npos) << hosts;
    EXPECT_EQ(hosts.find("hostID", 1), std::string::npos) << "one host only: " << hosts;

    EXPECT_EQ(
        second_.Send({"ZeES", "LRem", "----=magn:" + *id}).output,
        "Shared folders on host:\nHost: " + *id + "\tid:" + std::to_string(kFilms) + "\tFilms\n\n");
    const std::string item =
        "Host: " + *id + "\t" + std::to_string(filmUID_) + "\thttp://127.0.0.1:9/film.mov\n";
    EXPECT_EQ(second_.Send({"ZeES", "LRQ ", "----=magn:" + *id}).output, item + "\n");
    EXPECT_EQ(
        second_.Send({"ZeES", "LRFC", "Host=magn:" + *id, "----=magn:" + std::to_string(kFilms)})
            .output,
        item + "\n");

    FetchTheFilm(*id, "127.0.0.1");

    // Kept as a favourite, the host connects again by itself at the next start.
    EXPECT_EQ(second_.Send({"ZeES", "AdFv", "----=magn:" + *id}).output, "0\n");
    EXPECT_NE(second_.Send({"ZeES", "LiFv"}).output.find("Connected:Yes"), std::string::npos);
    second_.Quit();
    // The refused login of the script, which got 0 for its start, is in the log.
    EXPECT_NE(test::ReadWholeFile(second_.LogFile())
                  .find("Could not connect to " + Address() +
                        ": it refused the login as \"alice\" (unknown user or wrong password)"),
              std::string::npos)
        << test::ReadWholeFile(second_.LogFile());
    ASSERT_TRUE(second_.Start());
    const auto again = second_.ConnectedHostID();
    ASSERT_TRUE(again);
    EXPECT_NE(second_.Send({"ZeES", "LiFv"}).output.find("Connected:Yes"), std::string::npos);
    EXPECT_EQ(second_.Send({"ZeES", "DFav", "----=magn:" + *again}).output, "0\n");
    EXPECT_EQ(second_.Send({"ZeES", "LHos"}).output.find("hostID"), std::string::npos);
    second_.Quit();
    EXPECT_FALSE(test::SandboxFilesContain(kPassword));
}

// The shared download is renamed on disk while the sharing copy runs: the other copy lists it
// under its new name and fetches it whole.
TEST_F(SharingClientAppTest, ADownloadRenamedOnDiskIsListedAndFetchedUnderItsNewName) {
    const fs::path shared = test::SandboxRoot() / "shared";
    fs::rename(shared / "film.mov", shared / "film (final cut).mov");
    EXPECT_EQ(Connect(kPassword), "0\n");
    const auto id = second_.ConnectedHostID();
    ASSERT_TRUE(id);
    FetchTheFilm(*id, "127.0.0.1");
    EXPECT_EQ(second_.NamesOfDownloaded(film_), std::vector<std::string>{"film (final cut).mov"});
    second_.Quit();
}

// Private files made in the shared download's place while the sharing copy runs: one under
// its old name after a rename, one on the inode it freed when it was removed. The other copy
// gets the renamed download and never a private file.
TEST_F(SharingClientAppTest, APeerNeverGetsAFileMadeInTheSharedDownloadsPlace) {
    const fs::path shared = test::SandboxRoot() / "shared";
    const std::string secret = test::RandomBytes(film_.size(), 8);
    fs::rename(shared / "film.mov", shared / "film (final cut).mov");
    test::WriteWholeFile(shared / "film.mov", secret);
    EXPECT_EQ(Connect(kPassword), "0\n");
    const auto id = second_.ConnectedHostID();
    ASSERT_TRUE(id);
    FetchTheFilm(*id, "127.0.0.1");
    EXPECT_EQ(second_.NamesOfDownloaded(film_), std::vector<std::string>{"film (final cut).mov"});

    fs::remove(shared / "film (final cut).mov");
    fs::remove(shared / "film.mov");
    test::WriteWholeFile(shared / "secret.txt", secret);  // on ext4 mostly on a freed inode
    const std::string uid = QueueTheFilm(*id, "127.0.0.1");
    ASSERT_FALSE(uid.empty());
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return second_.Send({"ZeES", "Info", "----=magn:" + uid}).output.starts_with("Failed");
        },
        60s))
        << second_.Send({"ZeES", "Info", "----=magn:" + uid}).output;
    EXPECT_TRUE(second_.NamesOfDownloaded(secret).empty());
    second_.Quit();
}

// Both copies on this machine announce their sharing servers on one private mDNS daemon.
class BonjourClientAppTest : public SharingClientAppTest {
  protected:
    void SetUp() override {
        if (!daemon_.Skipped().empty()) {
            GTEST_SKIP() << daemon_.Skipped();
        }
        ASSERT_TRUE(daemon_.Ok());
        SharingClientAppTest::SetUp();
    }
    Dictionary SecondPreferences() override { return BonjourSecondPreferences(); }

    test::MdnsDaemon daemon_;
};

TEST_F(BonjourClientAppTest, CopiesFindEachOtherAndAFavouriteByNameConnectsAndFetches) {
    // One computer's name serves both: the second copy is announced under a name of its own.
    ASSERT_TRUE(AnnouncedName(kSharingServiceType, secondPort_));
    ConnectTheFavouriteAndFetch("127.0.0.1");
}

// The sharing copy on another computer, joined to this one's by a cable.
class TwoComputersAppTest : public SharingClientAppTest {
  protected:
    void SetUp() override {
        if (!pair_.Skipped().empty()) {
            GTEST_SKIP() << pair_.Skipped();
        }
        ASSERT_TRUE(pair_.Ok());
        firstLauncher_ = pair_.OnHost(0);
        second_.RunThrough(pair_.OnHost(1));
        // This process browses as the second computer.
        pair_.UseHost(1);
        SharingClientAppTest::SetUp();
    }
    Dictionary SecondPreferences() override { return BonjourSecondPreferences(); }

    test::MdnsHostPair pair_;
};

TEST_F(TwoComputersAppTest, ACopyOnAnotherComputerIsFoundConnectedAndFetchedFrom) {
    ConnectTheFavouriteAndFetch(test::MdnsHostPair::Address(0));
}

}  // namespace
}  // namespace zl
