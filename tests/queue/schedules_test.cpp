/*
 * Checks the queue's start and stop schedule: its stored byte record, its conversion between dates
 * and seconds counted from 1904, and the moments at which it acts. The fixture swaps the schedule
 * clock for a time point it holds and fixes the time zone, so a test sets the time, confirms an
 * edited schedule and calls the check by hand. Confirming works out the next due time in the
 * global schedule; the check compares that with the clock and acts only near it.
 */
#include "queue/schedules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "core/application.h"
#include "core/system_actions.h"
#include "queue_fixture.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using namespace std::chrono;

// Sunday 13 December 2026.
constexpr ScheduleDate kSundayMorning{2026, 12, 13, 8, 0, 0, 1};

class SchedulesTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        // A zone with daylight saving that needs no zone files.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        tzset();
        gSchedule = QueueSchedule();
        gStartupDone = true;
        gQueueRunning = false;
        // The lambda reads now_ on each call, so moving the time later in a test takes effect at
        // the next check. It holds this, hence TearDown removes it before the fixture goes away.
        SetScheduleClock([this] { return now_; });
    }
    void TearDown() override {
        SetScheduleClock(nullptr);
        unsetenv("TZ");
        tzset();
        QueueTest::TearDown();
    }
    // The clock at a local (EST, UTC-5) time.
    void SetLocalTime(int year, unsigned month, unsigned day, int hour, int minute, int second) {
        // The fixed 5 hours turn EST into UTC, so dates must lie outside daylight saving time;
        // 22:00 becomes hour 27, which is 03:00 UTC on the next day.
        now_ =
            sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
            hours{hour + 5} + minutes{minute} + seconds{second};
    }
    void Advance(seconds by) { now_ += by; }

    system_clock::time_point now_;
};

// The record is 64 bytes with numbers high byte first: 07 EA is 2026 and 5A is 90. In the day
// masks bit n stands for weekday n with Sunday as 1, so 0x02 is Sunday and 0x7C, bits 2 to 6, is
// Monday to Friday.
TEST_F(SchedulesTest, RecordMatchesTheGoldenBytes) {
    const ScheduleRecord golden = {
        0x01, 0x00,  // start on
        0x07, 0xEA, 0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // weekdays
        0x00, 0x00, 0x00, 0x02,                    // Sunday
        0x01, 0x01, 0x00, 0x00, 0x00, 0x5A,        // stop after 90 min
        0x00, 0x00,                                //
        0x07, 0xEA, 0x00, 0x0C, 0x00, 0x0D, 0x00, 0x16, 0x00,
        0x1E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x7C,  // Monday..Friday
        0x00, 0x00, 0x00, 0x04, 0x01, 0x00,                    // sleep, on
        0xE1, 0xF0, 0xA2, 0xB0, 0x01, 0x02, 0x03, 0x04,        // next start, stop
        0x01, 0x00};                                           // configured
    QueueSchedule schedule;
    schedule.startEnabled = true;
    schedule.startDate = kSundayMorning;
    schedule.startDays = 0x02;
    schedule.stopEnabled = true;
    schedule.stopAfter = true;
    schedule.stopMinutes = 90;
    schedule.stopDate = {2026, 12, 13, 22, 30, 0, 1};
    schedule.stopDays = 0x7C;
    schedule.stopAction = 4;
    schedule.stopActionEnabled = true;
    schedule.nextStart = 0xE1F0A2B0;
    schedule.nextStop = 0x01020304;
    schedule.configured = true;
    EXPECT_EQ(EncodeSchedule(schedule), golden);
    EXPECT_EQ(DecodeSchedule(golden), schedule);
}

TEST_F(SchedulesTest, LocalSecondsAndWeekdays) {
    EXPECT_EQ(LocalSecondsFromDate({1904, 1, 1, 0, 0, 0, 0}), 0);
    // 2082844800 seconds lie between the start of 1904 and the start of 1970.
    EXPECT_EQ(LocalSecondsFromDate({1970, 1, 1, 0, 0, 1, 0}), 2082844801);
    // Past 2040 the seconds no longer fit 32 bits; they are computed in 64.
    const ScheduleDate late{2041, 3, 1, 12, 0, 0, 6};
    EXPECT_GT(LocalSecondsFromDate(late), 0xFFFFFFFFll);
    EXPECT_EQ(DateFromLocalSeconds(LocalSecondsFromDate(late)), late);
    EXPECT_EQ(DateFromLocalSeconds(LocalSecondsFromDate(kSundayMorning)), kSundayMorning);
    // Local time, daylight saving included: 12:00 UTC on 1 July is 08:00 EDT.
    now_ = sys_days{2026y / July / 1} + hours{12};
    EXPECT_EQ(DateFromLocalSeconds(CurrentLocalSeconds()).hour, 8);
}

