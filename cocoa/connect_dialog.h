#pragma once

// The connect-to-computer dialog (nib "cconnect"): OK starts a sharing session with the computer
// the user names, by a typed host (the host-entry form, "window") or as a Bonjour computer whose
// service was just resolved (the log-in form, "alternateWindow"); a sheet saves the computer as
// a favourite. Several dialogs may be open; each lives as long as its window.

#include <optional>
#include <string>

#include "core/seams/cocoa_windows.h"

class QWidget;

namespace zl {

struct ConnectDialogRequest {
    // The Bonjour computer's sharing service as "address:port", with its service name: both
    // given, the log-in form opens.
    std::optional<std::string> resolvedAddress;
    std::optional<std::string> serviceName;
    // The host text the host-entry form opens with.
    std::optional<std::string> preFill;
};

// The dialog's shown window; null when its nib is missing.
QWidget* ShowConnectDialog(const ConnectDialogRequest& request);

// The send-file host picker and the connect dialog, as the application's commands, the queue
// window and Bonjour discovery open them.
class SendingWindowService : public CocoaCommandWindows {
  public:
    void ShowConnectDialog() override;
    void ShowConnectDialogForHost(const std::string& host) override;
    bool ShowRendezvousConnectDialog(const std::string& address,
                                     const std::string& serviceName) override;
    void ChooseFileAndSend() override;
    void ShowSendFileWindow(const std::vector<std::filesystem::path>& files) override;
};

}  // namespace zl
