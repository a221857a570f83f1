/*
 * Runs a server program on a port found free a moment earlier, trying up to five times with a new
 * port each time. Each attempt stops the previous process, lets the caller write its configuration
 * for the new port, and waits until that very process listens.
 */
#include "tests/support/loopback_daemon.h"

#include <iostream>
#include <map>

#include "tests/support/files.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl::test {

namespace {

std::filesystem::path NumberedFolder(const std::string& name) {
    // The count is kept per name for the life of the test process: two daemons named "nginx" get
    // "nginx0" and "nginx1".
    static std::map<std::string, int> instances;
    return SandboxRoot() / (name + std::to_string(instances[name]++));
}

}  // namespace

LoopbackDaemon::LoopbackDaemon(const std::string& name)
    : name_(name), folder_(NumberedFolder(name)) {
    std::filesystem::create_directories(folder_);
}

bool LoopbackDaemon::Start(const Configure& configure, const std::vector<std::string>& logs) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOnce(configure)) {
            return true;
        }
    }
    std::cerr << ReadWholeFile(folder_ / (name_ + ".out"));
    for (const std::string& log : logs) {
        std::cerr << ReadWholeFile(folder_ / log);
    }
    return false;
}

bool LoopbackDaemon::StartOnce(const Configure& configure) {
    process_.Stop();
    port_ = FreeLoopbackPort();
    if (!process_.Start(configure(port_), folder_ / (name_ + ".out"))) {
        return false;
    }
    const pid_t pid = process_.Pid();
    // An early exit ends the wait at once; the second Running() then tells that exit from a server
    // that listens.
    return WaitUntil([&] { return !process_.Running() || ListensOn(pid, port_); },
                     std::chrono::seconds(10)) &&
           process_.Running();
}

}  // namespace zl::test
