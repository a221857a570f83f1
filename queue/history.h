#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace zl {

struct DownloadQueueElement;

// The history's length when "unlimited history" is on.
inline constexpr std::int32_t kUnlimitedHistoryLimit = 1000;

// One day of the history.
struct HistoryDay {
    std::uint32_t dayKey = 0;         // seconds since 1904 at local midnight
    std::vector<std::uint32_t> uids;  // in the order they were added
    std::uint8_t expanded = 0;
};

extern std::map<std::uint32_t, std::unique_ptr<HistoryDay>> gHistoryDays;
std::uintptr_t RowOf(const HistoryDay& day);
// Main thread; none when no day has that key.
HistoryDay* FindHistoryDay(std::uint32_t dayKey);

// The day of an absolute time (seconds since 2001), in local time.
std::uint32_t DayKeyForAbsoluteTime(double absoluteTime);
std::int32_t GetHistoryLimit();
bool IsKeptByHistory(const DownloadQueueElement& element);

void BuildHistory();
void AddItemToHistory(DownloadQueueElement& element);
void TrimHistory(std::int32_t limit);
std::size_t HistoryEntryCount();

// Takes the UID out of its day; an emptied day goes, with its row when History is shown.
void RemoveFromHistoryDay(const DownloadQueueElement& element);

}  // namespace zl
