#include "platform/desktop/desktop_actions.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <fstream>
#include <string>

#include "tests/support/wait_until.h"

namespace zl {
namespace {

// A field of /proc/<pid>/status as its signal bit mask.
unsigned long long SignalMask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return ~0ULL;
}

bool Has(unsigned long long mask, int signal) {
    return (mask >> (signal - 1)) & 1;
}

// This process ignores SIGPIPE and blocks the quit signals, as the application does; what it
// starts must not inherit either.
TEST(SpawnDetached, AProgramStartsWithTheSignalsAShellWouldGiveIt) {
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &quit, &before);
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = 0;
    const OSStatus status = SpawnDetached({"sleep", "30"}, &pid);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    std::signal(SIGPIPE, oldPipe);
    ASSERT_EQ(status, noErr);

    // Once it runs sleep (the spawn's own copy of this process has the old masks).
    ASSERT_TRUE(test::WaitUntil([&] {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        return comm >> name && name == "sleep";
    }));
    const unsigned long long blocked = SignalMask(pid, "SigBlk");
    const unsigned long long ignored = SignalMask(pid, "SigIgn");
    ::kill(pid, SIGKILL);
    EXPECT_FALSE(Has(blocked, SIGTERM) || Has(blocked, SIGINT)) << std::hex << blocked;
    EXPECT_FALSE(Has(ignored, SIGPIPE)) << std::hex << ignored;
}

}  // namespace
}  // namespace zl
