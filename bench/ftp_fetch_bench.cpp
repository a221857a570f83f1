// FTP from vsftpd on loopback, our FTP stream beside curl: a 200 MiB file (MiB/s and CPU
// seconds per GiB of the fetching process), and many small files one after the other (files
// per second) with and without a kept session. Needs root (vsftpd).
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_timing.h"
#include "platform/net/ftp_kept_connections.h"
#include "platform/net/ftp_stream.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/vsftpd.h"

namespace zl::net {
namespace {

using zl::bench::CpuSeconds;
using zl::bench::Sample;

// 200 << 20 is 209,715,200 bytes. The same constant sizes the served file, checks the received
// count and scales the reported rates, so the three stay in step.
constexpr std::size_t kFileSize = std::size_t{200} << 20;
constexpr int kRounds = 3;

// Reads the way a download does: one grant of the largest buffer per bytes-available event.
Sample FetchWithStream(const std::string& url, std::size_t& received,
                       FtpStreamOptions options = {}) {
    // The URL must parse, because the result is dereferenced at once. Parsing, the stream's
    // construction and the buffer's allocation all come before the clock starts.
    FtpStream stream(*ParseUrl(url), std::move(options));
    std::vector<char> buffer(532480);
    bool finished = false;
    received = 0;
    // The handler works on this call's locals by reference, so it must not run after the function
    // returns.
    stream.SetClient([&](FtpStream& s, StreamEvent event) {
        if (event == StreamEvent::kHasBytesAvailable) {
            const ssize_t n = s.Read(buffer.data(), buffer.size());
            // A zero or negative read adds nothing, so `received` holds only bytes that were
            // delivered.
            received += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        // An error ends the wait just as the end of the stream does. The returned sample doesn't
        // tell them apart; callers compare `received` with the expected size.
        finished = finished || event == StreamEvent::kEndEncountered ||
                   event == StreamEvent::kErrorOccurred;
    });
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    // Opening comes after the clock starts, so the cost of setting up the session is part of the
    // sample.
    stream.Open(RunLoop::Current());
    RunLoop::Current().RunUntil([&] { return finished; }, std::chrono::seconds(120));
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), CpuSeconds(RUSAGE_SELF) - cpu};
}

// One curl for all the URLs: it keeps its session from one file to the next.
Sample FetchWithCurl(const std::vector<std::string>& urls, const std::filesystem::path& log) {
    // RUSAGE_CHILDREN covers only children already waited for, so the second reading must follow
    // WaitForExit. The difference leaves out children reaped earlier.
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    zl::test::ChildProcess curl;
    int status = -1;
    std::vector<std::string> argv = {"curl", "-s"};
    for (const std::string& url : urls) {
        // curl pairs each -o with one URL; a URL without its own would go to standard output.
        argv.insert(argv.end(), {"-o", "/dev/null", url});
    }
    curl.Start(argv, log);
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
        // A short transfer ends the test here, before any median is printed.
        ASSERT_EQ(received, kFileSize);
        curl.push_back(FetchWithCurl({url}, server.AnonRoot().parent_path() / "curl.log"));
    }
    zl::bench::ReportMedian("FtpStream", stream, kFileSize);
    zl::bench::ReportMedian("curl", curl, kFileSize);
}

constexpr int kSmallFiles = 200;
constexpr std::size_t kSmallFileSize = 16 << 10;

// Sorting by wall time picks one whole run, and its CPU figure comes from that same run. With
// three samples the index is 1; 0.5 s and 0.1 s of CPU there give 400 files/s and 0.5 ms per file.
// `samples` must not be empty.
void ReportFilesPerSecond(const char* who, std::vector<Sample> samples) {
    std::sort(samples.begin(), samples.end(),
              [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    const Sample& middle = samples[samples.size() / 2];
    std::printf("%-22s median of %zu: %8.1f files/s  %6.2f ms CPU per file\n", who, samples.size(),
                kSmallFiles / middle.seconds, middle.cpu * 1000 / kSmallFiles);
}

TEST(FtpFetchBench, ManySmallFilesWithAndWithoutAKeptSession) {
    zl::test::Vsftpd server;
    ASSERT_TRUE(server.Start());
    std::vector<std::string> urls;
    for (int i = 0; i < kSmallFiles; ++i) {
        const std::string name = "small" + std::to_string(i) + ".bin";
        zl::test::WriteWholeFile(server.AnonRoot() / name,
                                 zl::test::RandomBytes(kSmallFileSize, static_cast<unsigned>(i)));
        urls.push_back(server.Url("/" + name));
    }
    // Sums the per-file samples, so work between files is not counted.
    auto fetchAll = [&](bool keep) {
        Sample total;
        for (const std::string& url : urls) {
            FtpStreamOptions options;
            options.persistentConnection = keep;
            std::size_t received = 0;
            const Sample one = FetchWithStream(url, received, options);
            // ASSERT_EQ needs a function returning void; this lambda returns a Sample, so a
            // mismatch is recorded and the pass goes on.
            EXPECT_EQ(received, kSmallFileSize);
            total.seconds += one.seconds;
            total.cpu += one.cpu;
        }
        // Each file has its own FtpStream, so a kept session outlives the stream that opened it.
        // Dropping it after the pass, outside the timing, makes the next pass start without one.
        DropKeptFtpConnections();
        return total;
    };
    std::vector<Sample> fresh, kept, curl;
    for (int round = 0; round < kRounds; ++round) {
        fresh.push_back(fetchAll(false));
        kept.push_back(fetchAll(true));
        // This sample also includes starting the curl process, once for all 200 files.
        curl.push_back(FetchWithCurl(urls, server.AnonRoot().parent_path() / "curl-small.log"));
    }
    ReportFilesPerSecond("FtpStream, new session", fresh);
    ReportFilesPerSecond("FtpStream, kept session", kept);
    ReportFilesPerSecond("curl, one process", curl);
}

}  // namespace
}  // namespace zl::net
