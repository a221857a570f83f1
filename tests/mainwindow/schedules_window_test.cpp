// The Schedules window opened through the queue window: its controls as the record says (the
// current date while the record is not configured), what OK stores, that Cancel and the close
// box store nothing, one window at a time, and a screenshot.
#include "mainwindow/schedules_window.h"

#include <gtest/gtest.h>
#include <QDateEdit>
#include <QDateTime>
#include <QTimeEdit>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/gui/commands.h"
#include "platform/gui/window.h"
#include "queue/schedules.h"
#include "tests/mainwindow/queue_window_fixture.h"

namespace zl {
namespace {

using namespace std::chrono;

// Sunday 13 December 2026.
constexpr ScheduleDate kSundayMorning{2026, 12, 13, 8, 0, 0, 1};
// The last field numbers the weekday from Sunday as 1, so Friday is 6.
constexpr ScheduleDate kFridayEvening{2026, 12, 18, 22, 30, 0, 6};

// Holds "now" at one fixed local minute for the tests here, so that dates shown in place of an
// unconfigured record, and due times counted from now, can be compared exactly.
class SchedulesWindowTest : public QueueWindowTest {
  protected:
    // The clock lambda gives UTC, 15:15. The zone is five hours behind in December, since its
    // daylight time runs from the second Sunday of March to the first Sunday of November, which
    // makes 10:15 local.
    void SetUp() override {
        QueueWindowTest::SetUp();
        // A zone that needs no zone files.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // setenv changes just the environment; tzset makes the C library read the new zone before
        // the first local time is worked out.
        tzset();
        // Wednesday 16 December 2026, 10:15:00 local time.
        SetScheduleClock([] { return sys_days{2026y / December / 16} + hours{15} + minutes{15}; });
        gSchedule = QueueSchedule();
        Build();
    }
    // Releases a window that a test left open, as AnOpenWindowComesForwardAsItIs does. This comes
    // before the clock and zone are undone, so events still pending from the window run under the
    // fixed time.
    void TearDown() override {
        if (gui::Window* window = SchedulesWindowIfOpen()) {
            window->Release();
        }
        test::ProcessEvents();
        SetScheduleClock(nullptr);
        unsetenv("TZ");
        tzset();
        QueueWindowTest::TearDown();
    }

