/*
 * Turns keyring failures into log lines and alerts, each said at most once per run because a flag
 * guards it. A PasswordsStoredByUser object gives ReportRefusedChange to its keyring interaction
 * and asks that interaction for its failures again when it is destroyed; both paths end in the
 * same two report functions.
 */
#include "core/keychain_notice.h"

#include <atomic>
#include <string>

#include "core/log.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/strings/localized_strings.h"

namespace zl {

namespace {

std::atomic<bool> gLogged{false};
bool gAlerted = false;         // main thread
bool gRemovalAlerted = false;  // main thread

void ReportUnkeptPassword(OSStatus failure) {
    if (!IsKeychainUnusable(failure)) {
        return;
    }
    // The log line has its own flag, so the alert still opens when another caller has already used
    // up the line.
    NoteKeychainStatus(failure);
    if (!gAlerted) {
        gAlerted = true;
        Service<Alerts>().ShowStandardAlert(
            LocalizedString("The keyring could not keep the password. It is used until Zephlow "
                            "quits, and you will have to enter it again after that."));
    }
}

// A password the user removed that the keyring kept all the same is said once per run, as one
// it could not keep is.
void ReportUnremovedPassword(OSStatus failure) {
    if (!IsKeychainLocked(failure) || gRemovalAlerted) {
        return;
    }
    gRemovalAlerted = true;
    AddLogMessage(true, "The keyring could not remove a password (error " +
                            std::to_string(failure) + "): it is still in the keyring.\r");
    Service<Alerts>().ShowStandardAlert(
        LocalizedString("The keyring could not remove the password: it is still in the keyring. "
                        "Remove it again once the keyring can be unlocked."));
}

void ReportRefusedChange(KeychainChange change, OSStatus failure) {
    if (change == KeychainChange::kRemoval) {
        ReportUnremovedPassword(failure);
    } else {
        ReportUnkeptPassword(failure);
    }
}

}  // namespace

void NoteKeychainStatus(OSStatus status) {
    // The exchange runs only for an unusable status, so a harmless one does not use up the
    // message; of several threads, just one sees false and logs.
    if (!IsKeychainUnusable(status) || gLogged.exchange(true)) {
        return;
    }
    AddLogMessage(true, "The keyring is not available (error " + std::to_string(status) +
                            "): passwords it cannot keep are kept until Zephlow quits, and "
                            "those an older version stored in the preferences file stay there, "
                            "scrambled.\r");
}

PasswordsStoredByUser::PasswordsStoredByUser() : interaction_(ReportRefusedChange) {}

PasswordsStoredByUser::~PasswordsStoredByUser() {
    // A failure the callback has already reported stops at the flags, so asking again here repeats
    // nothing.
    ReportUnkeptPassword(interaction_.Failure());
    ReportUnremovedPassword(interaction_.RemovalFailure());
}

}  // namespace zl