// At 09:00 on Sunday the 13th the 08:00 start has passed, so confirming moves it to the 20th.
TEST_F(SchedulesTest, WeekdayStartConfirmedAfterItsHourFiresNextWeek) {
    SetLocalTime(2026, 12, 13, 9, 0, 0);
    QueueSchedule edited;
    edited.startEnabled = true;
    edited.startDate = kSundayMorning;
    edited.startDays = 0x02;
    ConfirmSchedule(edited);
    EXPECT_TRUE(gSchedule.configured);
    EXPECT_EQ(gSchedule.nextStart, LocalSecondsFromDate({2026, 12, 20, 8, 0, 0, 1}));
    EXPECT_EQ(gSchedule.startDate.day, 20);
    EXPECT_EQ(gSettings.schedule, EncodeSchedule(gSchedule));  // stored

    // 31 seconds late: nothing happens and the time is not moved.
    SetLocalTime(2026, 12, 20, 8, 0, 31);
    CheckSchedule();
    EXPECT_FALSE(gQueueRunning);
    EXPECT_EQ(gSchedule.nextStart, LocalSecondsFromDate({2026, 12, 20, 8, 0, 0, 1}));
    // Within 29 seconds: the queue starts and the next Sunday is due.
    SetLocalTime(2026, 12, 20, 8, 0, 29);
    CheckSchedule();
    EXPECT_TRUE(gQueueRunning);
    // The new time is counted from the moment of the check, so its 29 seconds carry over into the
    // following week.
    EXPECT_EQ(gSchedule.nextStart, LocalSecondsFromDate({2026, 12, 27, 8, 0, 29, 1}));
}

// A one-time start is not moved to a later day: the due time stays an hour in the past, and
// neither the check nor a recomputation changes it or starts the queue.
TEST_F(SchedulesTest, OneTimeStartInThePastNeverFires) {
    SetLocalTime(2026, 12, 13, 9, 0, 0);
    QueueSchedule edited;
    edited.startEnabled = true;
    edited.startOnce = true;
    edited.startDate = kSundayMorning;
    edited.startDays = 0x02;
    ConfirmSchedule(edited);
    const std::uint32_t spent = gSchedule.nextStart;
    EXPECT_EQ(spent, LocalSecondsFromDate(kSundayMorning));
    CheckSchedule();
    UpdateScheduleTimes();
    EXPECT_FALSE(gQueueRunning);
    EXPECT_EQ(gSchedule.nextStart, spent);
}

TEST_F(SchedulesTest, StopAfterMinutesFiresOnceAndRunsItsActionEvenWhenStopped) {
    const auto marker = std::filesystem::path(std::getenv("HOME")) / "disconnected";
    std::filesystem::create_directories(ScriptsFolder());
    const auto script = ScriptsFolder() / kDisconnectModemScript;
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before it is made executable and run.
    std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    chmod(script.c_str(), 0700);

    SetLocalTime(2026, 12, 16, 10, 0, 0);
    QueueSchedule edited;
    edited.stopEnabled = true;
    edited.stopAfter = true;
    edited.stopMinutes = 90;
    edited.stopActionEnabled = true;
    edited.stopAction = 1;
    ConfirmSchedule(edited);
    EXPECT_EQ(gSchedule.nextStop, CurrentLocalSeconds() + 5400);

    Advance(seconds{5400 + 3});
    CheckSchedule();
    EXPECT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(marker); }));
    const std::uint32_t after = gSchedule.nextStop;
    // The due time is set 30 seconds back from the old one, not cleared. The check ran 3 seconds
    // late, so it now lies 33 seconds behind the clock, and the next check, at 35 seconds, does
    // nothing.
    EXPECT_EQ(after, CurrentLocalSeconds() - 3 - 30);
    Advance(seconds{2});
    CheckSchedule();
    EXPECT_EQ(gSchedule.nextStop, after);  // no further stop
}

TEST_F(SchedulesTest, AnUnconfiguredWindowShowsTheCurrentDate) {
    SetLocalTime(2026, 12, 16, 10, 15, 0);
    gSchedule.startDate = kSundayMorning;
    const ScheduleDate now{2026, 12, 16, 10, 15, 0, 4};
    EXPECT_EQ(ScheduleForWindow().startDate, now);
    EXPECT_EQ(ScheduleForWindow().stopDate, now);
    gSchedule.configured = true;
    EXPECT_EQ(ScheduleForWindow().startDate, kSundayMorning);
}

TEST_F(SchedulesTest, AfterDownloadActionsStartAndStopTheQueue) {
    RunAfterDownloadAction("", kCompletionStartQueue);
    EXPECT_TRUE(gQueueRunning);
    // An unknown action number leaves the running queue as it is.
    RunAfterDownloadAction("", 99);
    EXPECT_TRUE(gQueueRunning);
    RunAfterDownloadAction("", kCompletionStopQueue);
    EXPECT_FALSE(gQueueRunning);
}

}  // namespace
}  // namespace zl
