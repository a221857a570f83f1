#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zl::test {

// A server program from the system in the foreground on 127.0.0.1 and a free port, with its
// configuration and logs in a folder of the sandbox of its own ("<name><n>"). Stopped by the
// destructor.
class LoopbackDaemon {
  public:
    // Writes the configuration for `port` into Folder() and returns the command line.
    using Configure = std::function<std::vector<std::string>(std::uint16_t port)>;

    explicit LoopbackDaemon(const std::string& name);
    LoopbackDaemon(const LoopbackDaemon&) = delete;
    LoopbackDaemon& operator=(const LoopbackDaemon&) = delete;

    // Starts the program and waits until it listens on its port itself. A free port can be
    // taken by another process before the program binds it: then it is tried again on a new
    // port. On failure the program's output and the files `logs` (names in Folder()) go to
    // stderr.
    bool Start(const Configure& configure, const std::vector<std::string>& logs);
    void Stop() { process_.Stop(); }

    std::uint16_t Port() const { return port_; }
    const std::filesystem::path& Folder() const { return folder_; }

  private:
    bool StartOnce(const Configure& configure);

    std::string name_;
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    ChildProcess process_;
};

}  // namespace zl::test
