#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zl::test {

// Polls `condition` until it holds or `timeout` passes. Tests wait for conditions, never sleep.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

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

    bool Running();
    pid_t Pid() const { return pid_; }
    // Sends `signal` and waits for the exit; returns the wait status.
    int Stop(int signal = 15, std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Waits for the program to end by itself; returns false on time-out.
    bool WaitForExit(std::chrono::milliseconds timeout, int* status = nullptr);

  private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// The text of a file, "" when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& file);

// Writes `bytes` as `file`, making its folders.
void WriteWholeFile(const std::filesystem::path& file, const std::string& bytes);

// `size` reproducible pseudo-random bytes.
std::string RandomBytes(std::size_t size, unsigned seed = 42);

}  // namespace zl::test
