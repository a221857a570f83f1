#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/preferences.h"

namespace zl {

// A date as the schedule stores it, local time; dayOfWeek 1 = Sunday ... 7 = Saturday.
struct ScheduleDate {
    std::int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, dayOfWeek = 0;
    bool operator==(const ScheduleDate&) const = default;
};

// The one schedule: "newSchedules3", 64 big-endian bytes. Weekday masks: bit n = day n.
struct QueueSchedule {
    bool startEnabled = false;
    ScheduleDate startDate;
    bool startOnce = false;
    std::uint32_t startDays = 0;
    bool stopEnabled = false;
    bool stopAfter = false;
    std::int32_t stopMinutes = 0;
    bool stopOnce = false;
    ScheduleDate stopDate;
    std::uint32_t stopDays = 0;
    std::int32_t stopAction = 0;  // 1 disconnect, 2 quit, 3 shut down, 4 sleep, 5 log out
    bool stopActionEnabled = false;
    std::uint32_t nextStart = 0;  // local seconds since 1904; 0 = none pending
    std::uint32_t nextStop = 0;
    bool configured = false;
    bool operator==(const QueueSchedule&) const = default;
};

ScheduleRecord EncodeSchedule(const QueueSchedule& schedule);
QueueSchedule DecodeSchedule(const ScheduleRecord& record);

extern QueueSchedule gSchedule;

// Local clock time as seconds since 1 January 1904 (the clock reads the local calendar).
std::int64_t LocalSecondsFromDate(const ScheduleDate& date);
ScheduleDate DateFromLocalSeconds(std::int64_t seconds);
// Where the schedule reads the time; tests fix it (the time zone comes from TZ).
void SetScheduleClock(std::function<std::chrono::system_clock::time_point()> clock);
std::int64_t CurrentLocalSeconds();

// Recomputes the weekday-based next times and stores the record.
void UpdateScheduleTimes();
// The scheduler's tick: a start or stop due within the last 29 seconds happens now.
void CheckSchedule();
// The schedule as the Schedules window shows it: while it is not configured both dates are
// the current date and time.
QueueSchedule ScheduleForWindow();
void ShowSchedulesWindow();
// The Schedules window's OK with the values read from its controls.
void ConfirmSchedule(QueueSchedule edited);

// The completion types of an element's after-download action.
inline constexpr std::int32_t kCompletionStartQueue = 1;
inline constexpr std::int32_t kCompletionStopQueue = 2;
inline constexpr std::int32_t kCompletionQuit = 3;
inline constexpr std::int32_t kCompletionShutDown = 4;
inline constexpr std::int32_t kCompletionScript = 5;
inline constexpr std::int32_t kCompletionSleep = 6;
inline constexpr std::int32_t kCompletionLogOut = 7;
void RunAfterDownloadAction(const std::string& scriptName, std::int32_t completionType);

}  // namespace zl
