// The whole download engine (`DownloadTaskMain` on its own thread, as the queue runs it)
// against nginx on loopback, over HTTP and HTTPS: beside aria2c, axel and curl on the same file
// in the same run, and beside the limit of the machine (ten plain range readers writing into
// one file); a
// resumed second half beside a fresh half; throttled connections against their quota; and an
// FTP download from vsftpd beside aria2c and curl (needs root: it starts vsftpd).
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include "bench/bench_timing.h"
#include "core/host_tables.h"
#include "platform/runtime/event_queue.h"
#include "queue/download_task.h"
#include "tests/support/certificates.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/vsftpd.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

using bench::CpuSeconds;
using bench::Median;
using bench::MedianOf;
using bench::Sample;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr int kConnections = 10;
constexpr std::size_t kReadBlock = 524288;

// Rounds of each comparison; ZL_BENCH_ROUNDS overrides.
int Rounds(int fallback) {
    const char* text = std::getenv("ZL_BENCH_ROUNDS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// The clients of the whole-file comparison; ZL_BENCH_CLIENTS (e.g. "engine limit") picks some.
std::vector<std::string> Clients() {
    std::vector<std::string> all = {"engine", "aria2c", "axel", "curl", "limit"};
    if (const char* text = std::getenv("ZL_BENCH_CLIENTS")) {
        const std::string picked = std::string(" ") + text + " ";
        std::erase_if(all, [&](const std::string& c) {
            return picked.find(" " + c + " ") == std::string::npos;
        });
    }
    return all;
}

// The peak resident size is measured from a reset (Linux: "5" into clear_refs), after the
// memory that the in-process clients freed went back to the system: it is not the engine's.
void ResetPeakResidentSize() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;  // kB
    }
    return 0;
}

struct EngineRun {
    Sample sample;
    std::int32_t reason = -1;
    double peakMiB = 0;
    // The task's own time at its last progress report: the last byte is in, the final flush
    // of the data file and the block-state save are still to come.
    double lastByteSeconds = 0;
    // The longest time between two of its progress reports (due every 50 ms, the first at
    // 0.3 s): how long its thread was held, by a flush or anything else.
    double longestPauseSeconds = 0;
    MirrorList mirrors;  // what the task learned of its mirrors, for a resume
};

// One download on its own thread; this thread reads its events from the main queue, as the
// queue's handler does. CPU is the whole process's (both threads).
EngineRun RunEngine(DownloadSetup setup, std::int64_t stopAfterBytes = -1) {
    auto cancel = DownloadCancel::Create();
    setup.cancel = cancel;
    setup.timings.progressInterval = std::chrono::milliseconds(50);
    EngineRun run;
    ResetPeakResidentSize();
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    std::thread task([setup = std::move(setup)]() mutable { DownloadTaskMain(std::move(setup)); });
    while (run.reason < 0) {
        Event event;
        if (MainEventQueue()->Receive(std::chrono::seconds(1), event) != noErr ||
            event.Class() != kEventClassDownload) {
            continue;
        }
        if (event.Kind() == kDownloadEventProgress) {
            std::int64_t total = 0;
            event.GetParameter(kDownloadParamTotal, total);
            double time = 0;
            event.GetParameter(kDownloadParamTime, time);
            // The first report is due 50 ms after 0.25 s.
            const double previous = run.lastByteSeconds > 0 ? run.lastByteSeconds : 0.25;
            run.longestPauseSeconds = std::max(run.longestPauseSeconds, time - previous);
            run.lastByteSeconds = time;
            if (stopAfterBytes >= 0 && total >= stopAfterBytes)
                cancel->Signal();
        }
        if (event.Kind() == kDownloadEventFinished) {
            event.GetParameter(kDownloadParamReason, run.reason);
            std::shared_ptr<void> mirrors;
            if (event.GetParameter(kDownloadParamMirrors, mirrors) == noErr && mirrors)
                run.mirrors = *std::static_pointer_cast<MirrorList>(mirrors);
        }
    }
    task.join();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    run.sample = {wall.count(), CpuSeconds(RUSAGE_SELF) - cpu};
    run.peakMiB = PeakResidentMiB();
    return run;
}

