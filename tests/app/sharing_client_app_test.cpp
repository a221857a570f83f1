// Two copies on loopback: a script makes one log in to the other, list what it shares and queue
// a shared download; saved hosts connect again at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "platform/prefs/preferences.h"
#include "platform/values/property_list.h"
#include "queue/folders.h"
#include "queue/queue_file.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_users.h"
#include "tests/app/application_driver.h"
#include "tests/app/second_copy.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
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

Value Uids(std::initializer_list<std::int64_t> uids) {
    Array array;
    for (const std::int64_t uid : uids) {
        array.push_back(Value::Int64(uid));
    }
    return Value::MakeArray(std::move(array));
}

class SharingClientAppTest : public test::QueueTest {
  protected:
    // This process's home is the sharing copy's: alice may list and fetch the shared folder
    // "Films", which holds one finished download.
    void SetUp() override {
        test::QueueTest::SetUp();
        ASSERT_TRUE(keychain_.Ok());
        DownloadQueueElement& film = Add("http://127.0.0.1:9/film.mov");
        CreateFolder(kFilms, "Films");
        FindFolder(kFilms)->flags = kFolderSharedFlag;
        AddItemToFolder(film, kFilms);
        filmUID_ = film.uid;
        SaveQueueFile();
        WaitForQueueFile();

        const Dictionary users{
            {"alice",
             Value::MakeDictionary({{"auth", Value::Data(EncodePassword(kPassword, "alice"))},
                                    {"access", Uids({kFilms})},
                                    {"dlAccess", Uids({kFilms})},
                                    {"canUpload", Value::Boolean(false)}})}};
        PreferenceDomain& preferences = Preferences();
        preferences.Set("Users", Value::MakeDictionary(CopyUsersForPrefs(users)));
        preferences.Set("Start On Launch", Value::Boolean(false));
        preferences.Set("Share Folders", Value::Boolean(true));
        preferences.Set("Share port", Value::Int64(port_));
        ASSERT_EQ(preferences.Synchronize(), noErr);
        ASSERT_TRUE(sharing_.Start({ZEPHLOW3_BINARY}, test::SandboxRoot() / "sharing.out"));
        ASSERT_TRUE(test::WaitUntil([&] { return test::ListensOn(sharing_.Pid(), port_); }, 60s));

        second_.WritePreferences({{"Start On Launch", Value::Boolean(false)},
                                  {"Share Folders", Value::Boolean(false)},
                                  {"reconnectAtStart", Value::Boolean(true)}});
        ASSERT_TRUE(second_.Start());
    }
    void TearDown() override {
        EXPECT_EQ(test::Zlsend({"aevt", "quit"}).exitCode, 0);
        EXPECT_TRUE(sharing_.WaitForExit(60s));
        test::QueueTest::TearDown();
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Connect(const std::string& password) const {
        return second_
            .Send({"ZeES", "CHos", "----=text:" + Address(), "User=text:alice",
                   "Pass=text:" + password})
            .output;
    }
    // The id of the one connected host, once it is there.
    std::optional<std::string> ConnectedHostID() const {
        std::optional<std::string> id;
        test::WaitUntil(
            [&] {
                const std::string hosts = second_.Send({"ZeES", "LHos"}).output;
                std::smatch match;
                if (std::regex_search(hosts, match, std::regex("hostID = (\\d+), "))) {
                    id = match[1];
                }
                return id.has_value();
            },
            30s);
        return id;
    }

    test::SecretService keychain_;
    std::uint16_t port_ = test::FreeLoopbackPort();
    std::uint32_t filmUID_ = 0;
    test::ChildProcess sharing_;
    SecondCopy second_{test::SandboxRoot() / "second"};
};

TEST_F(SharingClientAppTest, AScriptConnectsListsAndQueuesAnotherCopysSharedDownload) {
    // A wrong password connects nothing.
    EXPECT_EQ(Connect("wrong"), "0\n");
    EXPECT_EQ(Connect(kPassword), "0\n");
    const auto id = ConnectedHostID();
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

    // Fetched from the peer's transfer server: the login travels with the download, never in
    // its URL.
    const std::string queued =
        second_.Send({"ZeES", "DDL ", "----=magn:" + *id, "UID =magn:" + std::to_string(filmUID_)})
            .output;
    ASSERT_NE(queued, "0\n");
    EXPECT_EQ(
        second_.Send({"ZeES", "GDUl", "----=magn:" + queued.substr(0, queued.size() - 1)}).output,
        "http://127.0.0.1:" + std::to_string(port_ + 1) + "/" + std::to_string(filmUID_) +
            "?dig\n");

    // Kept as a favourite, the host connects again by itself at the next start.
    EXPECT_EQ(second_.Send({"ZeES", "AdFv", "----=magn:" + *id}).output, "0\n");
    EXPECT_NE(second_.Send({"ZeES", "LiFv"}).output.find("Connected:Yes"), std::string::npos);
    second_.Quit();
    ASSERT_TRUE(second_.Start());
    EXPECT_TRUE(ConnectedHostID());
    EXPECT_NE(second_.Send({"ZeES", "LiFv"}).output.find("Connected:Yes"), std::string::npos);
    second_.Quit();
    EXPECT_FALSE(test::SandboxFilesContain(kPassword));
}

}  // namespace
}  // namespace zl
