/*
 * Keeps the history of downloads, grouped by local day and numbered by age: historyPosition 1 is
 * the newest entry, below 1 is not in the history. gHistoryDays holds the days with their UIDs,
 * while each element carries its position and the key of its day (historyDay), and both sides must
 * change together. BuildHistory fills the days from the elements; after that AddItemToHistory,
 * TrimHistory and RemoveFromHistoryDay change them and post row changes when History is shown.
 */
#include "queue/history.h"

#include <time.h>
#include <algorithm>
#include <cmath>

#include "core/containers.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/row_ids.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/queue_operations.h"

namespace zl {

std::map<std::uint32_t, std::unique_ptr<HistoryDay>> gHistoryDays;

std::uintptr_t RowOf(const HistoryDay& day) {
    return RowIDOfKey({.kind = RowKind::kHistoryDay, .id = day.dayKey});
}

HistoryDay* FindHistoryDay(std::uint32_t dayKey) {
    const auto found = gHistoryDays.find(dayKey);
    return found == gHistoryDays.end() ? nullptr : found->second.get();
}

namespace {

constexpr double kUnixFromAbsolute = 978307200.0;   // 1970 to 2001
constexpr std::int64_t k1904FromUnix = 2082844800;  // 1904 to 1970

bool HistoryShown() {
    return IsContainerShown(kHistoryContainer);
}

// Days live behind unique_ptr, so the returned reference holds while other days are added or
// removed.
HistoryDay& DayFor(std::uint32_t key, bool addRowWhenShown) {
    auto& slot = gHistoryDays[key];
    if (!slot) {
        slot = std::make_unique<HistoryDay>();
        slot->dayKey = key;
        if (addRowWhenShown && HistoryShown()) {
            PostMainListChange(MainListChange::RowsAdded(0, {RowOf(*slot)}));
        }
    }
    return *slot;
}

void RemoveDay(std::uint32_t key) {
    const auto found = gHistoryDays.find(key);
    if (found == gHistoryDays.end()) {
        return;
    }
    if (HistoryShown()) {
        // The row ID is made from the day itself, so this comes before the erase that frees the
        // day.
        PostMainListChange(MainListChange::RowsRemoved({RowOf(*found->second)}));
    }
    gHistoryDays.erase(found);
}

// Takes the UID out of its day without removing the day; true when the day is empty now.
bool TakeOutOfDay(const DownloadQueueElement& element) {
    const auto found = gHistoryDays.find(element.historyDay);
    if (found == gHistoryDays.end()) {
        return false;
    }
    std::erase(found->second->uids, element.uid);
    return found->second->uids.empty();
}

// Shifts the positions in [1, below) by one; returns the element pushed past the limit.
DownloadQueueElement* ShiftPositions(std::int32_t below, std::int32_t limit) {
    // A `below` of 0 shifts all positions from 1 up. With positions 1, 2 and 3, a new item makes
    // them 2, 3 and 4, and a limit of 3 returns the last. Moving the item at 3 to the front uses a
    // `below` of 3, so just 1 and 2 become 2 and 3.
    DownloadQueueElement* overflow = nullptr;
    for (const auto& [key, day] : gHistoryDays) {
        for (std::uint32_t uid : day->uids) {
            DownloadQueueElement* element = FindElement(uid);
            if (!element || element->historyPosition < 1 ||
                (below > 0 && element->historyPosition >= below)) {
                continue;
            }
            ++element->historyPosition;
            if (limit > 0 && element->historyPosition > limit) {
                overflow = element;
            }
        }
    }
    return overflow;
}

}  // namespace

// In UTC an absoluteTime of 100000 is 978407200 in Unix time; its midnight, 978393600, plus
// k1904FromUnix gives the key 3061238400.
std::uint32_t DayKeyForAbsoluteTime(double absoluteTime) {
    const time_t unixTime = static_cast<time_t>(std::floor(absoluteTime + kUnixFromAbsolute));
    tm local{};
    ::localtime_r(&unixTime, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // -1 lets mktime decide on daylight saving for midnight itself, which on a changeover day can
    // differ from that of the given time.
    local.tm_isdst = -1;
    const time_t midnight = ::mktime(&local);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(midnight) + k1904FromUnix);
}

std::int32_t GetHistoryLimit() {
    return gSettings.unlimitedHistory ? kUnlimitedHistoryLimit : gSettings.historyLimit;
}

bool IsKeptByHistory(const DownloadQueueElement& element) {
    return element.historyPosition >= 1 && element.historyPosition <= GetHistoryLimit();
}

void BuildHistory() {
    // The days are made anew, so pointers from FindHistoryDay end here and `expanded` starts at 0
    // again.
    gHistoryDays.clear();
    const auto elements = gDownloadElements.Lock();
    for (const auto& [uid, element] : *elements) {
        if (element->historyPosition > 0) {
            const std::uint32_t key = DayKeyForAbsoluteTime(element->endDate);
            DayFor(key, false).uids.push_back(uid);
            element->historyDay = key;
        }
    }
}

// Puts the element at position 1 of today, also when it is in the history already: it then moves
// there from its old place.
void AddItemToHistory(DownloadQueueElement& element) {
    const std::int32_t limit = GetHistoryLimit();
    const std::uint32_t today = DayKeyForAbsoluteTime(CurrentAbsoluteTime());
    HistoryDay& day = DayFor(today, true);

    DownloadQueueElement* overflow = nullptr;
    if (element.historyPosition < 1) {
        overflow = ShiftPositions(0, limit);
    } else {
        overflow = ShiftPositions(element.historyPosition, limit);
        // Today's day is kept even when this empties it, since `day` refers to it and the UID goes
        // back in below. The old historyDay is needed here, so it is overwritten only afterwards.
        if (TakeOutOfDay(element) && element.historyDay != today) {
            RemoveDay(element.historyDay);
        }
    }
    element.historyDay = today;
    element.historyPosition = 1;
    day.uids.push_back(element.uid);
    if (HistoryShown()) {
        PostMainListChange(MainListChange::RowsAdded(RowOf(day), {RowOf(element)}));
    }
    if (overflow) {
        RemoveFromHistoryDay(*overflow);
        RemoveItemsFromContainer({overflow->uid}, kHistoryContainer);
    }
    if (HistoryShown()) {
        PostMainListChange(MainListChange::AllRowsChanged());
    }
    MarkQueueDirty();
}

void TrimHistory(std::int32_t limit) {
    if (static_cast<std::int64_t>(limit) >= static_cast<std::int64_t>(HistoryEntryCount())) {
        return;
    }
    // The UIDs are collected first because RemoveFromHistoryDay changes the vectors and the map
    // walked here.
    std::vector<std::uint32_t> trimmed;
    for (const auto& [key, day] : gHistoryDays) {
        for (std::uint32_t uid : day->uids) {
            const DownloadQueueElement* element = FindElement(uid);
            if (element && element->historyPosition > limit) {
                trimmed.push_back(uid);
            }
        }
    }
    for (std::uint32_t uid : trimmed) {
        RemoveFromHistoryDay(*FindElement(uid));
    }
    RemoveItemsFromContainer(trimmed, kHistoryContainer);
}

std::size_t HistoryEntryCount() {
    std::size_t count = 0;
    for (const auto& [key, day] : gHistoryDays) {
        count += day->uids.size();
    }
    return count;
}

void RemoveFromHistoryDay(const DownloadQueueElement& element) {
    // Only the table of days changes; the element's historyPosition and historyDay stay as they
    // are.
    if (TakeOutOfDay(element)) {
        RemoveDay(element.historyDay);
    }
}

}  // namespace zl
