// A 200 MiB FTP fetch from vsftpd on loopback: our FTP stream beside curl on the same file.
// Prints MiB/s and CPU seconds per GiB of the fetching process. Needs root (vsftpd).
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_timing.h"
#include "platform/net/ftp_stream.h"
#include "tests/support/vsftpd.h"

namespace zl::net {
namespace {

using zl::bench::CpuSeconds;
using zl::bench::Sample;

constexpr std::size_t kFileSize = std::size_t{200} << 20;
constexpr int kRounds = 3;

// Reads the way a download does: one grant of the largest buffer per bytes-available event.
Sample FetchWithStream(const std::string& url, std::size_t& received) {
    FtpStream stream(*ParseUrl(url));
    std::vector<char> buffer(532480);
    bool finished = false;
    received = 0;
    stream.SetClient([&](FtpStream& s, FtpStreamEvent event) {
        if (event == FtpStreamEvent::kHasBytesAvailable) {
            const ssize_t n = s.Read(buffer.data(), buffer.size());
            received += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        finished = finished || event == FtpStreamEvent::kEndEncountered ||
                   event == FtpStreamEvent::kErrorOccurred;
    });
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    stream.Open(RunLoop::Current());
    RunLoop::Current().RunUntil([&] { return finished; }, std::chrono::seconds(120));
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), CpuSeconds(RUSAGE_SELF) - cpu};
}

Sample FetchWithCurl(const std::string& url, const std::filesystem::path& log) {
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    zl::test::ChildProcess curl;
    int status = -1;
    curl.Start({"curl", "-s", "-o", "/dev/null", url}, log);
    curl.WaitForExit(std::chrono::seconds(120), &status);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

TEST(FtpFetchBench, StreamBesideCurl) {
    zl::test::Vsftpd server;
    ASSERT_TRUE(server.Start());
    zl::test::WriteWholeFile(server.AnonRoot() / "big.bin", zl::test::RandomBytes(kFileSize));
    const std::string url = server.Url("/big.bin");

    std::vector<Sample> stream, curl;
    for (int round = 0; round < kRounds; ++round) {
        std::size_t received = 0;
        stream.push_back(FetchWithStream(url, received));
        ASSERT_EQ(received, kFileSize);
        curl.push_back(FetchWithCurl(url, server.AnonRoot().parent_path() / "curl.log"));
    }
    zl::bench::ReportMedian("FtpStream", stream, kFileSize);
    zl::bench::ReportMedian("curl", curl, kFileSize);
}

}  // namespace
}  // namespace zl::net
