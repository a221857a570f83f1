/*
 * Starts programs with posix_spawn and follows them through one process id, which is positive only
 * while a child is still to be reaped. Every start goes through Spawn; waiting and stopping both
 * rest on Running, which collects the exit status without blocking and then clears the id. Waiting
 * for a ready line adds a pipe on standard output, which the parent reads and copies to the output
 * file.
 */
#include "tests/support/child_process.h"
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <string_view>

#include "tests/support/wait_until.h"

extern char** environ;

namespace zl::test {

namespace {

// Only whole lines count: a ready line may still be arriving.
bool HasLineStartingWith(std::string_view text, std::string_view start) {
    // Each pass drops one finished line and looks for the next newline. With "boot\nready 80\nre"
    // it tests "boot", then "ready 80", and never the unfinished "re".
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         text.remove_prefix(end + 1), end = text.find('\n')) {
        if (text.substr(0, end).starts_with(start)) {
            return true;
        }
    }
    return false;
}

// Reads `fd` until a whole line starts with `line`, the writer closes it or `timeout` passes;
// what was read is appended to `copy`.
bool AwaitLine(int fd, const std::string& line, const std::filesystem::path& copy,
               std::chrono::milliseconds timeout) {
    // One fixed deadline for the whole wait: a program that keeps printing other lines can't
    // extend it, since each poll gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::ofstream out(copy, std::ios::app);
    std::string text;
    char buffer[512];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        out.write(buffer, n);
        text.append(buffer, static_cast<std::size_t>(n));
        // The search covers all text so far, not just this chunk, because a line may be split
        // across two reads.
        if (HasLineStartingWith(text, line)) {
            return true;
        }
    }
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) {
    // Ownership of the child moves with the id; otherwise the destructor of the moved-from object
    // would stop a process that now belongs to this one.
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is stopped and reaped first, as its id is about to be overwritten
        // and nothing else could reach it.
        Stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::filesystem::path& outputFile, const std::string& input) {
    return Spawn(argv, outputFile, input, -1);
}

bool ChildProcess::StartAndAwaitLine(const std::vector<std::string>& argv,
                                     const std::filesystem::path& outputFile,
                                     const std::string& readyLine,
                                     std::chrono::milliseconds timeout) {
    int outPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        return false;
    }
    // The parent's copy of the write end is closed right after the spawn. While it stayed open,
    // the read end would never report end of file when the child exits, and the wait would run to
    // its full timeout.
    const bool started = Spawn(argv, outputFile, {}, outPipe[1]);
    ::close(outPipe[1]);
    // A timeout does not end the child: it keeps running under this object until Stop or the
    // destructor.
    const bool ready = started && AwaitLine(outPipe[0], readyLine, outputFile, timeout);
    ::close(outPipe[0]);
    return ready;
}

bool ChildProcess::Spawn(const std::vector<std::string>& argv,
                         const std::filesystem::path& outputFile, const std::string& input,
                         int stdoutFd) {
    int inPipe[2] = {-1, -1};
    // Both pipe ends close on exec, so the program keeps only the copy that dup2 makes as its
    // standard input. An inherited write end would keep it from ever seeing end of input.
    if (!input.empty() && ::pipe2(inPipe, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inPipe[0] >= 0) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Must come after the open of descriptor 1, because file actions run in the order they
        // were added; errors then share the output file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a stop reaches helpers it starts too; SIGPIPE at its default, as
    // a shell would start it (the tests ignore it).
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id equals the child's pid, which is what lets Stop signal
    // the group as -pid_.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (inPipe[0] >= 0) {
        ::close(inPipe[0]);
        if (rc == 0) {
            [[maybe_unused]] ssize_t n = ::write(inPipe[1], input.data(), input.size());
        }
        ::close(inPipe[1]);
    }
    if (rc != 0) {
        // After a failed spawn the id has no defined value, and a stray positive one would later
        // be waited for or signalled.
        pid_ = -1;
        return false;
    }
    return true;
}

bool ChildProcess::Running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // Returns 0 while the child runs and its pid once it has ended. That call also reaps it, after
    // which the system may reuse the number, so the id is cleared at once.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = status;
        pid_ = -1;
        return false;
    }
    return true;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout, int* status) {
    bool ended = WaitUntil([this] { return !Running(); }, timeout);
    if (ended && status) {
        *status = status_;
    }
    return ended;
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds grace) {
    // A child that has already ended gets no signal; the stored status is returned, or 0 if none
    // was ever collected.
    if (!Running()) {
        return status_;
    }
    ::kill(-pid_, signal);
    ::kill(pid_, signal);
    // On success the child is already reaped inside Running. Otherwise SIGKILL, which can't be
    // caught, makes the blocking wait end.
    if (!WaitForExit(grace)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        pid_ = -1;
    }
    return status_;
}

}  // namespace zl::test