    // Opens the window as the schedules command does, from gSchedule.
    gui::Window& Open() {
        ShowSchedulesWindow();
        gui::Window* window = SchedulesWindowIfOpen();
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(window && window->IsVisible());
        return *window;
    }
    // Events are run after the command so that closing is complete when the caller looks at
    // SchedulesWindowIfOpen. After OK or Cancel the tests don't use the window reference again.
    static OSStatus Press(gui::Window& window, FourCharCode command) {
        const OSStatus status = gui::SendCommand(command, window.Target());
        test::ProcessEvents();
        return status;
    }
    // Control ids used below: 1 start on, 7 and 6 its date and time, 3 once (1) or weekdays (2), 8
    // to 14 its days; 2 stop on, 4 after minutes (1) or at a time (2), 16 the minutes, 5 once or
    // weekdays, 17 and 18 its date and time, 19 to 25 its days; 26 action on, 27 the action item.
    static std::int32_t Value(gui::Window& window, std::int32_t id) {
        return gui::GetControlValue(window.GetControl(id));
    }
    static void Set(gui::Window& window, std::int32_t id, std::int32_t value) {
        gui::SetControlValue(window.GetControl(id), value);
    }
    // A date and a time control as "yyyy-MM-dd HH:mm".
    static std::string DateShown(gui::Window& window, std::int32_t date, std::int32_t time) {
        return (qobject_cast<QDateEdit*>(window.GetControl(date))->text() + " " +
                qobject_cast<QTimeEdit*>(window.GetControl(time))->text())
            .toStdString();
    }
    // A row of weekday boxes, Monday first, as "1" ticked and "0" clear.
    static std::string DaysShown(gui::Window& window, std::int32_t first) {
        // The boxes start at Monday but the record's bits start at Sunday: 0x02 Sunday, 0x04
        // Monday, up to 0x40 Friday. So 0x02 | 0x04 reads 1000001 and 0x7C reads 1111100.
        std::string days;
        for (std::int32_t box = first; box < first + 7; ++box) {
            days += Value(window, box) ? '1' : '0';
        }
        return days;
    }
    static void SetDate(gui::Window& window, std::int32_t date, std::int32_t time, QDateTime to) {
        qobject_cast<QDateEdit*>(window.GetControl(date))->setDate(to.date());
        qobject_cast<QTimeEdit*>(window.GetControl(time))->setTime(to.time());
    }
    // What was written to the settings, decoded again; gSchedule is the separate copy in memory,
    // and OK has to update both.
    static QueueSchedule Stored() { return DecodeSchedule(gSettings.schedule); }
};

TEST_F(SchedulesWindowTest, TheControlsShowTheRecord) {
    QueueSchedule weekdays;
    weekdays.configured = true;
    weekdays.startEnabled = true;
    weekdays.startDate = kSundayMorning;
    weekdays.startDays = 0x02 | 0x04;  // Sunday, Monday
    weekdays.stopEnabled = true;
    weekdays.stopDate = kFridayEvening;
    weekdays.stopDays = 0x7C;  // Monday ... Friday
    weekdays.stopMinutes = 45;
    weekdays.stopAction = 4;
    weekdays.stopActionEnabled = true;

    // The other side of each choice, with values outside the usual range. Negative minutes are
    // shown as they are, while the action is pinned to the items.
    QueueSchedule once = weekdays;
    once.startOnce = true;
    once.stopAfter = true;
    once.stopOnce = true;
    once.stopMinutes = -3;
    once.stopAction = 9;  // beyond the items: pinned to the last
    once.stopActionEnabled = false;

    // Just the two dates give way to now; the days, minutes and choices still come from the
    // record. Action 0 lies below the items and is shown as item 1.
    QueueSchedule unconfigured = weekdays;
    unconfigured.configured = false;
    unconfigured.stopAction = 0;

    // Each string has three groups. Start: on, date and time, once or weekdays, days. Stop: on,
    // after or at, minutes, once or weekdays, date and time, days. Action: on, item. Thus "| 0 5"
    // is an action switched off whose 9 was pinned to item 5.
    const struct {
        const char* name;
        QueueSchedule schedule;
        std::string shown;
    } cases[] = {
        {"weekdays", weekdays,
         "1 2026-12-13 08:00 2 1000001 | 1 2 45 2 2026-12-18 22:30 1111100 | 1 4"},
        {"once", once, "1 2026-12-13 08:00 1 1000001 | 1 1 -3 1 2026-12-18 22:30 1111100 | 0 5"},
        {"not configured: now", unconfigured,
         "1 2026-12-16 10:15 2 1000001 | 1 2 45 2 2026-12-16 10:15 1111100 | 1 1"},
    };
    for (const auto& c : cases) {
        // Must be set before Open, since a window that is already open keeps its controls.
        gSchedule = c.schedule;
        gui::Window& window = Open();
        const std::string shown =
            std::to_string(Value(window, 1)) + " " + DateShown(window, 7, 6) + " " +
            std::to_string(Value(window, 3)) + " " + DaysShown(window, 8) + " | " +
            std::to_string(Value(window, 2)) + " " + std::to_string(Value(window, 4)) + " " +
            gui::GetControlText(window.GetControl(16)) + " " + std::to_string(Value(window, 5)) +
            " " + DateShown(window, 17, 18) + " " + DaysShown(window, 19) + " | " +
            std::to_string(Value(window, 26)) + " " + std::to_string(Value(window, 27));
        EXPECT_EQ(shown, c.shown) << c.name;
        // Closes the window so that the next case gets a new one filled from its own record.
        Press(window, gui::kHICommandCancel);
        EXPECT_EQ(SchedulesWindowIfOpen(), nullptr) << c.name;
    }
}

TEST_F(SchedulesWindowTest, OKStoresWhatTheWindowShows) {
    gui::Window& window = Open();
    Set(window, 1, 1);
    // A Sunday three days before the fixed now, so a weekday start has to move on to a later
    // Sunday.
    SetDate(window, 7, 6, QDateTime(QDate(2026, 12, 13), QTime(8, 0)));
    Set(window, 3, 2);   // on weekdays
    Set(window, 14, 1);  // Sunday
    Set(window, 2, 1);
    Set(window, 4, 1);  // after minutes
    gui::SetControlText(window.GetControl(16), "90 minutes");
    // Stored although the stop is due after minutes: the date and days of the choice not in use
    // are kept too.
    SetDate(window, 17, 18, QDateTime(QDate(2026, 12, 18), QTime(22, 30)));
    Set(window, 21, 1);  // Wednesday
    Set(window, 26, 1);
    Set(window, 27, 4);  // sleep
    EXPECT_EQ(Press(window, gui::kHICommandOK), noErr);
    EXPECT_EQ(SchedulesWindowIfOpen(), nullptr);

    QueueSchedule expected;
    expected.configured = true;
    expected.startEnabled = true;
    // The weekday walk moved the start to the next Sunday at 08:00, the seconds of now.
    expected.startDate = {2026, 12, 20, 8, 0, 0, 1};
    expected.startDays = 0x02;
    expected.nextStart = LocalSecondsFromDate(expected.startDate);
    expected.stopEnabled = true;
    expected.stopAfter = true;
    expected.stopMinutes = 90;
    expected.stopDate = kFridayEvening;
    expected.stopDays = 0x10;
    // Due 5400 seconds from now, at 11:45 local. Exact equality holds because the clock stands
    // still.
    expected.nextStop = CurrentLocalSeconds() + 90 * 60;
    expected.stopAction = 4;
    expected.stopActionEnabled = true;
    EXPECT_EQ(Stored(), expected);
    EXPECT_EQ(gSchedule, expected);
}

TEST_F(SchedulesWindowTest, OKTakesTheLeadingNumberOfTheMinutes) {
    // Leading spaces and a minus sign are accepted, reading ends at the first character that is no
    // digit, text without a leading number gives 0, and a number too large is pinned to the
    // highest 32-bit value.
    const struct {
        const char* text;
        std::int32_t minutes;
    } cases[] = {
        {"", 0}, {"abc", 0}, {" -5", -5}, {"12x", 12}, {"1234567890123456789", 2147483647},
    };
    for (const auto& c : cases) {
        gui::Window& window = Open();
        gui::SetControlText(window.GetControl(16), c.text);
        Press(window, gui::kHICommandOK);
        EXPECT_EQ(Stored().stopMinutes, c.minutes) << c.text;
    }
}

TEST_F(SchedulesWindowTest, AOneTimeStopIsDueAtItsDateAndSecondsAreDropped) {
    // Without this the window would show now in place of the two dates set below.
    gSchedule.configured = true;
    gSchedule.startDate = kSundayMorning;
    gSchedule.stopDate = {2026, 12, 18, 22, 30, 41, 6};
    gui::Window& window = Open();
    Set(window, 2, 1);
    Set(window, 4, 2);  // at a time
    Set(window, 5, 1);  // once
    Set(window, 3, 1);  // start once
    Press(window, gui::kHICommandOK);
    const QueueSchedule stored = Stored();
    // The 41 seconds given above are gone, as the controls hold hours and minutes.
    EXPECT_EQ(stored.stopDate, kFridayEvening);
    EXPECT_EQ(stored.nextStop, LocalSecondsFromDate(kFridayEvening));
    // A one-time start stays at its date even though that Sunday is already past; it isn't walked
    // forward as a weekday start is.
    EXPECT_EQ(stored.nextStart, LocalSecondsFromDate(kSundayMorning));
    EXPECT_TRUE(stored.startOnce && stored.stopOnce && !stored.stopAfter);
}

TEST_F(SchedulesWindowTest, CancelAndTheCloseBoxStoreNothing) {
    gSchedule.configured = true;
    gSchedule.startDate = kSundayMorning;
    gSchedule.stopDate = kFridayEvening;
    // Both copies are saved, the one in memory and the encoded one in the settings, so a store to
    // either would be noticed.
    const QueueSchedule before = gSchedule;
    const ScheduleRecord storedBefore = gSettings.schedule;
    for (bool closeBox : {false, true}) {
        gui::Window& window = Open();
        Set(window, 1, 1);
        Set(window, 2, 1);
        if (closeBox) {
            // Goes through Qt's close event, not through a command, so the events that Press would
            // run are run here.
            window.Widget()->close();
            test::ProcessEvents();
        } else {
            EXPECT_EQ(Press(window, gui::kHICommandCancel), noErr);
        }
        EXPECT_EQ(SchedulesWindowIfOpen(), nullptr) << closeBox;
        EXPECT_EQ(gSchedule, before) << closeBox;
        EXPECT_EQ(gSettings.schedule, storedBefore) << closeBox;
    }
}

TEST_F(SchedulesWindowTest, AnOpenWindowComesForwardAsItIs) {
    gui::Window& first = Open();
    Set(first, 1, 1);
    // Other commands pass on.
    EXPECT_EQ(gui::SendCommand(FourCC("Othr"), first.Target()), eventNotHandledErr);
    // Changed behind the open window: the box must still read 1 afterwards, which shows that a
    // second Open doesn't reload the record over the user's edits.
    gSchedule.startEnabled = false;
    gui::Window& again = Open();
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(Value(again, 1), 1);
}

TEST_F(SchedulesWindowTest, TheWindowAsItLooksOnScreen) {
    gSchedule.configured = true;
    gSchedule.startEnabled = true;
    gSchedule.startDate = kSundayMorning;
    gSchedule.startDays = 0x7C;
    gSchedule.stopEnabled = true;
    gSchedule.stopAfter = true;
    gSchedule.stopMinutes = 90;
    gSchedule.stopDate = kFridayEvening;
    gSchedule.stopActionEnabled = true;
    gSchedule.stopAction = 4;
    gui::Window& window = Open();
    const QImage image = test::Grab(window.Widget());
    // QImage::save doesn't create folders. The image is saved before the comparison, so it is
    // there to look at when the match fails.
    std::filesystem::create_directories("screenshots");
    image.save("screenshots/schedules.png");
    EXPECT_TRUE(test::MatchesReference(image, std::filesystem::path(ZL_TEST_SOURCE_ROOT) /
                                                  "tests/mainwindow/data/reference/schedules.png"));
}

}  // namespace
}  // namespace zl
