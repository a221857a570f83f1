#include "queue/schedules.h"

#include <ctime>

#include "core/cocoa_bridge.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/system_actions.h"
#include "queue/download_element.h"
#include "queue/queue_operations.h"

namespace zl {

QueueSchedule gSchedule;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 1 January 1904 to 1 January 1970.
constexpr std::int64_t kDaysFrom1904To1970 = 24107;
constexpr std::int64_t kLateToleranceSeconds = 29;
constexpr int kWeekdaysWalked = 9;

std::function<std::chrono::system_clock::time_point()> gScheduleClock;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void PutDate(ScheduleRecord& record, std::size_t at, const ScheduleDate& date) {
    const std::int16_t fields[] = {date.year,   date.month,  date.day,      date.hour,
                                   date.minute, date.second, date.dayOfWeek};
    for (std::int16_t field : fields) {
        record[at++] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(field) >> 8);
        record[at++] = static_cast<std::uint8_t>(field);
    }
}

void Put32(ScheduleRecord& record, std::size_t at, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        record[at++] = static_cast<std::uint8_t>(value >> shift);
    }
}

std::uint32_t Get32(const ScheduleRecord& record, std::size_t at) {
    return (std::uint32_t{record[at]} << 24) | (std::uint32_t{record[at + 1]} << 16) |
           (std::uint32_t{record[at + 2]} << 8) | std::uint32_t{record[at + 3]};
}

ScheduleDate GetDate(const ScheduleRecord& record, std::size_t at) {
    std::int16_t fields[7];
    for (std::int16_t& field : fields) {
        field = static_cast<std::int16_t>((record[at] << 8) | record[at + 1]);
        at += 2;
    }
    return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
}

// The stored field keeps 32 bits; a time outside them is no pending time.
std::uint32_t StoredSeconds(std::int64_t seconds) {
    return seconds > 0 && seconds <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(seconds) : 0;
}

// The first of the next nine days, today first, whose weekday is in `days`, at the date's
// hour and minute and the current second, that lies after now.
void NextWeekdayTime(ScheduleDate& date, std::uint32_t days, std::uint32_t& next,
                     std::int64_t now) {
    const ScheduleDate today = DateFromLocalSeconds(now);
    const std::int64_t todayMidnight = now - (now % kSecondsPerDay);
    for (int offset = 0; offset < kWeekdaysWalked; ++offset) {
        const std::int64_t candidate = todayMidnight + offset * kSecondsPerDay + date.hour * 3600 +
                                       date.minute * 60 + today.second;
        const ScheduleDate day = DateFromLocalSeconds(candidate);
        if ((days & (1u << day.dayOfWeek)) == 0 || candidate <= now) {
            continue;
        }
        next = StoredSeconds(candidate);
        date = day;
        return;
    }
}

}  // namespace

ScheduleRecord EncodeSchedule(const QueueSchedule& s) {
    ScheduleRecord record{};
    record[0] = s.startEnabled;
    PutDate(record, 2, s.startDate);
    record[16] = s.startOnce;
    Put32(record, 18, s.startDays);
    record[22] = s.stopEnabled;
    record[23] = s.stopAfter;
    Put32(record, 24, static_cast<std::uint32_t>(s.stopMinutes));
    record[28] = s.stopOnce;
    PutDate(record, 30, s.stopDate);
    Put32(record, 44, s.stopDays);
    Put32(record, 48, static_cast<std::uint32_t>(s.stopAction));
    record[52] = s.stopActionEnabled;
    Put32(record, 54, s.nextStart);
    Put32(record, 58, s.nextStop);
    record[62] = s.configured;
    return record;
}

QueueSchedule DecodeSchedule(const ScheduleRecord& record) {
    QueueSchedule s;
    s.startEnabled = record[0] != 0;
    s.startDate = GetDate(record, 2);
    s.startOnce = record[16] != 0;
    s.startDays = Get32(record, 18);
    s.stopEnabled = record[22] != 0;
    s.stopAfter = record[23] != 0;
    s.stopMinutes = static_cast<std::int32_t>(Get32(record, 24));
    s.stopOnce = record[28] != 0;
    s.stopDate = GetDate(record, 30);
    s.stopDays = Get32(record, 44);
    s.stopAction = static_cast<std::int32_t>(Get32(record, 48));
    s.stopActionEnabled = record[52] != 0;
    s.nextStart = Get32(record, 54);
    s.nextStop = Get32(record, 58);
    s.configured = record[62] != 0;
    return s;
}

std::int64_t LocalSecondsFromDate(const ScheduleDate& date) {
    const std::int64_t days = DaysFromCivil(date.year, static_cast<unsigned>(date.month),
                                            static_cast<unsigned>(date.day)) +
                              kDaysFrom1904To1970;
    return days * kSecondsPerDay + date.hour * 3600 + date.minute * 60 + date.second;
}

