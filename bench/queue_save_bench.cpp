// Saving a queue of 10,000 downloads: how long the main thread is held (the snapshot) beside
// how long the worker takes to write the file, and how long the quit save takes in all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/application.h"
#include "core/preferences.h"
#include "queue/add_urls.h"
#include "queue/download_element.h"
#include "queue/folders.h"
#include "queue/queue_file.h"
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

}  // namespace
}  // namespace zl
