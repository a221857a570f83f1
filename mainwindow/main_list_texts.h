#pragma once

// The texts of the main list's cells, as pure functions of the values they show.

#include <cstdint>
#include <string>

namespace zl {

// "%ld bytes" below 1024 (negative included), "%ld KB" below 1 MB, else "%.1f MB" (localized).
std::string ByteCountText(std::int64_t bytes);
// "59s", "1:00", "1:00:00".
std::string DurationText(std::int64_t seconds);
// The same cut for a download's remaining seconds, which are 32-bit.
std::string RemainingTimeText(std::int32_t seconds);
// A download's remaining time: "Unknown" at 0.2 KB/s or below or without a size.
std::string DownloadRemainingText(std::int64_t size, std::int64_t done, float kilobytesPerSecond);
// An upload's or a received file's: "Unknown" at 0.2 KB/s or below.
std::string TransferRemainingText(std::int64_t size, std::int64_t done, double kilobytesPerSecond);
// The average speed of a finished download in KB/s.
float FinishedDownloadSpeed(std::int64_t size, std::int64_t done, double duration);
// "100%" when done, "" without a size, else "33.33%".
std::string PercentText(bool finished, std::int64_t size, std::int64_t done);

// The format key of a queue position: "Queued (%dst)", "(%dnd)", "(%drd)", "(%dth)" or the
// twenty-first's "Queued (%dst)2".
const char* QueuedOrdinalKey(std::int32_t position);
// The localized key formatted with the position.
std::string QueuedOrdinalText(std::int32_t position);

// A date (seconds since 2001) in the locale's short date and time; "" when it cannot be shown.
std::string DateTimeText(double absoluteTime);
// A history day's label: "Today", "Yesterday" or the day in the locale's medium date.
// `dayKey` and `today` are seconds since 1904 at local midnight (today's is taken from the clock
// when 0).
std::string HistoryDayLabel(std::uint32_t dayKey, double now);

}  // namespace zl
