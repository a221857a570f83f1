/*
 * Passes notices to the desktop through one shared notifier and logs the first failure only.
 * Registering and posting both report into the same log flag, and neither returns a status to its
 * caller.
 */
#include "core/growl_notices.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "core/version.h"
#include "platform/notify/desktop_notifications.h"

namespace zl {

namespace {

DesktopNotifications& Notifier() {
    // Built on the first call and kept, so that registering and posting use the same object.
    static DesktopNotifications notifier;
    return notifier;
}

// Notices are a courtesy: one log line tells the user why they see none, never more.
void LogFirstFailure(const std::string& reason) {
    // One flag covers both callers: after a failed registration, a later failed post is no longer
    // logged.
    static bool logged = false;
    if (!logged) {
        logged = true;
        AddLogMessage(false, "Desktop notifications are not available: " + reason + "\r");
    }
}

}  // namespace

void RegisterWithGrowl() {
    const std::vector<std::string> names(kGrowlNotificationNames.begin(),
                                         kGrowlNotificationNames.end());
    if (!Notifier().Register(kApplicationName, names)) {
        LogFirstFailure("no notification server answered");
    }
}

void PostGrowlNotice(std::string_view name, std::string_view title, std::string_view description) {
    std::string error;
    if (!Notifier().Post(name, title, description, &error)) {
        LogFirstFailure(error);
    }
}

}  // namespace zl
