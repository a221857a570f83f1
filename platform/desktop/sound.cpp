/*
 * Recognises a sound by its first bytes, finds a player on the PATH, spawns it and leaves the
 * waiting to a detached thread that then calls `finished`. A pid of -1 stands for both "no player"
 * and "spawn failed", and makes the thread skip the wait. The callback runs off the caller's
 * thread and may outlast the caller, so what it captures must allow for both.
 */
#include "platform/desktop/sound.h"
#include "platform/runtime/child_signals.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace zl {
namespace fs = std::filesystem;

namespace {

// The length is tested before the compare, so a short file cannot match: a tag of 4 bytes at 8
// needs at least 12 bytes.
bool StartsWith(const unsigned char* bytes, std::size_t length, std::size_t at, const char* tag) {
    const std::size_t n = std::strlen(tag);
    return length >= at + n && std::memcmp(bytes + at, tag, n) == 0;
}

fs::path FindPlayer() {
    const char* path = std::getenv("PATH");
    if (!path) {
        return {};
    }
    // The player is the outer loop, so preference beats PATH order: paplay in the last folder wins
    // over pw-play in the first.
    for (const char* name : {"paplay", "pw-play", "aplay"}) {
        std::string folders = path;
        std::size_t start = 0;
        while (start <= folders.size()) {
            // With no further colon, find gives npos and min turns it into the end of the string.
            // "/a::/b" gives 0-2, an empty 3-3 and 4-6; then start is 7, past the size of 6, and
            // the loop ends.
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
            if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            start = end + 1;
        }
    }
    return {};
}

pid_t SpawnPlayer(const fs::path& player, const fs::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv takes writable char pointers, so these local copies own the text and must live until
    // posix_spawn returns.
    std::string program = player.string();
    std::string argument = file.string();
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    SetChildSignalDefaults(attributes);
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno, and leaves pid unspecified on
    // failure, hence the reset to -1.
    if (::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

bool IsSoundFile(const fs::path& file) {
    // Twelve bytes cover the furthest test, a 4-byte tag at offset 8.
    unsigned char head[12] = {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n <= 0) {
        return false;
    }
    const auto length = static_cast<std::size_t>(n);
    // The last test is for MPEG audio without a tag, whose frames start with eleven set bits: FF
    // FB matches because FB & E0 is E0, while FF 1B does not.
    return (StartsWith(head, length, 0, "RIFF") && StartsWith(head, length, 8, "WAVE")) ||
           (StartsWith(head, length, 0, "FORM") &&
            (StartsWith(head, length, 8, "AIFF") || StartsWith(head, length, 8, "AIFC"))) ||
           StartsWith(head, length, 0, "OggS") || StartsWith(head, length, 0, "fLaC") ||
           StartsWith(head, length, 0, "ID3") || StartsWith(head, length, 0, ".snd") ||
           (StartsWith(head, length, 4, "ftyp") && StartsWith(head, length, 8, "M4A")) ||
           (length >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0);
}

bool PlaySoundFile(const fs::path& file, std::function<void()> finished) {
    if (!IsSoundFile(file)) {
        return false;
    }
    const fs::path player = FindPlayer();
    const pid_t pid = player.empty() ? -1 : SpawnPlayer(player, file);
    std::thread([pid, finished = std::move(finished)] {
        if (pid > 0) {
            int status = 0;
            // A signal only interrupts the wait, so it is retried; another error ends it, and
            // `finished` still runs.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        finished();
    }).detach();
    return true;
}

}  // namespace zl