DownloadSetup DownloadOf(const std::string& url, const fs::path& folder, int connections) {
    fs::create_directories(folder);
    DownloadSetup setup;
    setup.uid = 1;
    setup.mirrors = {Mirror{*Url::Parse(url), {}}};
    setup.dataFile = folder / "data";
    setup.infoFile = folder / std::string(kBlockStateFileName);
    setup.connections = connections;
    setup.elementFlags = ElementFlag::kNameChosen;
    setup.userAgent = "Zephlow/3";
    return setup;
}

// Another client as a child process; CPU is that of the reaped child.
Sample RunClient(const std::vector<std::string>& arguments, const fs::path& log) {
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    test::ChildProcess client;
    int status = -1;
    EXPECT_TRUE(client.Start(arguments, log));
    EXPECT_TRUE(client.WaitForExit(std::chrono::seconds(600), &status));
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 0) << arguments.front() << ": " << test::ReadWholeFile(log);
    return {wall.count(), CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

// One connection of the limit: a plain socket, or TLS over it. It verifies nothing: it only
// measures what the transport costs.
class RangeConnection {
  public:
    RangeConnection(std::uint16_t port, SSL_CTX* tls) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        open_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (open_ && tls) {
            ssl_ = SSL_new(tls);
            open_ = ssl_ && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1;
        }
    }
    ~RangeConnection() {
        if (ssl_)
            SSL_free(ssl_);
        ::close(fd_);
    }
    RangeConnection(const RangeConnection&) = delete;
    RangeConnection& operator=(const RangeConnection&) = delete;

    bool IsOpen() const { return open_; }
    bool SendAll(const std::string& bytes) {
        const int size = static_cast<int>(bytes.size());
        if (ssl_)
            return SSL_write(ssl_, bytes.data(), size) == size;
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == size;
    }
    ssize_t Receive(char* buffer, std::size_t size) {
        if (ssl_)
            return SSL_read(ssl_, buffer, static_cast<int>(size));
        return ::recv(fd_, buffer, size, 0);
    }

  private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    bool open_ = false;
};

// Reads "bytes=first-last" of the file into `fd` at its place, in large blocks with one pwrite
// each: no event loop, no parsing beyond the end of the head.
bool ReadRange(std::uint16_t port, SSL_CTX* tls, const std::string& path, std::int64_t first,
               std::int64_t last, int fd) {
    RangeConnection connection(port, tls);
    if (!connection.IsOpen())
        return false;
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(first) +
        "-" + std::to_string(last) + "\r\nConnection: close\r\n\r\n";
    std::vector<char> buffer(kReadBlock);
    std::string head;
    std::int64_t position = first;
    bool ok = connection.SendAll(request);
    while (ok) {
        const ssize_t n = connection.Receive(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        std::size_t skip = 0;
        if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            const std::size_t before = head.size();
            head.append(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            skip = end + 4 - before;
            head.resize(end + 4);
        }
        const std::size_t count = static_cast<std::size_t>(n) - skip;
        ok = ::pwrite(fd, buffer.data() + skip, count, position) == static_cast<ssize_t>(count);
        position += static_cast<std::int64_t>(count);
    }
    return ok && position == last + 1 && head.rfind("HTTP/1.1 206", 0) == 0;
}

Sample RunRangeReaders(std::uint16_t port, const std::string& path, std::int64_t size, int readers,
                       const fs::path& output, bool tls = false) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        tls ? SSL_CTX_new(TLS_client_method()) : nullptr, SSL_CTX_free);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    std::vector<char> ok(static_cast<std::size_t>(readers), 0);
    for (int i = 0; i < readers; ++i) {
        threads.emplace_back([&, i] {
            ok[static_cast<std::size_t>(i)] = ReadRange(
                port, context.get(), path, size * i / readers, size * (i + 1) / readers - 1, fd);
        });
    }
    for (std::thread& t : threads)
        t.join();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), readers);
    return {wall.count(), CpuSeconds(RUSAGE_SELF) - cpu};
}

// A file served by nginx from a fresh web root.
struct Server {
    test::Nginx nginx;
    fs::path source;
    std::string url;

