// 1 GiB sent by one copy of the application to another's transfer server on loopback, beside
// `curl -T` sending the same file to the same server in the same run. Prints MiB/s and the CPU
// seconds per GiB of the sender (the sending copy's whole process, or curl).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "bench/bench_timing.h"
#include "tests/support/null_services.h"
#include "tests/app/upload_pair.h"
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

// Times one large file travelling to a receiving process, sent in turn by a second copy of the
// application and by curl. The receiver runs through all rounds, while the sending copy is started
// and quit in each. Both senders deliver to the same final path, and a transfer counts as done
// when a file of the full size is there. That file must therefore be taken away before the next
// transfer starts.
constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;
constexpr const char* kPassword = "bench-pw";
constexpr int kRounds = 3;

class UploadBench : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        InstallServices(NullServices());
        incoming_ = test::SandboxRoot() / "incoming";
        fs::create_directories(incoming_);
        PreferenceDomain& preferences = Preferences();
        ShareIncomingFolderForUploads(preferences, "alice", kPassword, port_, incoming_);
        // The receiver reads these preferences when it starts, so they must be written out first.
        ASSERT_EQ(preferences.Synchronize(), noErr);
        ASSERT_TRUE(receiver_.Start({ZEPHLOW3_BINARY}, test::SandboxRoot() / "receiver.out"));
        // Uploads go to the transfer server, one port above the configured one, so the fixture
        // waits for that port.
        ASSERT_TRUE(
            test::WaitUntil([&] { return test::ListensOn(receiver_.Pid(), port_ + 1); }, 60s));
        source_ = test::SandboxRoot() / "outgoing" / "big.bin";
        fs::create_directories(source_.parent_path());
        test::WriteRandomFile(source_, kFileSize, 5);
        sender_.WritePreferences(
            {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
    }
    void TearDown() override {
        receiver_.Stop();
        fs::remove(source_);
    }

    std::string Target() const { return "127.0.0.1:" + std::to_string(port_ + 1); }
    fs::path Arrived() const { return incoming_ / "alice" / "big.bin"; }
    // A missing file makes file_size return the largest value, which isn't kFileSize, so the
    // answer is false both before the file appears and while it is shorter.
    bool HasArrived() const {
        std::error_code error;
        return fs::file_size(Arrived(), error) == kFileSize;
    }
    // Without the removal the next transfer's wait would find the old file and end at once. The
    // ASSERT leaves this helper alone, not the calling test.
    void TakeArrived() {
        ASSERT_TRUE(test::WaitUntil([&] { return HasArrived(); }, 600s));
        fs::remove(Arrived());
    }

    // The sending copy starts with one waiting upload in its archive; the time runs from the
    // upload's status query at the receiver to the whole file in place.
    Sample SendWithTheApplication() {
        // The upload is queued before the copy starts, because the copy finds it in its archive at
        // launch.
        const TransferUUID uuid =
            QueueWaitingUpload(sender_, source_, Target(), "alice", kPassword);
        EXPECT_TRUE(sender_.Start());
        const fs::path partial = incoming_ / "alice" / (uuid.ToString() + ".partial");
        // The partial file, named after the upload's UUID, shows that the receiver knows of the
        // upload; the launch before that isn't timed.
        EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(partial); }, 60s));
        const double cpu = ProcessCpuSeconds(sender_.Process().Pid());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(test::WaitUntil([&] { return HasArrived(); }, 600s));
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        // Read before Quit, while the process still exists to be asked for its CPU time.
        const Sample sample{wall.count(), ProcessCpuSeconds(sender_.Process().Pid()) - cpu};
        sender_.Quit();
        TakeArrived();
        return sample;
    }

    // The empty Expect: header stops curl from asking for a 100 Continue reply before it sends a
    // large body. The result reflects curl's exit status, which is 0 even for an HTTP error reply
    // when -f isn't given, so callers check the arrival of the file separately.
    bool Curl(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {
            "curl", "-sS",     "--digest", "-u",       "alice:" + std::string(kPassword),
            "-H",   "Expect:", "-o",       "/dev/null"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        test::ChildProcess curl;
        int status = -1;
        curl.Start(argv, test::SandboxRoot() / "curl.log");
        curl.WaitForExit(600s, &status);
        return status == 0;
    }

    // The same two requests by hand: the status query announces the file, then one POST of it.
    Sample SendWithCurl() {
        // The same UUID goes into both requests and ties the data to the announced name and size.
        const std::string uuid = TransferUUID::Make().ToString();
        const std::string base = "http://" + Target() + "/";
        EXPECT_TRUE(Curl({"-H", "X-Zl-Filename: big.bin", "-H",
                          "X-Zl-Filesize: " + std::to_string(kFileSize), "-H",
                          "X-Zl-Resource-Filesize: 0", base + "uploadStatus?" + uuid}));
        // Read after the status query, so that neither its time nor its CPU use is counted.
        const double cpu = bench::CpuSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        // -T alone would send a PUT, and -X turns it into a POST. The range 0- starts at the first
        // byte. As the URL ends in the UUID and not in a slash, curl appends no file name to it.
        EXPECT_TRUE(
            Curl({"-X", "POST", "-H", "Content-Range: 0-", "-T", source_.string(), base + uuid}));
        // Curl may exit before the receiver has the file in its final place, so the clock runs
        // until it is there, as it does for the application.
        EXPECT_TRUE(test::WaitUntil([&] { return HasArrived(); }, 600s));
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const Sample sample{wall.count(), bench::CpuSeconds(RUSAGE_CHILDREN) - cpu};
        TakeArrived();
        return sample;
    }

    test::SecretService keychain_;
    std::uint16_t port_ = test::FreeLoopbackPort();
    fs::path incoming_;
    fs::path source_;
    test::ChildProcess receiver_;
    SecondCopy sender_{test::SandboxRoot() / "sender"};
};

TEST_F(UploadBench, OneGibibyteBetweenTwoCopiesBesideCurl) {
    std::vector<Sample> application, curl;
    for (int round = 0; round < kRounds; ++round) {
        application.push_back(SendWithTheApplication());
        curl.push_back(SendWithCurl());
    }
    bench::ReportMedian("copy to copy", application, kFileSize);
    bench::ReportMedian("curl -T, same server", curl, kFileSize);
}

}  // namespace
}  // namespace zl
