// Saving a queue of 10,000 downloads: how long the main thread is held (the snapshot) beside
// how long the worker takes to write the file, and how long the quit save takes in all. Then
// the resident size of a fresh process that loads that queue file, beside one that builds the
// same queue itself. Last, what the queue's view for peers costs the main thread during a
// burst of changes, with sharing off and on.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/application.h"
#include "core/preferences.h"
#include "platform/runtime/run_loop.h"
#include "queue/add_urls.h"
#include "queue/download_element.h"
#include "queue/folders.h"
#include "queue/queue_file.h"
#include "queue/shared_queue_view.h"
#include "tests/support/main_loop.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kElements = 10000;
constexpr int kRounds = 7;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void FillQueue() {
    ResetQueueTables();
    ResetFolderTables();
    AddMissingStandardFolders();
    for (int i = 0; i < kElements; ++i) {
        const std::string url = "http://mirror" + std::to_string(i % 50) +
                                ".example.org/pub/releases/2026/package-" + std::to_string(i) +
                                ".tar.gz";
        AddURLOptions options;
        options.show = false;
        AddURLsToQueue(*CreateMirrorListFromText(url, std::nullopt), options);
    }
}

TEST(QueueSaveBench, TenThousandDownloads) {
    gQueueFileLocation = test::SandboxRoot() / "Zephlow 3 Queue.plist";
    FillQueue();
    std::vector<double> held;
    std::vector<double> quit;
    for (int round = 0; round < kRounds; ++round) {
        MarkQueueDirty();
        const auto start = Clock::now();
        SaveQueueFileSoon();  // the autosave and the saves after a change
        held.push_back(MillisecondsSince(start));
        WaitForQueueFile();

        MarkQueueDirty();
        const auto quitStart = Clock::now();
        SaveQueueFile();  // the quit save: snapshot, write, wait
        quit.push_back(MillisecondsSince(quitStart));
    }
    std::printf("%d downloads, queue file %.1f MB, median of %d rounds:\n", kElements,
                static_cast<double>(fs::file_size(gQueueFileLocation)) / 1e6, kRounds);
    std::printf("  main thread held by a save: %7.1f ms (longest %.1f ms)\n", Median(held),
                *std::max_element(held.begin(), held.end()));
    std::printf("  quit save, written:         %7.1f ms\n", Median(quit));
}

constexpr const char* kStartKind = "ZL_QUEUE_BENCH_START";
constexpr const char* kStartFile = "ZL_QUEUE_BENCH_FILE";

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double StatusMiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(std::string(field) + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1)) / 1024;  // kB
        }
    }
    return 0;
}

// Runs in a process of its own, started by the test below: the queue as a start finds it.
TEST(QueueSaveBench, OneStart) {
    const char* kind = std::getenv(kStartKind);
    if (!kind) {
        GTEST_SKIP() << "started by ResidentSizeAfterStart";
    }
    const double before = StatusMiB("VmRSS");
    if (std::string(kind) == "load") {
        gQueueFileLocation = std::getenv(kStartFile);
        LoadQueueFile();
    } else {
        gQueueFileLocation = test::SandboxRoot() / "Zephlow 3 Queue.plist";
        FillQueue();
    }
    const double resident = StatusMiB("VmRSS");
    const double peak = StatusMiB("VmHWM");
    MarkQueueDirty();
    const auto start = Clock::now();
    SaveQueueFileSoon();
    const double held = MillisecondsSince(start);
    WaitForQueueFile();
    const double afterSave = StatusMiB("VmRSS");
    std::this_thread::sleep_for(kQueueSaveMemoryKept + std::chrono::seconds(1));
    std::printf(
        "resident %.1f MiB (peak %.1f MiB, %.1f MiB before); first save held the main "
        "thread %.1f ms, resident after it %.1f MiB, %.1f MiB once the worker is idle\n",
        resident, peak, before, held, afterSave, StatusMiB("VmRSS"));
}

std::string ReportOfOneStart(const std::string& kind, const fs::path& file) {
    const std::string command =
        std::string(kStartKind) + "=" + kind + " " + kStartFile + "='" + file.string() + "' '" +
        fs::read_symlink("/proc/self/exe").string() + "' --gtest_filter=QueueSaveBench.OneStart";
    FILE* child = ::popen(command.c_str(), "r");
    std::string report;
    char line[512];
    while (child && std::fgets(line, sizeof line, child)) {
        if (std::string_view(line).rfind("resident ", 0) == 0) {
            report = line;
        }
    }
    if (child) {
        ::pclose(child);
    }
    return report.empty() ? "no report\n" : report;
}

TEST(QueueSaveBench, ResidentSizeAfterStart) {
    gQueueFileLocation = test::SandboxRoot() / "Zephlow 3 Queue.plist";
    FillQueue();
    SaveQueueFile();
    std::printf("%d downloads, a fresh process:\n", kElements);
    std::printf("  loaded from the queue file: %s",
                ReportOfOneStart("load", gQueueFileLocation).c_str());
    std::printf("  built while running:        %s", ReportOfOneStart("build", {}).c_str());
}

// CPU time of the calling thread, in ms.
double ThreadCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One burst of 100 changes, each handled in a main-loop round of its own as events arriving
// one after the other are (a rename, as a script or the windows make it); with `peer`, a
// thread that reads the view as a sharing or transfer connection does asks for it once the
// burst is over and gets it. The main thread's CPU time per change.
double MillisecondsPerChange(int burst, bool peer) {
    constexpr int kChanges = 100;
    const double start = ThreadCpuMilliseconds();
    for (int change = 0; change < kChanges; ++change) {
        const std::uint32_t uid = gQueueOrder[static_cast<std::size_t>(change * 97)];
        FindElement(uid)->name = "renamed-" + std::to_string(burst) + "-" + std::to_string(change);
        MarkQueueDirty();
        RunLoop::Main().RunOnce(Duration::zero());
    }
    if (peer) {
        const std::uint32_t last = gQueueOrder[(kChanges - 1) * 97];
        const std::string name = test::OnAThreadWhileTheMainLoopRuns(
            [last] { return CurrentQueueView()->items.at(last).name; });
        EXPECT_EQ(name, "renamed-" + std::to_string(burst) + "-" + std::to_string(kChanges - 1))
            << "the peer saw every change";
    }
    RunLoop::Main().RunFor(std::chrono::milliseconds(20));  // anything still due on the loop
    return (ThreadCpuMilliseconds() - start) / kChanges;
}

TEST(QueueSaveBench, QueueViewDuringABurst) {
    gQueueFileLocation = test::SandboxRoot() / "Zephlow 3 Queue.plist";
    SetQueueSaveDelay(std::chrono::hours(1));  // no save within the bursts
    FillQueue();
    std::vector<double> off;
    std::vector<double> on;
    for (int burst = 0; burst < kRounds; ++burst) {
        off.push_back(MillisecondsPerChange(2 * burst, false));
        on.push_back(MillisecondsPerChange(2 * burst + 1, true));
    }
    std::printf(
        "queue view: main thread per change, a burst of 100 changes at %d downloads, median of "
        "%d bursts: sharing off %.3f ms (worst %.3f ms), sharing on %.3f ms (worst %.3f ms)\n",
        kElements, kRounds, Median(off), *std::max_element(off.begin(), off.end()), Median(on),
        *std::max_element(on.begin(), on.end()));
}

}  // namespace
}  // namespace zl