    // With a certificate (PEM, its key beside it as ".key") it serves HTTPS.
    bool Start(const std::string& directives, const std::string& name, std::int64_t size,
               const fs::path& certificate = {}) {
        test::Nginx::Options options;
        options.serverDirectives = directives;
        if (!certificate.empty()) {
            options.certificate = certificate;
            options.key = fs::path(certificate).replace_extension(".key");
        }
        if (!nginx.Start(options))
            return false;
        source = nginx.WebRoot() / name;
        test::WriteRandomFile(source, static_cast<std::uint64_t>(size));
        url = nginx.Url("/" + name);
        return true;
    }
};

// Writes and deletes a file of zeros. On this virtual machine memory not touched for a while
// costs about three times the CPU per byte when the page cache first takes it; every timed
// run starts right after this, so that every client writes into memory just freed.
void RecycleMemory(const fs::path& folder, std::int64_t bytes) {
    const fs::path scratch = folder / "scratch";
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> zeros(8 << 20);
    for (std::int64_t done = 0; done < bytes; done += std::int64_t{8} << 20)
        ASSERT_EQ(::write(fd, zeros.data(), zeros.size()), static_cast<ssize_t>(zeros.size()));
    ::close(fd);
    fs::remove(scratch);
}

void DropFromPageCache(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Checks a fetched file (in full on the first round, its size after) and deletes it, so that
// no run writes back the dirty pages of an earlier one.
void CheckAndRemove(const fs::path& fetched, const fs::path& source, bool compareBytes) {
    EXPECT_EQ(fs::file_size(fetched), fs::file_size(source)) << fetched;
    if (compareBytes) {
        EXPECT_TRUE(test::SameFileContents(source, fetched)) << fetched;
    }
    fs::remove_all(fetched.parent_path());
}

// Seconds that fdatasync takes for a fetched file: what its client left unwritten.
double FlushSeconds(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(::fdatasync(fd), 0) << file;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    ::close(fd);
    return wall.count();
}

// Seconds nginx spent on the requests it logged after the first `seen` lines of "timed.log":
// from the start of the first to the end of the last ($msec is the end, $request_time the
// time taken). Moves `seen` past them.
double ServedSeconds(const fs::path& timedLog, std::size_t& seen) {
    const std::vector<std::string> lines = test::FileLines(timedLog);
    double first = std::numeric_limits<double>::max();
    double last = 0;
    for (std::size_t i = seen; i < lines.size(); ++i) {
        double end = 0;
        double taken = 0;
        if (std::sscanf(lines[i].c_str(), "%lf %lf", &end, &taken) != 2)
            continue;
        first = std::min(first, end - taken);
        last = std::max(last, end);
    }
    seen = lines.size();
    return last > first ? last - first : 0;
}

// The command line of another client; over HTTPS each trusts the test certificate (axel
// cannot be given one: it verifies nothing).
std::vector<std::string> ClientArguments(const std::string& client, const std::string& url,
                                         const fs::path& fetched, const fs::path& certificate) {
    const bool tls = !certificate.empty();
    std::vector<std::string> arguments;
    if (client == "aria2c") {
        arguments = {"aria2c",
                     "-q",
                     "-x10",
                     "-s10",
                     "-k1M",
                     "--file-allocation=none",
                     "--allow-overwrite=true",
                     "-d",
                     fetched.parent_path().string(),
                     "-o",
                     fetched.filename().string()};
        if (tls)
            arguments.push_back("--ca-certificate=" + certificate.string());
    } else if (client == "axel") {
        arguments = {"axel", "-q", "-n", "10", "-o", fetched.string()};
        if (tls)
            arguments.push_back("-k");
    } else {
        arguments = {"curl", "-s", "-o", fetched.string()};
        if (tls)
            arguments.insert(arguments.end(), {"--cacert", certificate.string()});
    }
    arguments.push_back(url);
    return arguments;
}

// Every client fetches the 1 GiB file once per round from one nginx, plain or with TLS.
void CompareWholeFile(const std::string& scheme) {
    const fs::path work = test::SandboxRoot() / ("whole-" + scheme);
    fs::create_directories(work);
    fs::path certificate;
    if (scheme == "https") {
        certificate = work / "server.pem";
        ASSERT_TRUE(
            test::MakeSelfSignedCertificate(certificate, work / "server.key", "IP:127.0.0.1"));
        // The engine trusts it as a certificate the user stored for the host.
        gSavedCertificates.Lock()->insert_or_assign("127.0.0.1", test::CertificateDer(certificate));
    }
    Server server;
    ASSERT_TRUE(server.Start("    sendfile on;\n", "big.bin", kGiB, certificate));
    const fs::path timedLog = server.nginx.Folder() / "timed.log";
    std::size_t logged = 0;
    const fs::path log = work / "client.log";
    const std::vector<std::string> clients = Clients();
    // Per client: as run; on disk (its run plus a flush of what it left unwritten); as nginx
    // served it.
    std::map<std::string, std::vector<Sample>> samples, onDisk, served;
    std::vector<Sample> engineLastByte;
    std::vector<double> enginePauses;
    double peakMiB = 0;
    const int rounds = Rounds(3);
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& client : clients) {
            const fs::path folder = work / client;
            fs::path fetched = folder / "big.bin";
            fs::create_directories(folder);
            RecycleMemory(work, kGiB);
            ServedSeconds(timedLog, logged);
            Sample sample;
            if (client == "engine") {
                const EngineRun run =
                    RunEngine(DownloadOf(server.url, folder / "x.partial", kConnections));
                ASSERT_EQ(run.reason, kDownloadComplete);
                peakMiB = std::max(peakMiB, run.peakMiB);
                sample = run.sample;
                engineLastByte.push_back({run.lastByteSeconds, run.sample.cpu});
                enginePauses.push_back(run.longestPauseSeconds);
                fetched = folder / "x.partial" / "data";
            } else if (client == "limit") {
                sample = RunRangeReaders(server.nginx.Port(), "/big.bin", kGiB, kConnections,
                                         fetched, !certificate.empty());
            } else {
                sample = RunClient(ClientArguments(client, server.url, fetched, certificate), log);
            }
            samples[client].push_back(sample);
            onDisk[client].push_back({sample.seconds + FlushSeconds(fetched), sample.cpu});
            CheckAndRemove(fetched, server.source, round == 0);
            served[client].push_back({ServedSeconds(timedLog, logged), sample.cpu});
        }
    }
    fs::remove(server.source);
    std::printf(
        "1 GiB from nginx over %s on loopback, median of %d rounds (on disk: with a flush of the "
        "file after the client ends; served: nginx's time from the first request to the last "
        "byte)\n",
        scheme.c_str(), rounds);
    std::map<std::string, Median> medians;
    for (const std::string& client : clients) {
        medians[client] = MedianOf(samples[client], kGiB);
        std::printf(
            "  %-8s %8.1f MiB/s  %6.3f CPU s/GiB  on disk %8.1f MiB/s  served %8.1f MiB/s\n",
            client.c_str(), medians[client].mibPerSecond, medians[client].cpuPerGiB,
            MedianOf(onDisk[client], kGiB).mibPerSecond,
            MedianOf(served[client], kGiB).mibPerSecond);
    }
    if (!engineLastByte.empty()) {
        std::printf("  engine to its last byte (before its flush and save): %.1f MiB/s\n",
                    MedianOf(engineLastByte, kGiB).mibPerSecond);
        std::printf("  engine peak resident size: %.1f MiB (target < 64)\n", peakMiB);
        std::sort(enginePauses.begin(), enginePauses.end());
        std::printf(
            "  engine's longest pause between progress reports due every 50 ms: median "
            "%.0f ms, longest %.0f ms\n",
            enginePauses[enginePauses.size() / 2] * 1000, enginePauses.back() * 1000);
    }
    if (clients.size() < 5)
        return;
    const Median& engine = medians["engine"];
    std::printf(
        "  engine/aria2c: %.2fx throughput, %.2fx CPU (target <= 0.6); served by nginx "
        "%.2fx (target >= 1.5, the engine's file on disk at its end)\n",
        engine.mibPerSecond / medians["aria2c"].mibPerSecond,
        engine.cpuPerGiB / medians["aria2c"].cpuPerGiB,
        MedianOf(served["engine"], kGiB).mibPerSecond /
            MedianOf(served["aria2c"], kGiB).mibPerSecond);
    std::printf(
        "  engine/curl: to the last byte %.2fx (target >= 1), as run %.2fx, on disk "
        "%.2fx; engine/limit: %.2fx\n",
        MedianOf(engineLastByte, kGiB).mibPerSecond / medians["curl"].mibPerSecond,
        engine.mibPerSecond / medians["curl"].mibPerSecond,
        MedianOf(onDisk["engine"], kGiB).mibPerSecond / MedianOf(onDisk["curl"], kGiB).mibPerSecond,
        engine.mibPerSecond / medians["limit"].mibPerSecond);
    std::fflush(stdout);
}

