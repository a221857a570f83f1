#pragma once

// The questions the queue and the hosts ask the user (the QueueDialogs seam): the confirmations,
// a download's certificate questions, the disconnect confirmation and the sharing sheet.

#include "core/seams/windows.h"

namespace zl {

class QueueDialogsService : public QueueDialogs {
  public:
    Confirmation RunConfirmation(std::string_view window) override;
    Confirmation RunConfirmationSaying(std::string_view window, std::string_view message) override;
    void ShowUnknownRootCertificateAlert(std::uint32_t uid, std::string_view url) override;
    void ShowCertificateChangedAlert(std::uint32_t uid, std::string_view url) override;
    void ShowDisconnectConfirmation(std::uint32_t hostID,
                                    const std::optional<std::string>& serviceName) override;
    void ShowSharingSheet(std::uint32_t folderUID, std::string_view folderName) override;
};

}  // namespace zl
