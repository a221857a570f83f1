/*
 * Moves a queue schedule between its record and the controls of one window. OpenSchedulesWindow
 * decodes the record and FillWindow spreads it over the controls; on OK, SchedulesController has
 * ReadWindow collect a new schedule from them and passes it to ConfirmSchedule. The Show and Read
 * helpers come in pairs that must agree on control numbers, day bits and radio values. A static
 * QPointer remembers the open window, which keeps it to one at a time.
 */
#include "mainwindow/schedules_window.h"

#include <QDateEdit>
#include <QPointer>
#include <QTimeEdit>
#include <QWidget>
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "core/string_url_helpers.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "queue/schedules.h"

namespace zl {
namespace {

constexpr std::int32_t kStartBox = 1;
constexpr std::int32_t kStopBox = 2;
constexpr std::int32_t kStartOnceGroup = 3;
constexpr std::int32_t kStopAfterGroup = 4;
constexpr std::int32_t kStopOnceGroup = 5;
constexpr std::int32_t kStartTime = 6;
constexpr std::int32_t kStartDate = 7;
constexpr std::int32_t kStopMinutes = 16;
constexpr std::int32_t kStopDate = 17;
constexpr std::int32_t kStopTime = 18;
constexpr std::int32_t kStopActionBox = 26;
constexpr std::int32_t kStopActionPopup = 27;
constexpr std::int32_t kStopActionCount = 5;
// The minutes are read from this many characters at most.
constexpr qsizetype kMinutesTextLimit = 15;

// Radio groups: the first button stands for the flag being set.
constexpr std::int32_t kFlagSet = 1;
constexpr std::int32_t kFlagClear = 2;

// The weekday boxes, Monday ... Saturday, Sunday, and the mask bit of each.
constexpr std::array<std::int32_t, 7> kStartDayBoxes = {8, 9, 10, 11, 12, 13, 14};
constexpr std::array<std::int32_t, 7> kStopDayBoxes = {19, 20, 21, 22, 23, 24, 25};
// Index i links this table to both box tables. The bits are the record's weekday numbers, Sunday 1
// to Saturday 7, so bit 0 stays unused.
constexpr std::array<int, 7> kDayBits = {2, 3, 4, 5, 6, 7, 1};

// Kept inside a function so that the pointer is created on first use. It also turns null by itself
// if the widget is deleted without the close handler having run.
QPointer<QWidget>& OpenWindow() {
    static QPointer<QWidget> window;
    return window;
}

// One ScheduleDate is spread over two controls, so their numbers travel as a pair and the start
// and stop dates can share ShowDate and ReadDate.
struct DateControls {
    std::int32_t date;
    std::int32_t time;
};
constexpr DateControls kStartDateControls{kStartDate, kStartTime};
constexpr DateControls kStopDateControls{kStopDate, kStopTime};

void ShowDate(const gui::Window& window, DateControls controls, const ScheduleDate& date) {
    // A missing control, or one of another class, gives null here and its half of the date is
    // skipped. Qt also ignores an invalid date or time, which leaves the editor at its earlier
    // value.
    if (auto* edit = qobject_cast<QDateEdit*>(window.GetControl(controls.date))) {
        edit->setDate(QDate(date.year, date.month, date.day));
    }
    if (auto* edit = qobject_cast<QTimeEdit*>(window.GetControl(controls.time))) {
        edit->setTime(QTime(date.hour, date.minute));
    }
}

// The shown date at the shown hour and minute, second 0.
ScheduleDate ReadDate(const gui::Window& window, DateControls controls) {
    // Fields whose control is missing keep the defaults of ScheduleDate. The weekday is derived
    // from the date rather than read from a control: Monday is 1 in Qt and gives 1 % 7 + 1 = 2,
    // Sunday is 7 and gives 0 + 1 = 1.
    ScheduleDate read;
    if (auto* edit = qobject_cast<QDateEdit*>(window.GetControl(controls.date))) {
        const QDate date = edit->date();
        read.year = static_cast<std::int16_t>(date.year());
        read.month = static_cast<std::int16_t>(date.month());
        read.day = static_cast<std::int16_t>(date.day());
        // Qt counts Monday 1 ... Sunday 7; the record Sunday 1 ... Saturday 7.
        read.dayOfWeek = static_cast<std::int16_t>(date.dayOfWeek() % 7 + 1);
    }
    if (auto* edit = qobject_cast<QTimeEdit*>(window.GetControl(controls.time))) {
        read.hour = static_cast<std::int16_t>(edit->time().hour());
        read.minute = static_cast<std::int16_t>(edit->time().minute());
    }
    return read;
}

void ShowDays(const gui::Window& window, const std::array<std::int32_t, 7>& boxes,
              std::uint32_t days) {
    // A mask of 6 has bits 1 and 2 set, which ticks Sunday (the last box) and Monday (the first).
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        gui::SetControlValue(window.GetControl(boxes[i]), (days >> kDayBits[i]) & 1u);
    }
}

std::uint32_t ReadDays(const gui::Window& window, const std::array<std::int32_t, 7>& boxes) {
    // Builds the mask from nothing, so bits that have no box, such as bit 0, are not carried over
    // from the record.
    std::uint32_t days = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (gui::GetControlValue(window.GetControl(boxes[i])) != 0) {
            days |= 1u << kDayBits[i];
        }
    }
    return days;
}

void ShowFlag(const gui::Window& window, std::int32_t control, bool flag) {
    gui::SetControlValue(window.GetControl(control), flag ? 1 : 0);
}

