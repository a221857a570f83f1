// A 1 GiB shared download fetched by one copy of the application from another copy's transfer
// server on loopback, beside `curl --digest` fetching the same item from the same server in the
// same run. Prints MiB/s and the CPU seconds per GiB of the fetching side (the fetching copy's
// whole process, or curl).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "bench/bench_timing.h"
#include "tests/app/second_copy.h"
#include "tests/app/shared_folder.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/files.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::ProcessCpuSeconds;
using bench::Sample;

// Sets up a sharing process and a fetching process, then times the fetch of one large item by the
// fetching process and by curl in turn. The fixture prepares the item and the account, starts the
// sharing side, and logs the fetching side in, which yields the host ID that later names the peer.
// Both fetchers address the item by the same UID. Each removes what it fetched after its clock
// stops, so a round begins without the last one's copy.
constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;
constexpr std::uint32_t kShared = 0x100000;
constexpr const char* kPassword = "bench-pw";
constexpr int kRounds = 3;

// This process's home is the sharing copy's: alice may fetch the shared folder holding the file.
class PeerFetchBench : public test::QueueTest {
  protected:
    // The order matters: the queue and the preferences must be on disk before the sharing process
    // starts and reads them, and its transfer server must be listening before the other copy logs
    // in.
    void SetUp() override {
        test::QueueTest::SetUp();
        ASSERT_TRUE(keychain_.Ok());
        const fs::path file = test::SandboxRoot() / "shared" / "big.bin";
        fs::create_directories(file.parent_path());
        test::WriteRandomFile(file, kFileSize, 3);
        itemUID_ =
            SaveQueueWithFolderedFile("http://127.0.0.1:9/big.bin", file, kShared, "Shared", true);
        PreferenceDomain& preferences = Preferences();
        ShareFoldersWith(preferences, "alice", kPassword, port_, {kShared});
        ASSERT_EQ(preferences.Synchronize(), noErr);
        ASSERT_TRUE(sharing_.Start({ZEPHLOW3_BINARY}, test::SandboxRoot() / "sharing.out"));
        // The transfer server listens one port above the one used to log in.
        ASSERT_TRUE(
            test::WaitUntil([&] { return test::ListensOn(sharing_.Pid(), port_ + 1); }, 60s));
        // With Start On Launch off, the queue waits for the explicit start event, which is where
        // the timing begins.
        fetching_.WritePreferences(
            {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
        ASSERT_TRUE(fetching_.Start());
        ASSERT_EQ(fetching_.LogIn("127.0.0.1:" + std::to_string(port_), "alice", kPassword).output,
                  "0\n");
        hostID_ = fetching_.ConnectedHostID().value_or("");
        ASSERT_FALSE(hostID_.empty());
    }
    // The fetching copy quits first, while its peer is still there; the quit event sent from this
    // process's own home then ends the sharing copy, which must be gone before the base fixture
    // cleans up.
    void TearDown() override {
        fetching_.Quit();
        EXPECT_EQ(test::Zlsend({"aevt", "quit"}).exitCode, 0);
        EXPECT_TRUE(sharing_.WaitForExit(60s));
        test::QueueTest::TearDown();
    }

    std::string ItemURL() const {
        return "http://127.0.0.1:" + std::to_string(port_ + 1) + "/" + std::to_string(itemUID_) +
               "?dig";
    }

    // From the queue's start to the download's "Finished".
    Sample FetchWithTheApplication() {
        // The reply is the UID of the new download followed by a newline, and 0 stands for
        // failure. The checks here are EXPECT, since gtest's ASSERT can't be used in a function
        // that returns a value.
        const std::string queued = fetching_
                                       .Send({"ZeES", "DDL ", "----=magn:" + hostID_,
                                              "UID =magn:" + std::to_string(itemUID_)})
                                       .output;
        EXPECT_NE(queued, "0\n");
        // Drops the newline, so "57\n" becomes "57". An empty reply gives an empty string, because
        // size() - 1 wraps around and substr clamps the length.
        const std::string uid = queued.substr(0, queued.size() - 1);
        const std::string finished = "Finished, " + std::to_string(kFileSize) + " bytes";
        const pid_t pid = fetching_.Process().Pid();
        // The process lives through all rounds, so its CPU time is taken as a difference.
        const double cpu = ProcessCpuSeconds(pid);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fetching_.Send({"ZeES", "StaQ"}).exitCode, 0);
        // The end is noticed by polling, so the wall time includes the delay until the poll that
        // sees it.
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                return fetching_.Send({"ZeES", "Info", "----=magn:" + uid})
                    .output.starts_with(finished);
            },
            600s));
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const Sample sample{wall.count(), ProcessCpuSeconds(pid) - cpu};
        RemoveFetchedFiles();
        return sample;
    }

    Sample FetchWithCurl() {
        const fs::path output = test::SandboxRoot() / "curl.bin";
        // The measured time includes the digest handshake, in which curl first receives a
        // challenge and then repeats the request with credentials.
        const double cpu = bench::CpuSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        test::ChildProcess curl;
        int status = -1;
        curl.Start({"curl", "-sS", "--digest", "-u", "alice:" + std::string(kPassword), "-o",
                    output.string(), ItemURL()},
                   test::SandboxRoot() / "curl.log");
        curl.WaitForExit(600s, &status);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(status, 0);
        std::error_code error;
        // With an error code, file_size returns the largest value for a missing file instead of
        // throwing, so the check simply fails.
        EXPECT_EQ(fs::file_size(output, error), kFileSize);
        fs::remove(output, error);
        return {wall.count(), bench::CpuSeconds(RUSAGE_CHILDREN) - cpu};
    }

    // Finds the download by its exact size, so it needn't know the name it was saved under. If the
    // folder can't be opened, the iterator is already at its end and nothing is removed.
    void RemoveFetchedFiles() {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(
                 test::SandboxRoot() / "fetching" / "Downloads", error)) {
            if (entry.is_regular_file() && entry.file_size() == kFileSize) {
                fs::remove(entry.path(), error);
            }
        }
    }

    // Declared before the two processes, so it is constructed before them and destroyed after
    // them.
    test::SecretService keychain_;
    std::uint16_t port_ = test::FreeLoopbackPort();
    std::uint32_t itemUID_ = 0;
    std::string hostID_;
    test::ChildProcess sharing_;
    SecondCopy fetching_{test::SandboxRoot() / "fetching"};
};

TEST_F(PeerFetchBench, OneGibibyteFromACopyBesideCurl) {
    std::vector<Sample> application, curl;
    for (int round = 0; round < kRounds; ++round) {
        curl.push_back(FetchWithCurl());
        application.push_back(FetchWithTheApplication());
    }
    bench::ReportMedian("curl --digest", curl, kFileSize);
    bench::ReportMedian("copy from copy", application, kFileSize);
    // Above 1 means that the application had the higher throughput.
    std::printf("copy from copy / curl: %.2fx\n",
                bench::MedianOf(application, kFileSize).mibPerSecond /
                    bench::MedianOf(curl, kFileSize).mibPerSecond);
}

}  // namespace
}  // namespace zl
