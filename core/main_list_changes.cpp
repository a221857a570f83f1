/*
 * Wraps a `MainListChange` in a local notification and unwraps it again for listeners.
 */
#include "core/main_list_changes.h"

#include "platform/runtime/notification_center.h"

namespace zl {

void PostMainListChange(MainListChange change) {
    LocalNotificationCenter::Default().Post(kMainListChangedNotification, nullptr,
                                            std::move(change));
}

// The result points into `note.info`, so it must not be kept beyond the note.
const MainListChange* MainListChangeOf(const LocalNotification& note) {
    return note.name == kMainListChangedNotification ? std::any_cast<MainListChange>(&note.info)
                                                     : nullptr;
}

}  // namespace zl
