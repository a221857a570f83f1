// A 1 GiB shared download served to curl on loopback by the transfer server, beside nginx
// serving the same file in the same run. Prints MiB/s and the CPU seconds per GiB of curl.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/bench_timing.h"
#include "sharing/transfer_server.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

using bench::CpuSeconds;
using bench::Sample;

// Serves one random file from two servers, nginx and the transfer server running inside this
// process, and times curl fetching it from each in turn. The transfer server gets its account and
// its item from a small in-memory implementation of its inputs, so no queue or preferences are
// involved. The file must be complete before either fetch, and the transfer server's port is known
// only once it has started.
constexpr std::size_t kFileSize = std::size_t{1} << 30;
constexpr std::size_t kPiece = std::size_t{16} << 20;
constexpr std::uint32_t kFolder = 0x100000;
constexpr int kRounds = 3;

// Answers the server's questions with fixed values: one account, one item, and nothing received.
// The path is set at construction and not changed afterwards, so the answers don't depend on the
// order of calls.
class OneSharedFile : public TransferServerInputs {
  public:
    explicit OneSharedFile(fs::path file) : file_(std::move(file)) {}
    TransferServerSettings Settings() override { return {}; }
    // The name and password must match the -u argument that the test gives curl.
    std::optional<TransferAccount> FindAccount(std::string_view name) override {
        if (name != "alice") {
            return std::nullopt;
        }
        return TransferAccount{{"alice", "secret", {kFolder}, {kFolder}, false}, -1};
    }
    std::variant<ServedFile, int> FindSharedItem(std::uint32_t uid,
                                                 const SessionAccount&) override {
        // An int in the result is an HTTP status, here 404 for a UID other than 1. The first arm
        // names the variant type so that both arms convert to it.
        return uid == 1 ? std::variant<ServedFile, int>(ServedFile{file_, "big.bin", std::nullopt}) : 404;
    }
    std::vector<ReceivedFileRow> ReceivedFiles() override { return {}; }
    std::optional<std::int64_t> ReceivedWholeSize(std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void PostLogMessage(std::string) override {}

  private:
    fs::path file_;
};

// Writes 64 pieces of 16 MiB, seeded 0 to 63, so that one piece at a time is in memory. kFileSize
// must stay a multiple of kPiece, or the last piece would run past it.
void WriteRandomFile(const fs::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t done = 0; done < kFileSize; done += kPiece) {
        const std::string piece = test::RandomBytes(kPiece, static_cast<unsigned>(done / kPiece));
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
}

// The extra arguments go between the fixed ones and the URL. The CPU time is curl's alone: the
// transfer server's work belongs to this process, which RUSAGE_CHILDREN leaves out.
Sample FetchWithCurl(std::vector<std::string> arguments, const std::string& url,
                     const fs::path& output, const fs::path& log) {
    arguments.insert(arguments.begin(), {"curl", "-s", "-o", output.string()});
    arguments.push_back(url);
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    test::ChildProcess curl;
    int status = -1;
    curl.Start(arguments, log);
    curl.WaitForExit(std::chrono::seconds(300), &status);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 0);
    std::error_code error;
    EXPECT_EQ(fs::file_size(output, error), kFileSize);
    fs::remove(output, error);
    return {wall.count(), CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

TEST(TransferServerBench, ServesOneGibibyteBesideNginx) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const fs::path file = nginx.WebRoot() / "big.bin";
    WriteRandomFile(file);

    TransferServerOptions options;
    // Port 0 lets the system choose a free port, which is read back below to build the URL.
    options.port = 0;
    options.loopbackOnly = true;
    ASSERT_EQ(StartTransferServer(options, std::make_shared<OneSharedFile>(file)), std::nullopt);
    const std::string ours = "http://127.0.0.1:" + std::to_string(*TransferServerPort()) + "/1?dig";

    const fs::path output = test::SandboxRoot() / "fetched.bin";
    const fs::path log = test::SandboxRoot() / "curl.log";
    std::vector<Sample> server, reference;
    for (int round = 0; round < kRounds; ++round) {
        reference.push_back(FetchWithCurl({}, nginx.Url("/big.bin"), output, log));
        server.push_back(FetchWithCurl({"--digest", "-u", "alice:secret"}, ours, output, log));
    }
    bench::ReportMedian("nginx, curl", reference, kFileSize);
    bench::ReportMedian("transfer server, curl", server, kFileSize);
    // A ratio of 0.80 would mean four fifths of nginx's throughput.
    const double ratio = bench::MedianOf(server, kFileSize).mibPerSecond /
                         bench::MedianOf(reference, kFileSize).mibPerSecond;
    std::printf("transfer server / nginx: %.2fx\n", ratio);
    // The server stops before its connections are ended, and the file is removed once neither
    // needs it.
    StopTransferServer();
    EndTransferConnections(std::chrono::seconds(5));
    fs::remove(file);
}

}  // namespace
}  // namespace zl