bool ReadFlag(const gui::Window& window, std::int32_t control) {
    return gui::GetControlValue(window.GetControl(control)) != 0;
}

void ShowRadio(const gui::Window& window, std::int32_t group, bool flag) {
    gui::SetControlValue(window.GetControl(group), flag ? kFlagSet : kFlagClear);
}

bool ReadRadio(const gui::Window& window, std::int32_t group) {
    // Anything but the first button counts as clear, including a group with no button chosen.
    return gui::GetControlValue(window.GetControl(group)) == kFlagSet;
}

// The decimal number at the start of the field's first characters; 0 when there is none.
std::int32_t ReadMinutes(const gui::Window& window) {
    // Cut as a QString so that the limit counts characters, not UTF-8 bytes. Fifteen digits fit in
    // 64 bits but not in 32, hence the clamp below: 999999999999999 becomes 2147483647. The clamp
    // does not exclude negative numbers.
    const std::string text =
        QString::fromStdString(gui::GetControlText(window.GetControl(kStopMinutes)))
            .left(kMinutesTextLimit)
            .toStdString();
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(ParseSInt64(text), std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

// Writes every field that ReadWindow reads back. An action outside 1 to 5 is changed on the way, 0
// to 1 and 9 to 5, so pressing OK without an edit confirms the changed value.
void FillWindow(gui::Window& window, const QueueSchedule& schedule) {
    ShowFlag(window, kStartBox, schedule.startEnabled);
    ShowDate(window, kStartDateControls, schedule.startDate);
    ShowRadio(window, kStartOnceGroup, schedule.startOnce);
    ShowDays(window, kStartDayBoxes, schedule.startDays);
    ShowFlag(window, kStopBox, schedule.stopEnabled);
    ShowRadio(window, kStopAfterGroup, schedule.stopAfter);
    gui::SetControlText(window.GetControl(kStopMinutes), std::to_string(schedule.stopMinutes));
    ShowRadio(window, kStopOnceGroup, schedule.stopOnce);
    ShowDate(window, kStopDateControls, schedule.stopDate);
    ShowDays(window, kStopDayBoxes, schedule.stopDays);
    ShowFlag(window, kStopActionBox, schedule.stopActionEnabled);
    // A pop-up shows one of its items, as the toolbox pins its value.
    gui::SetControlValue(window.GetControl(kStopActionPopup),
                         std::clamp(schedule.stopAction, 1, kStopActionCount));
    // Puts the date editors on top of their siblings in the stacking order, so that an overlapping
    // control does not cover them.
    for (std::int32_t date : {kStartDate, kStopDate}) {
        if (QWidget* control = window.GetControl(date)) {
            control->raise();
        }
    }
}

QueueSchedule ReadWindow(const gui::Window& window) {
    // Starts from defaults, not from the record the window was opened with. A field added to
    // QueueSchedule therefore needs a line both here and in FillWindow, or OK would reset it to
    // its default.
    QueueSchedule read;
    read.startEnabled = ReadFlag(window, kStartBox);
    read.startDate = ReadDate(window, kStartDateControls);
    read.startOnce = ReadRadio(window, kStartOnceGroup);
    read.startDays = ReadDays(window, kStartDayBoxes);
    read.stopEnabled = ReadFlag(window, kStopBox);
    read.stopAfter = ReadRadio(window, kStopAfterGroup);
    read.stopMinutes = ReadMinutes(window);
    read.stopOnce = ReadRadio(window, kStopOnceGroup);
    read.stopDate = ReadDate(window, kStopDateControls);
    read.stopDays = ReadDays(window, kStopDayBoxes);
    read.stopActionEnabled = ReadFlag(window, kStopActionBox);
    read.stopAction = gui::GetControlValue(window.GetControl(kStopActionPopup));
    return read;
}

class SchedulesController : public gui::WindowController {
  public:
    explicit SchedulesController(gui::Window& window) : WindowController(window) {
        HandleCommands([this](FourCharCode command) { return Command(command); });
        // After this the next OpenSchedulesWindow builds a new window instead of selecting the one
        // that is closing.
        HandleClosed([] { OpenWindow() = nullptr; });
    }

  private:
    OSStatus Command(FourCharCode command) {
        if (command == gui::kHICommandOK) {
            // The controls are read before Release below, while the window still has them. Cancel
            // skips this step and shares the release; other commands are handed back as not
            // handled.
            ConfirmSchedule(ReadWindow(GetWindow()));
        } else if (command != gui::kHICommandCancel) {
            return eventNotHandledErr;
        }
        GetWindow().Release();
        return noErr;
    }
};

}  // namespace

gui::Window* SchedulesWindowIfOpen() {
    QWidget* widget = OpenWindow();
    return widget ? gui::Window::Of(widget) : nullptr;
}

gui::Window* OpenSchedulesWindow(const ScheduleRecord& record) {
    // The record is not applied to a window already open, so edits in progress are kept.
    if (gui::Window* open = SchedulesWindowIfOpen()) {
        open->Select();
        return open;
    }
    gui::Window* window = nullptr;
    {
        // The block ends the nib's life as soon as the window exists; nothing after it needs the
        // nib.
        auto nib = gui::Nib::Open("Additional");
        if (!nib || nib->CreateWindow("Schedules", window) != noErr) {
            return nullptr;
        }
    }
    OpenWindow() = window->Widget();
    FillWindow(*window, DecodeSchedule(record));
    window->InstallStandardHandler();
    gui::MakeController<SchedulesController>(*window);
    window->Centre();
    // Comes last, when the controls are filled and the commands have a handler.
    window->Select();
    return window;
}

}  // namespace zl
