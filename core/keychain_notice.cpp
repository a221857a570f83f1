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
bool gAlerted = false;  // main thread

void ReportUnkeptPassword(OSStatus failure) {
    if (!IsKeychainUnusable(failure)) {
        return;
    }
    NoteKeychainStatus(failure);
    if (!gAlerted) {
        gAlerted = true;
        Service<Alerts>().ShowStandardAlert(
            LocalizedString("The keyring could not keep the password. It is used until Zephlow "
                            "quits, and you will have to enter it again after that."));
    }
}

}  // namespace

void NoteKeychainStatus(OSStatus status) {
    if (!IsKeychainUnusable(status) || gLogged.exchange(true)) {
        return;
    }
    AddLogMessage(true, "The keyring is not available (error " + std::to_string(status) +
                            "): passwords it cannot keep are kept until Zephlow quits, and "
                            "those an older version stored in the preferences file stay there, "
                            "scrambled.\r");
}

PasswordsStoredByUser::PasswordsStoredByUser() : interaction_(ReportUnkeptPassword) {}

PasswordsStoredByUser::~PasswordsStoredByUser() {
    ReportUnkeptPassword(interaction_.Failure());
}

}  // namespace zl
