#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zl::test {

// A program started from an argument vector (no shell), its output sent to a file.
// The destructor stops it (SIGTERM, then SIGKILL) and reaps it.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    // Starts argv[0] (looked up in PATH). stdin reads `input` when it is not empty, else /dev/null.
    bool Start(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
               const std::string& input = {});

    // Starts argv[0] and waits until it prints a line starting with `readyLine` on its standard
    // output; false when it ends or `timeout` passes first. All it prints goes to `outputFile` too.
    bool StartAndAwaitLine(const std::vector<std::string>& argv,
                           const std::filesystem::path& outputFile, const std::string& readyLine,
                           std::chrono::milliseconds timeout);

    bool Running();
    pid_t Pid() const { return pid_; }
    // Sends `signal` and waits for the exit; returns the wait status.
    int Stop(int signal = 15, std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Waits for the program to end by itself; returns false on time-out.
    bool WaitForExit(std::chrono::milliseconds timeout, int* status = nullptr);

  private:
    // With `stdoutFd` >= 0, standard output goes there and only errors to `outputFile`.
    bool Spawn(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
               const std::string& input, int stdoutFd);

    pid_t pid_ = -1;
    int status_ = 0;
};

}  // namespace zl::test
