#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zl {

// The application log, "Zephlow Log.txt" in the Logs folder. Entries collect in memory and are
// appended to the file by `FlushLog` (a 25-second timer and the quit sequence), so that a burst
// of messages costs one write and nothing is lost at quit.
//
// An entry is the date, "\r", the message and "\r\r"; an error reads
// date "\rError occured:" message "\r\r".

inline constexpr const char* kLogFileName = "Zephlow Log.txt";
inline constexpr std::chrono::seconds kLogFlushInterval{25};

struct LogEntry {
    std::chrono::system_clock::time_point date;
    bool isError = false;
    std::string message;
};

// Sets where the log is written; start-up creates the Logs folder and the file.
void SetLogFile(const std::filesystem::path& file);
const std::filesystem::path& LogFile();

// Adds an entry. Safe from any thread: workers' lines reach the same log in order.
void AddLogMessage(bool isError, std::string_view text);

// The entries kept in memory; beyond it the oldest give way, and one entry says how many went
// (in the error-log window, and in the file for those that were never written).
inline constexpr std::size_t kLogEntriesKept = 10000;
void SetLogEntriesKept(std::size_t count);

// Appends the entries not yet written; returns false when the file could not be written (the
// entries stay pending for the next try).
bool FlushLog();

// The entries of this run that are kept, for the error-log window.
std::vector<LogEntry> CopyLogEntries();

// One entry as it appears in the file.
std::string FormatLogEntry(const LogEntry& entry);

}  // namespace zl
