#include "mainwindow/dialog_services.h"

#include "mainwindow/certificate_alerts.h"
#include "mainwindow/confirmation.h"

namespace zl {

QueueDialogs::Confirmation QueueDialogsService::RunConfirmation(std::string_view window) {
    return zl::RunConfirmation(window);
}

void QueueDialogsService::ShowUnknownRootCertificateAlert(std::uint32_t uid, std::string_view url) {
    zl::ShowUnknownRootCertificateAlert(uid, url);
}

void QueueDialogsService::ShowCertificateChangedAlert(std::uint32_t uid, std::string_view url) {
    zl::ShowCertificateChangedAlert(uid, url);
}

void QueueDialogsService::ShowDisconnectConfirmation(
    std::uint32_t /*hostID*/, const std::optional<std::string>& /*serviceName*/) {}

void QueueDialogsService::ShowSharingSheet(std::uint32_t /*folderUID*/,
                                           std::string_view /*folderName*/) {}

}  // namespace zl
