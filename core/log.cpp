/*
 * Keeps the run's log entries in a bounded queue in memory and appends the unwritten ones to a
 * file on request. AddLogMessage stores an entry and then tells the window, while FlushLog writes
 * whatever the counters show as not yet in the file. Entries leave the queue only from the front,
 * and DropOldEntries adjusts the counters as they go.
 */
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <deque>
#include <mutex>

#include "core/seams/cocoa_windows.h"
#include "core/services.h"

namespace zl {

namespace {

struct LogState {
    std::mutex mutex;
    std::filesystem::path file;
    std::deque<LogEntry> entries;
    size_t written = 0;  // of `entries`, the first ones are in the file
    size_t kept = kLogEntriesKept;
    size_t dropped = 0;           // entries let go this run
    size_t droppedUnwritten = 0;  // of those, never written to the file
};

LogState& State() {
    // Made on first use, so code that logs during static initialisation already finds it
    // constructed.
    static LogState state;
    return state;
}

// The date as the design's log shows it: "2006-03-14 09:26:53 +0100".
std::string FormatDate(std::chrono::system_clock::time_point date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &local);
    return buffer;
}

bool AppendToFile(const std::filesystem::path& file, const std::string& text) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::string_view rest = text;
    bool ok = true;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        // A write may take only part of the text; the loop goes on with what is left.
        rest.remove_prefix(static_cast<size_t>(n));
    }
    // The close comes first in the condition so that it also runs after a failed write; its own
    // error counts as a failure too.
    return ::close(fd) == 0 && ok;
}

LogEntry DroppedEntry(size_t count, const char* what) {
    return {std::chrono::system_clock::now(), false,
            std::to_string(count) + " older log entries " + what};
}

// Under the state's lock.
void DropOldEntries(LogState& state) {
    // With 3 kept and 4 entries of which 2 are written, the front one goes and `written` falls to
    // 1, still matching the front of the queue. With `written` at 0, the lost entry is counted for
    // the note in the next flush.
    while (state.entries.size() > state.kept) {
        state.entries.pop_front();
        ++state.dropped;
        if (state.written > 0) {
            --state.written;
        } else {
            ++state.droppedUnwritten;
        }
    }
}

}  // namespace

void SetLogEntriesKept(size_t count) {
    std::lock_guard lock(State().mutex);
    State().kept = count;
    DropOldEntries(State());
}

void SetLogFile(const std::filesystem::path& file) {
    std::lock_guard lock(State().mutex);
    State().file = file;
}

const std::filesystem::path& LogFile() {
    return State().file;
}

void AddLogMessage(bool isError, std::string_view text) {
    LogEntry entry{std::chrono::system_clock::now(), isError, std::string(text)};
    {
        // The lock ends with this block, before the window is told: a window that calls
        // CopyLogEntries in answer would otherwise block on the same mutex.
        std::lock_guard lock(State().mutex);
        State().entries.push_back(entry);
        DropOldEntries(State());
    }
    // Lines logged before the application's pieces exist, or after they are gone, wait in
    // memory for the window.
    if (InstalledServices().Has<ErrorLogWindow>()) {
        Service<ErrorLogWindow>().LogEntryAdded(isError, text);
    }
}

std::string FormatLogEntry(const LogEntry& entry) {
    std::string text = FormatDate(entry.date);
    text += entry.isError ? "\rError occured:" : "\r";
    text += entry.message;
    text += "\r\r";
    return text;
}

bool FlushLog() {
    std::lock_guard lock(State().mutex);
    LogState& state = State();
    if (state.written == state.entries.size() && state.droppedUnwritten == 0) {
        return true;
    }
    if (state.file.empty()) {
        // The entries stay counted as unwritten, so a flush after SetLogFile still writes them.
        return false;
    }
    std::string text;
    if (state.droppedUnwritten > 0) {
        // The note goes first because the dropped entries were older than those that follow.
        text = FormatLogEntry(DroppedEntry(state.droppedUnwritten, "were dropped unwritten"));
    }
    for (size_t i = state.written; i < state.entries.size(); ++i) {
        text += FormatLogEntry(state.entries[i]);
    }
    // On failure the counters stay as they were, and the next flush tries the same entries again.
    if (!AppendToFile(state.file, text)) {
        return false;
    }
    state.written = state.entries.size();
    state.droppedUnwritten = 0;
    return true;
}

std::vector<LogEntry> CopyLogEntries() {
    std::lock_guard lock(State().mutex);
    const LogState& state = State();
    std::vector<LogEntry> entries;
    entries.reserve(state.entries.size() + 1);
    // Unlike `droppedUnwritten`, this count is not reset by a flush. The note exists only in the
    // copy, never in the queue.
    if (state.dropped > 0) {
        entries.push_back(DroppedEntry(state.dropped, "are no longer kept here"));
    }
    entries.insert(entries.end(), state.entries.begin(), state.entries.end());
    return entries;
}

}  // namespace zl
