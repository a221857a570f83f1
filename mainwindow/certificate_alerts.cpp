/*
 * Asks the user whether a download may go on with a certificate that needs a decision, and passes
 * the answer to that download. Each alert holds only the download's uid and looks the element up
 * again when a button is pressed, because the alert is modeless and the download may have changed
 * or gone by then. OK posts an answer to the element's task queue, while Cancel, or closing
 * without an answer, signals its cancel source. The two public functions differ in the nib window
 * they name and in how they treat the keep check box.
 */
#include "mainwindow/certificate_alerts.h"

#include <memory>

#include "core/log.h"
#include "platform/gui/commands.h"
#include "platform/gui/modal_dialog.h"
#include "platform/gui/nib.h"
#include "platform/gui/window_controller.h"
#include "platform/net/url.h"
#include "queue/download_element.h"
#include "queue/start_download.h"
#include "queue/thread_controller.h"

namespace zl {
namespace {

constexpr FourCharCode kAlertUIDProperty = FourCC("Quid");
constexpr char kPlaceholder[] = "^0";

// The answer to the task, only while it still waits for one.
void AcceptCertificate(std::uint32_t uid, bool keep) {
    // Every link is checked before the answer is posted: the element must exist, be downloading
    // and have both a controller and a task queue. An answer that comes too late is dropped
    // silently.
    DownloadQueueElement* element = FindElement(uid);
    if (!element || element->status != ElementStatus::kDownloading || !element->threadController ||
        !element->taskQueue) {
        return;
    }
    const auto running = std::static_pointer_cast<RunningDownload>(element->threadController);
    if (running->controller) {
        PostCertificateAnswer(*element->taskQueue, *running->controller, keep);
    }
}

void RefuseCertificate(std::uint32_t uid) {
    // Unlike the acceptance, this does not look at the status; a valid cancel source is enough,
    // and a download that is already gone needs nothing.
    DownloadQueueElement* element = FindElement(uid);
    if (element && element->cancelSource && element->cancelSource->IsValid()) {
        element->cancelSource->Signal();
    }
}

class CertificateAlert : public gui::WindowController {
  public:
    CertificateAlert(gui::Window& window, std::uint32_t uid) : WindowController(window), uid_(uid) {
        HandleCommands([this](FourCharCode command) { return Answer(command); });
        // Closing the alert without an answer stops the download rather than leave it waiting.
        HandleClosed([this] {
            if (!answered_) {
                RefuseCertificate(uid_);
            }
        });
    }

  private:
    OSStatus Answer(FourCharCode command) {
        gui::Window& window = GetWindow();
        if (command == gui::kHICommandOK) {
            // The check box is read here, while the window still exists; its value travels with
            // the answer as the keep flag.
            AcceptCertificate(
                uid_, gui::GetControlValue(window.GetControl(kCertificateKeepCheckBox)) != 0);
        } else if (command == gui::kHICommandCancel) {
            RefuseCertificate(uid_);
        } else {
            return eventNotHandledErr;
        }
        // Set before the release, so that the closed handler does not take an answered alert for
        // an abandoned one and signal the cancel source after an acceptance.
        answered_ = true;
        window.Release();
        return noErr;
    }

    std::uint32_t uid_;
    bool answered_ = false;
};

gui::Window* ShowCertificateAlert(std::string_view windowName, std::uint32_t uid,
                                  std::string_view url) {
    gui::Window* window = nullptr;
    {
        auto nib = gui::Nib::Open("SSL");
        if (!nib || nib->CreateWindow(windowName, window) != noErr || !window) {
            AddLogMessage(true, "The certificate question of download " + std::to_string(uid) +
                                    " could not be shown.\r");
            return nullptr;
        }
    }
    gui::MakeController<CertificateAlert>(*window, uid);
    if (QWidget* text = window->GetControl(kCertificateTextControl)) {
        std::string message = gui::GetControlText(text);
        // Only the first placeholder is replaced. sizeof counts the terminating null, so 3 - 1 = 2
        // characters of the text give way to the host.
        if (const std::size_t at = message.find(kPlaceholder); at != std::string::npos) {
            message.replace(at, sizeof(kPlaceholder) - 1, CertificateAlertHost(url));
        }
        gui::SetControlText(text, message);
    }
    window->SetProperty(gui::kControlSignature, kAlertUIDProperty, uid);
    window->InstallStandardHandler();
    gui::PlaceInAlertPosition(*window, gui::AlertOwner());
    return window;
}

}  // namespace

std::string CertificateAlertHost(std::string_view url) {
    // There are three outcomes: a URL with a host gives the host, one that parses without a host
    // gives its text without the user information, and text that does not parse gives an empty
    // string.
    const auto parsed = Url::Parse(url);
    if (!parsed || parsed->Host().empty()) {
        // Never a user name or password, whatever the text holds.
        const auto withoutUser = parsed ? parsed->WithoutUserInfo() : std::nullopt;
        return withoutUser ? withoutUser->Text() : std::string();
    }
    return std::string(parsed->Host());
}

gui::Window* ShowUnknownRootCertificateAlert(std::uint32_t uid, std::string_view url) {
    gui::Window* window = ShowCertificateAlert("SSLUnknownRoot", uid, url);
    if (window) {
        window->ShowWithoutActivating();
    }
    return window;
}

gui::Window* ShowCertificateChangedAlert(std::uint32_t uid, std::string_view url) {
    gui::Window* window = ShowCertificateAlert("SSLChanged", uid, url);
    if (window) {
        // The new certificate is always kept: it replaces the one accepted before.
        QWidget* keep = window->GetControl(kCertificateKeepCheckBox);
        // The hidden box still holds its value, and Answer reads it like a visible one, so OK
        // sends keep = true.
        gui::SetControlValue(keep, 1);
        gui::SetControlVisible(keep, false);
        window->ShowWithoutActivating();
    }
    return window;
}

}  // namespace zl