TEST(DownloadEngineBench, WholeFileBesideOtherClients) {
    CompareWholeFile("http");
    CompareWholeFile("https");
}

TEST(DownloadEngineBench, ResumedHalfBesideFreshHalf) {
    Server server;
    ASSERT_TRUE(server.Start("    sendfile on;\n", "big.bin", kGiB));
    const fs::path half = server.nginx.WebRoot() / "half.bin";
    test::WriteRandomFile(half, kGiB / 2);
    const fs::path work = test::SandboxRoot() / "resume";
    std::vector<Sample> resumed, fresh;
    std::int64_t resumedBytes = 0;
    const int rounds = Rounds(3);
    for (int round = 0; round < rounds; ++round) {
        const bool compare = round == 0;
        DownloadSetup first = DownloadOf(server.url, work / "resumed", kConnections);
        const EngineRun stopped = RunEngine(first, kGiB / 2);
        ASSERT_EQ(stopped.reason, kDownloadStopped);
        const std::int64_t kept = SumRangeLengths(ReadBlockStateFile(
            first.infoFile, static_cast<std::int64_t>(fs::file_size(first.dataFile))));
        // A stopped download is usually started again long after its first half has left the
        // page cache; and while it stays there, the resume would take fresh memory where the
        // fresh run takes recycled memory (see RecycleMemory).
        DropFromPageCache(first.dataFile);
        RecycleMemory(work, kGiB);
        // The queue starts the element again with its size and what it learned of the mirror.
        DownloadSetup second = DownloadOf(server.url, work / "resumed", kConnections);
        second.fileSize = kGiB;
        second.mirrors = stopped.mirrors;
        const EngineRun rest = RunEngine(second);
        ASSERT_EQ(rest.reason, kDownloadComplete);
        resumed.push_back(rest.sample);
        resumedBytes = kGiB - kept;
        CheckAndRemove(second.dataFile, server.source, compare);

        RecycleMemory(work, kGiB);
        const EngineRun whole =
            RunEngine(DownloadOf(server.nginx.Url("/half.bin"), work / "fresh", kConnections));
        ASSERT_EQ(whole.reason, kDownloadComplete);
        fresh.push_back(whole.sample);
        CheckAndRemove(work / "fresh" / "data", half, compare);
    }
    // The stop lands a little after the middle: compare rates, and the time a full half takes.
    const Median rest = MedianOf(resumed, static_cast<double>(resumedBytes));
    const Median whole = MedianOf(fresh, kGiB / 2);
    std::printf("second half of 1 GiB after a stop, median of %d rounds (last: %.1f MiB left)\n",
                rounds, static_cast<double>(resumedBytes) / kMiB);
    std::printf("  resumed  %8.1f MiB/s  %6.3f CPU s/GiB  (%.2f s per 512 MiB)\n",
                rest.mibPerSecond, rest.cpuPerGiB, 512 / rest.mibPerSecond);
    std::printf("  fresh    %8.1f MiB/s  %6.3f CPU s/GiB  (%.2f s per 512 MiB)\n",
                whole.mibPerSecond, whole.cpuPerGiB, 512 / whole.mibPerSecond);
    std::printf("  resumed/fresh time: %.2fx (target <= 1)\n",
                whole.mibPerSecond / rest.mibPerSecond);
    std::fflush(stdout);
}

