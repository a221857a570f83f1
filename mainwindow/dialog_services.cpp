/*
 * Forwards each question of the dialogs interface to the free function that shows it. The
 * confirmations return the user's answer, while the other calls discard the window they get, and
 * the answer is handled by that window's controller.
 */
#include "mainwindow/dialog_services.h"

#include "mainwindow/certificate_alerts.h"
#include "mainwindow/confirmation.h"
#include "mainwindow/disconnect_confirmation.h"
#include "mainwindow/sharing_sheet.h"

namespace zl {

QueueDialogs::Confirmation QueueDialogsService::RunConfirmation(std::string_view window) {
    // The zl:: is needed: inside the class the plain name finds the member function, which would
    // call itself.
    return zl::RunConfirmation(window);
}

QueueDialogs::Confirmation QueueDialogsService::RunConfirmationSaying(std::string_view window,
                                                                     std::string_view message) {
    // The false keeps the check box counted, just as in RunConfirmation.
    return zl::RunConfirmation(window, false, message);
}

void QueueDialogsService::ShowUnknownRootCertificateAlert(std::uint32_t uid, std::string_view url) {
    zl::ShowUnknownRootCertificateAlert(uid, url);
}

void QueueDialogsService::ShowCertificateChangedAlert(std::uint32_t uid, std::string_view url) {
    zl::ShowCertificateChangedAlert(uid, url);
}

void QueueDialogsService::ShowDisconnectConfirmation(
    std::uint32_t hostID, const std::optional<std::string>& serviceName) {
    OpenDisconnectConfirmation(hostID, serviceName);
}

void QueueDialogsService::ShowSharingSheet(std::uint32_t folderUID, std::string_view folderName) {
    OpenSharingSheet(folderUID, folderName);
}

}  // namespace zl
