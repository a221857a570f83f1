// A 1 GiB HTTP fetch from nginx on loopback into a file, on 1 and on 10 connections of one
// run loop (each connection a byte range, as a download splits a file), beside curl on the
// same file in the same run. Prints MiB/s and CPU seconds per GiB of the fetching process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/bench_timing.h"
#include "platform/net/http_stream.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"

namespace zl::net {
namespace {

namespace fs = std::filesystem;

using zl::bench::CpuSeconds;
using zl::bench::Sample;

// Times repeated fetches of one random file, first through HttpStream clients on this thread's run
// loop and then through a curl child process, and reports the median of each. Both fetchers cut
// the file with the same split, so they ask for equal byte ranges. Each hands back a sample of
// wall and CPU time, and the two take turns within a round. The server must be up and the source
// file written before the first fetch, and a stream round whose byte count is off ends the test.
constexpr std::size_t kFileSize = std::size_t{1} << 30;
constexpr std::size_t kGrant = 532480;  // the engine's largest read buffer
constexpr int kRounds = 3;

// Both offsets are inclusive, as in an HTTP Range header, so a length is last - first + 1.
struct Range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

std::vector<Range> SplitFile(int connections) {
    std::vector<Range> ranges;
    for (int i = 0; i < connections; ++i) {
        // Multiplying before dividing spreads the remainder and leaves no gap, as each range ends
        // one byte below the next one's start. With 10 connections the first range is 0 to
        // 107374181, the second 107374182 to 214748363, and the tenth ends at 1073741823.
        ranges.push_back({kFileSize * i / connections, kFileSize * (i + 1) / connections - 1});
    }
    return ranges;
}

// One connection of a download: one grant read per bytes-available event, written at its
// place in the file.
struct Connection {
    std::unique_ptr<HttpStream> stream;
    std::vector<char> buffer = std::vector<char>(kGrant);
    // Offset in the whole file of the next byte to write, so it starts at the range's first byte.
    std::uint64_t position = 0;
    // Set on an error as well as at the end, so that a broken connection doesn't hold up the wait
    // until its time limit.
    bool finished = false;
    bool failed = false;
};

// The callbacks run on one run loop, so the connections and the shared byte count need no lock.
// The outcome reaches the caller through received, which falls short of the file size if a
// connection failed or the 300 seconds ran out.
Sample FetchWithStreams(const std::string& url, int connections, const fs::path& output,
                        std::uint64_t& received) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Held by pointer because each callback keeps a reference to its Connection, which must stay
    // in place while the vector grows.
    std::vector<std::unique_ptr<Connection>> all;
    received = 0;
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    for (const Range& range : SplitFile(connections)) {
        HttpRequest request;
        request.url = *ParseUrl(url);
        if (connections > 1) {
            request.headers.Set(
                "Range", "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last));
        }
        auto& c = *all.emplace_back(std::make_unique<Connection>());
        c.position = range.first;
        c.stream = std::make_unique<HttpStream>(request);
        // The client is set before the stream opens, so no event arrives without a receiver.
        c.stream->SetClient([&c, fd, &received](HttpStream& s, StreamEvent event) {
            if (event == StreamEvent::kHasBytesAvailable) {
                const ssize_t n = s.Read(c.buffer.data(), c.buffer.size());
                // pwrite takes its offset as an argument, so the connections can share one
                // descriptor without moving each other's place.
                if (n > 0 && ::pwrite(fd, c.buffer.data(), static_cast<std::size_t>(n),
                                      static_cast<off_t>(c.position)) == n) {
                    c.position += static_cast<std::uint64_t>(n);
                    received += static_cast<std::uint64_t>(n);
                }
            }
            c.failed = c.failed || event == StreamEvent::kErrorOccurred;
            c.finished = c.finished || event == StreamEvent::kEndEncountered || c.failed;
        });
        c.stream->Open(RunLoop::Current());
    }
    RunLoop::Current().RunUntil(
        [&] { return std::all_of(all.begin(), all.end(), [](auto& c) { return c->finished; }); },
        std::chrono::seconds(300));
    ::close(fd);
    // Taken before the streams are destroyed at the return, so their teardown isn't timed.
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), CpuSeconds(RUSAGE_SELF) - cpu};
}

// curl in one process: one transfer, or the same ranges as parallel transfers.
Sample FetchWithCurl(const std::string& url, int connections, const fs::path& output,
                     const fs::path& log) {
    std::vector<std::string> arguments = {"curl", "-s"};
    if (connections > 1) {
        arguments.push_back("--parallel");
        arguments.push_back("--parallel-max");
        arguments.push_back(std::to_string(connections));
    }
    int part = 0;
    for (const Range& range : SplitFile(connections)) {
        // --next starts a new group of options, which is why every transfer states its own -r and
        // -o.
        if (part > 0) {
            arguments.push_back("--next");
        }
        if (connections > 1) {
            arguments.push_back("-r");
            arguments.push_back(std::to_string(range.first) + "-" + std::to_string(range.last));
        }
        arguments.push_back("-o");
        arguments.push_back(output.string() + "." + std::to_string(part++));
        arguments.push_back(url);
    }
    // RUSAGE_CHILDREN counts children that have ended and been waited for, so the second reading
    // must come after WaitForExit, and a server still running adds nothing.
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    zl::test::ChildProcess curl;
    int status = -1;
    curl.Start(arguments, log);
    curl.WaitForExit(std::chrono::seconds(300), &status);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 0);
    std::uintmax_t received = 0;
    for (int i = 0; i < part; ++i) {
        const fs::path file = output.string() + "." + std::to_string(i);
        // The ranges land in separate files, so their sizes are summed; the files are removed
        // after the clock has stopped.
        received += fs::file_size(file);
        fs::remove(file);
    }
    EXPECT_EQ(received, kFileSize);
    return {wall.count(), CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

TEST(HttpFetchBench, StreamsBesideCurl) {
    zl::test::Nginx nginx;
    zl::test::Nginx::Options options;
    options.serverDirectives = "    sendfile on;\n";
    ASSERT_TRUE(nginx.Start(options));
    const fs::path source = nginx.WebRoot() / "big.bin";
    zl::test::WriteRandomFile(source, kFileSize);
    const std::string url = nginx.Url("/big.bin");
    const fs::path output = zl::test::SandboxRoot() / "fetched.bin";

    for (const int connections : {1, 10}) {
        std::vector<Sample> stream, curl;
        for (int round = 0; round < kRounds; ++round) {
            std::uint64_t received = 0;
            stream.push_back(FetchWithStreams(url, connections, output, received));
            ASSERT_EQ(received, kFileSize);
            // The contents are compared in the first round of each connection count; later rounds
            // rely on the byte count.
            if (round == 0) {
                ASSERT_TRUE(zl::test::SameFileContents(source, output));
            }
            curl.push_back(FetchWithCurl(url, connections, output, nginx.Folder() / "curl.log"));
        }
        const std::string suffix = connections == 1 ? ", 1 conn" : ", 10 conns";
        zl::bench::ReportMedian("HttpStream" + suffix, stream, kFileSize);
        zl::bench::ReportMedian("curl" + suffix, curl, kFileSize);
    }
    fs::remove(output);
}

}  // namespace
}  // namespace zl::net
