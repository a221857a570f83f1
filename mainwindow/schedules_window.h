#pragma once

// The Schedules window (window "Schedules" of nib "Additional"): edits the queue's one schedule,
// when the queue starts and stops by the clock and what follows a scheduled stop. Modeless and
// one at a time; OK confirms what it shows (ConfirmSchedule), Cancel and the close box change
// nothing. Main thread.

#include "core/preferences.h"

namespace zl {

namespace gui {
class Window;
}

// Opens the window filled from the 64-byte record, or brings the open one to the front as it
// is; null when the nib is missing.
gui::Window* OpenSchedulesWindow(const ScheduleRecord& record);
// The open window, null when there is none.
gui::Window* SchedulesWindowIfOpen();

}  // namespace zl
