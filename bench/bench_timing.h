#pragma once

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace zl::bench {

// CPU seconds (user + system) of this process (RUSAGE_SELF) or of its reaped children.
inline double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system CPU seconds of a running process so far.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    double ticks = 0;
    for (int index = 1; stat >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Sample {
    double seconds = 0;
    double cpu = 0;
};

struct Median {
    double mibPerSecond = 0;
    double cpuPerGiB = 0;
};

// The median run (by wall time) of moving `bytes` each time, as MiB/s and CPU seconds per GiB.
inline Median MedianOf(std::vector<Sample> samples, double bytes) {
    std::sort(samples.begin(), samples.end(),
              [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    const Sample& median = samples[samples.size() / 2];
    const double mib = bytes / (1 << 20);
    return {mib / median.seconds, median.cpu / (mib / 1024)};
}

inline void ReportMedian(const std::string& who, std::vector<Sample> samples, double bytes) {
    const Median median = MedianOf(samples, bytes);
    std::printf("%-22s median of %zu: %8.1f MiB/s  %6.3f CPU s/GiB\n", who.c_str(), samples.size(),
                median.mibPerSecond, median.cpuPerGiB);
    std::fflush(stdout);
}

}  // namespace zl::bench