ScheduleDate DateFromLocalSeconds(std::int64_t seconds) {
    const std::int64_t days = seconds / kSecondsPerDay - kDaysFrom1904To1970;
    const std::int64_t rest = seconds % kSecondsPerDay;
    // Civil from days (Howard Hinnant).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    // 1 January 1970 was a Thursday (5).
    const auto weekday = static_cast<std::int16_t>(((days % 7 + 7 + 4) % 7) + 1);
    return {static_cast<std::int16_t>(y),
            static_cast<std::int16_t>(m),
            static_cast<std::int16_t>(d),
            static_cast<std::int16_t>(rest / 3600),
            static_cast<std::int16_t>(rest % 3600 / 60),
            static_cast<std::int16_t>(rest % 60),
            weekday};
}

void SetScheduleClock(std::function<std::chrono::system_clock::time_point()> clock) {
    gScheduleClock = std::move(clock);
}

std::int64_t CurrentLocalSeconds() {
    const auto now = gScheduleClock ? gScheduleClock() : std::chrono::system_clock::now();
    const std::time_t time = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&time, &local);
    const ScheduleDate date{static_cast<std::int16_t>(local.tm_year + 1900),
                            static_cast<std::int16_t>(local.tm_mon + 1),
                            static_cast<std::int16_t>(local.tm_mday),
                            static_cast<std::int16_t>(local.tm_hour),
                            static_cast<std::int16_t>(local.tm_min),
                            static_cast<std::int16_t>(local.tm_sec),
                            0};
    return LocalSecondsFromDate(date);
}

void UpdateScheduleTimes() {
    const std::int64_t now = CurrentLocalSeconds();
    QueueSchedule& s = gSchedule;
    if (now >= s.nextStart && !s.startOnce && s.startDays != 0) {
        NextWeekdayTime(s.startDate, s.startDays, s.nextStart, now);
    }
    if (now >= s.nextStop && !s.stopAfter && !s.stopOnce && s.stopDays != 0) {
        NextWeekdayTime(s.stopDate, s.stopDays, s.nextStop, now);
    }
    gSettings.schedule = EncodeSchedule(s);
    const ScheduleRecord& record = gSettings.schedule;
    SetPreferenceValue("newSchedules3", Value::Data(Bytes(record.begin(), record.end())));
}

void CheckSchedule() {
    const std::int64_t now = CurrentLocalSeconds();
    QueueSchedule& s = gSchedule;
    const auto due = [now](std::uint32_t next) {
        const std::int64_t late = now - static_cast<std::int64_t>(next);
        return late >= 0 && late <= kLateToleranceSeconds;
    };
    if (s.startEnabled && due(s.nextStart)) {
        // Moved back so that the same time never fires twice.
        s.nextStart -= 30;
        if (!gQueueRunning) {
            StartQueue();
        }
        UpdateScheduleTimes();
    }
    if (s.stopEnabled && due(s.nextStop)) {
        s.nextStop -= 30;
        if (gQueueRunning) {
            StopQueue(gSettings.downloadsStopWithQueue);
        }
        if (s.stopActionEnabled) {
            RunSystemAction(s.stopAction);
        }
        UpdateScheduleTimes();
    }
}

QueueSchedule ScheduleForWindow() {
    QueueSchedule shown = gSchedule;
    if (!shown.configured) {
        shown.startDate = shown.stopDate = DateFromLocalSeconds(CurrentLocalSeconds());
    }
    return shown;
}

void ShowSchedulesWindow() {
    Service<QueueWindow>().ShowSchedulesWindow(EncodeSchedule(ScheduleForWindow()));
}

void ConfirmSchedule(QueueSchedule edited) {
    edited.configured = true;
    edited.startDate.second = 0;
    edited.stopDate.second = 0;
    const std::int64_t now = CurrentLocalSeconds();
    edited.nextStart = StoredSeconds(LocalSecondsFromDate(edited.startDate));
    if (edited.stopAfter) {
        edited.nextStop = StoredSeconds(now + std::int64_t{edited.stopMinutes} * 60);
    } else if (edited.stopOnce) {
        edited.nextStop = StoredSeconds(LocalSecondsFromDate(edited.stopDate));
    } else {
        edited.nextStop = 0;
    }
    if (!edited.startOnce) {
        edited.nextStart = 0;
    }
    gSchedule = edited;
    UpdateScheduleTimes();
}

void RunAfterDownloadAction(const std::string& scriptName, std::int32_t completionType) {
    switch (completionType) {
        case kCompletionStartQueue:
            StartQueue();
            break;
        case kCompletionStopQueue:
            StopQueue(gSettings.downloadsStopWithQueue);
            break;
        case kCompletionQuit:
            SendQuitToSelf();
            break;
        case kCompletionShutDown:
            RequestShutDown();
            break;
        case kCompletionScript:
            RunUserScript(scriptName, {});
            break;
        case kCompletionSleep:
            RequestSleep();
            break;
        case kCompletionLogOut:
            RequestLogOut();
            break;
        default:
            break;
    }
}

}  // namespace zl