TEST(DownloadEngineBench, ThrottledConnectionsFillTheirQuota) {
    // With sendfile nginx paces each connection at the full rate; without it, the pauses after
    // each 32 KiB buffer leave every client at about 0.93 of the rate.
    Server server;
    constexpr std::int64_t kSize = 200 * kMiB;
    ASSERT_TRUE(server.Start("    sendfile on;\n    limit_rate 4m;\n", "throttled.bin", kSize));
    const fs::path work = test::SandboxRoot() / "throttled";
    const int rounds = Rounds(2);
    std::printf("200 MiB at 4 MiB/s per connection, median of %d rounds\n", rounds);
    for (const int connections : {1, 4, 8, 10}) {
        std::vector<Sample> engine, readers;
        for (int round = 0; round < rounds; ++round) {
            const EngineRun run = RunEngine(DownloadOf(server.url, work, connections));
            ASSERT_EQ(run.reason, kDownloadComplete);
            engine.push_back(run.sample);
            CheckAndRemove(work / "data", server.source, round == 0);
            fs::create_directories(work);
            readers.push_back(RunRangeReaders(server.nginx.Port(), "/throttled.bin", kSize,
                                              connections, work / "readers.bin"));
            CheckAndRemove(work / "readers.bin", server.source, round == 0);
        }
        const double quota = 4.0 * connections;
        const double ours = MedianOf(engine, kSize).mibPerSecond;
        const double plain = MedianOf(readers, kSize).mibPerSecond;
        std::printf(
            "  %2d connections: engine %6.2f MiB/s = %.3f of %2d x 4 MiB/s (target >= "
            "0.95); plain range readers %6.2f MiB/s = %.3f\n",
            connections, ours, ours / quota, connections, plain, plain / quota);
        std::fflush(stdout);
    }
}

