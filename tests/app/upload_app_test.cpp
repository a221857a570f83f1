// Two copies on loopback: copy A sends a file to copy B's transfer server. B is killed half-way
// and started again, and A is quit half-way and started again; the upload always resumes from
// what B holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "sharing/received_file_store.h"
#include "tests/app/announced_name.h"
#include "tests/app/upload_pair.h"
#include "tests/support/files.h"
#include "tests/support/mdns_daemon.h"
#include "tests/support/null_services.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPassword = "pw-5d20b1-alice";
constexpr std::int64_t kFileSize = 200 * 1000 * 1000;
// B takes at most this many bytes a second, so that "half-way" lasts long enough to act in.
constexpr std::int32_t kReceiveLimit = 8 * 1024 * 1024;

// What a process has written through write() so far: for B, mostly what it received.
std::int64_t BytesWrittenBy(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            return value;
        }
    }
    return -1;
}

class UploadAppTest : public ::testing::Test {
  protected:
    // This process's home is B's: alice may upload into its incoming folder.
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        InstallServices(NullServices());
        incoming_ = test::SandboxRoot() / "incoming";
        fs::create_directories(incoming_);
        PreferenceDomain& preferences = Preferences();
        ShareIncomingFolderForUploads(preferences, "alice", kPassword, port_, incoming_);
        preferences.Set("server in Bandwidth settings",
                        Value::MakeDictionary({{"status", Value::Boolean(true)},
                                               {"limit", Value::Int32(kReceiveLimit)}}));
        ASSERT_EQ(preferences.Synchronize(), noErr);
        StartB();

        source_ = test::SandboxRoot() / "outgoing" / "big.bin";
        fs::create_directories(source_.parent_path());
        test::WriteRandomFile(source_, kFileSize, 31);
        uuid_ = QueueWaitingUpload(a_, source_, "127.0.0.1:" + std::to_string(port_ + 1), "alice",
                                   kPassword);
        a_.WritePreferences(
            {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
        ASSERT_TRUE(a_.Start());
    }
    void TearDown() override {
        a_.Quit();
        b_.Stop();
        InstallServices(NullServices());
    }

    void StartB() {
        ASSERT_TRUE(b_.Start({ZEPHLOW3_BINARY}, test::SandboxRoot() / "b.out"));
        ASSERT_TRUE(test::WaitUntil([&] { return test::ListensOn(b_.Pid(), port_ + 1); }, 60s));
    }

    fs::path PartialData() const {
        return incoming_ / "alice" / (uuid_.ToString() + ".partial") / "data";
    }
    std::int64_t BytesAtB() const {
        std::error_code error;
        const auto size = fs::file_size(PartialData(), error);
        return error ? 0 : static_cast<std::int64_t>(size);
    }
    bool Arrived() const {
        std::error_code error;
        return fs::file_size(incoming_ / "alice" / "big.bin", error) ==
               static_cast<std::uintmax_t>(kFileSize);
    }
    void ExpectArrivedByteEqual() {
        ASSERT_TRUE(test::WaitUntil([&] { return Arrived(); }, 180s)) << BytesAtB();
        EXPECT_TRUE(test::SameFileContents(incoming_ / "alice" / "big.bin", source_));
    }

    test::SecretService keychain_;
    std::uint16_t port_ = test::FreeLoopbackPort();
    fs::path incoming_;
    fs::path source_;
    TransferUUID uuid_ = TransferUUID::Make();
    test::ChildProcess b_;
    SecondCopy a_{test::SandboxRoot() / "a"};
};

TEST_F(UploadAppTest, AReceiverKilledHalfWayIsResumedFromWhatItHeld) {
    // Half-way, after at least one of B's checkpoints.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            PartialFileInfo info;
            return BytesAtB() > kFileSize / 2 && ReadPartialFileInfo("alice", uuid_, info) &&
                   info.downloadedBytes > 0;
        },
        120s));
    b_.Stop(SIGKILL);
    PartialFileInfo held;
    ASSERT_TRUE(ReadPartialFileInfo("alice", uuid_, held));
    ASSERT_GT(held.downloadedBytes, 0) << "a checkpoint was written before the kill";
    ASSERT_LT(held.downloadedBytes, kFileSize);

    StartB();
    const std::int64_t writtenBefore = BytesWrittenBy(b_.Pid());
    ExpectArrivedByteEqual();
    const std::int64_t writtenAfter = BytesWrittenBy(b_.Pid());
    // What B wrote after its restart is the rest of the file from its held offset, plus its own
    // small files; a byte sent twice past that offset would be written twice.
    const std::int64_t rest = kFileSize - held.downloadedBytes;
    EXPECT_GE(writtenAfter - writtenBefore, rest);
    EXPECT_LT(writtenAfter - writtenBefore, rest + 1024 * 1024) << "held " << held.downloadedBytes;
}

TEST_F(UploadAppTest, UploadsSurviveTheSendersRestart) {
    ASSERT_TRUE(test::WaitUntil([&] { return BytesAtB() > kFileSize / 4; }, 120s));
    a_.Quit();
    EXPECT_LT(BytesAtB(), kFileSize);
    ASSERT_TRUE(a_.Start());
    ExpectArrivedByteEqual();
}

// A knows B only by the name B's upload service is announced under on a private mDNS daemon.
class UploadByBonjourAppTest : public UploadPairTest {
  protected:
    void SetUp() override {
        if (!daemon_.Skipped().empty()) {
            GTEST_SKIP() << daemon_.Skipped();
        }
        ASSERT_TRUE(daemon_.Ok());
        StartReceiver("alice", kPassword);
    }

    test::MdnsDaemon daemon_;
};

TEST_F(UploadByBonjourAppTest, AFileSentToTheAnnouncedUploadServiceArrives) {
    const std::optional<std::string> name = AnnouncedName(kUploadServiceType, port_ + 1);
    ASSERT_TRUE(name) << "B's upload service is not announced";
    const fs::path source = test::SandboxRoot() / "outgoing" / "notes.bin";
    fs::create_directories(source.parent_path());
    test::WriteRandomFile(source, 300000, 17);
    QueueWaitingUpload(a_, source, *name, "alice", kPassword, true);
    ASSERT_TRUE(a_.Start());
    const fs::path arrived = incoming_ / "alice" / "notes.bin";
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            std::error_code error;
            return fs::file_size(arrived, error) == 300000;
        },
        60s))
        << test::ReadWholeFile(test::SandboxRoot() / "a" / "zephlow3.out");
    EXPECT_TRUE(test::SameFileContents(arrived, source));
    a_.Quit();
}

}  // namespace
}  // namespace zl