TEST(DownloadEngineBench, FtpBesideAria2cAndCurl) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "vsftpd needs root";
    constexpr std::int64_t kSize = 200 * kMiB;
    test::Vsftpd server;
    ASSERT_TRUE(server.Start());
    const fs::path source = server.AnonRoot() / "big.bin";
    test::WriteRandomFile(source, kSize);
    const std::string url = server.Url("/big.bin");
    const fs::path work = test::SandboxRoot() / "ftp";
    const fs::path log = work / "client.log";
    const std::vector<std::string> clients = {"engine x1", "engine x8", "aria2c", "curl"};
    std::map<std::string, std::vector<Sample>> samples;
    const int rounds = Rounds(3);
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& client : clients) {
            const fs::path folder = work / "client";
            fs::path fetched = folder / "big.bin";
            fs::create_directories(folder);
            RecycleMemory(work, kSize);
            Sample sample;
            if (client.starts_with("engine")) {
                DownloadSetup setup =
                    DownloadOf(url, folder / "x.partial", client == "engine x1" ? 1 : 8);
                setup.anonFtpPassword = "bench@example.com";
                const EngineRun run = RunEngine(std::move(setup));
                ASSERT_EQ(run.reason, kDownloadComplete) << client;
                sample = run.sample;
                fetched = folder / "x.partial" / "data";
            } else if (client == "aria2c") {
                sample = RunClient(
                    {"aria2c", "-q", "-x8", "-s8", "--file-allocation=none",
                     "--allow-overwrite=true", "-d", folder.string(), "-o", "big.bin", url},
                    log);
            } else {
                sample = RunClient({"curl", "-s", "-o", fetched.string(), url}, log);
            }
            samples[client].push_back(sample);
            CheckAndRemove(fetched, source, round == 0);
        }
    }
    std::printf("200 MiB from vsftpd on loopback, median of %d rounds\n", rounds);
    for (const std::string& client : clients) {
        const Median median = MedianOf(samples[client], kSize);
        std::printf("  %-10s %8.1f MiB/s  %6.3f CPU s/GiB\n", client.c_str(), median.mibPerSecond,
                    median.cpuPerGiB);
    }
    std::fflush(stdout);
}

}  // namespace
}  // namespace zl
