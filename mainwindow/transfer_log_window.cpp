/*
 * Shows one download's log in a window and turns that log into a mail link. ShowTransferLogWindow
 * builds the window, attaches a controller, fills the text once and then records the window's
 * event target in the queue element. From then on the controller keeps only the download's UID and
 * looks the element up again for each refresh or mail command, so a download that has gone is
 * ignored. The element's cleanSize and logDirty carry the progress from one refresh to the next.
 */
#include "mainwindow/transfer_log_window.h"

#include <QPlainTextEdit>

#include "core/command_ids.h"
#include "core/log.h"
#include "events/application_events.h"
#include "platform/desktop/desktop_actions.h"
#include "platform/gui/commands.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/log_view.h"
#include "platform/gui/nib.h"
#include "platform/gui/window_controller.h"
#include "platform/prefs/user_defaults.h"
#include "queue/download_element.h"

namespace zl {
namespace {

constexpr FourCharCode kLogUIDProperty = FourCC("Quid");

// Takes an unsigned char so that UTF-8 bytes of 0x80 and above fall outside each range and get
// encoded.
bool IsUnreservedInMailto(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Works on bytes, not characters: "é" is the two bytes C3 A9 and becomes %C3%A9. The loop variable
// must stay unsigned, since a negative char would shift to a negative index into kHex.
std::string PercentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (IsUnreservedInMailto(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return encoded;
}

// A missing, non-text or empty setting falls back to the default. It is read again for each mail,
// so a changed setting counts from the next one.
std::string SupportAddress() {
    const Value stored = UserDefaults::Standard().Object("support address");
    const std::string* address = stored.AsString();
    return address && !address->empty() ? *address : std::string(kDefaultSupportAddress);
}

class TransferLogWindow : public gui::WindowController {
  public:
    // The window must hold a QPlainTextEdit as kTransferLogText. The other methods dereference
    // text_ without a test, so ShowTransferLogWindow checks this before it makes the controller.
    TransferLogWindow(gui::Window& window, std::uint32_t uid)
        : WindowController(window),
          uid_(uid),
          text_(qobject_cast<QPlainTextEdit*>(window.GetControl(kTransferLogText))) {
        HandleCommands([this](FourCharCode command) { return Command(command); });
        HandleCommandStatus(gui::LogViewCommandStatus);
        HandleEvents(
            {{kEventClassZeph, kEventZephRefreshTransferLog}}, [this](HandlerCall&, Event& event) {
                // A refresh event without the parameter counts as "lines were added", not as "log
                // emptied".
                Refresh(event.FindParameterValue<bool>(kEventParamLogEmptied).value_or(false));
                return noErr;
            });
    }

    // First display, from the start of the log. When nothing could be shown, as with a download
    // that has no log yet, cleanSize and logDirty keep their values.
    void Fill(DownloadQueueElement& element) {
        if (const std::size_t shown = gui::ShowWholeLog(
                *text_, element.log ? std::string_view(*element.log) : std::string_view());
            shown > 0) {
            element.cleanSize = static_cast<std::int32_t>(shown);
            element.logDirty = false;
        }
    }

  private:
    void Refresh(bool emptied) {
        DownloadQueueElement* element = FindElement(uid_);
        if (!element) {
            return;
        }
        // An emptied log is handled before the logDirty test, so the text is cleared whatever that
        // flag says.
        if (emptied) {
            text_->clear();
            return;
        }
        if (!element->logDirty || !element->log) {
            return;
        }
        // cleanSize is where the unshown part starts: at 100, ShowLogTail is asked to go on from
        // 100, and the size it returns is the start for the next refresh.
        element->cleanSize = static_cast<std::int32_t>(
            gui::ShowLogTail(*text_, *element->log, static_cast<std::size_t>(element->cleanSize)));
        // Cleared even when nothing was new, so the next line still reaches the window.
        element->logDirty = false;
    }

    // Mail is the one command handled here; the rest go to the shared log view code. It reports
    // noErr even without a log or a mail client, because a failure is told through the application
    // log instead.
    OSStatus Command(FourCharCode command) {
        if (command != kEmailCommand) {
            return gui::ProcessLogViewCommand(*text_, command);
        }
        const DownloadQueueElement* element = FindElement(uid_);
        if (element && element->log) {
            if (const OSStatus status =
                    OpenWithDefaultApplication(TransferLogMailURL(SupportAddress(), *element->log));
                status != noErr) {
                AddLogMessage(true, "The mail client could not be opened. Error " +
                                        std::to_string(status) + ".\r");
            }
        }
        return noErr;
    }

    std::uint32_t uid_;
    QPlainTextEdit* text_;
};

}  // namespace

// Line ends are widened before encoding, so "a\rb" becomes a%0D%0Ab in the body. The address goes
// in unencoded, because PercentEncoded would turn its "@" into %40.
std::string TransferLogMailURL(std::string_view address, std::string_view log) {
    std::string body;
    for (const char c : log) {
        body += c == '\r' ? std::string("\r\n") : std::string(1, c);
    }
    return "mailto:" + std::string(address) +
           "?subject=Transfer%20Log&body=" + PercentEncoded(body);
}

gui::Window* ShowTransferLogWindow(std::uint32_t uid) {
    DownloadQueueElement* element = FindElement(uid);
    if (!element) {
        return nullptr;
    }
    gui::Window* window = nullptr;
    gui::Nib* nib = gui::GetNibReference("TransferLog");
    if (!nib || nib->CreateWindow("window", window) != noErr || !window ||
        !qobject_cast<QPlainTextEdit*>(window->GetControl(kTransferLogText))) {
        AddLogMessage(true, "The transfer log window could not be made.\r");
        return nullptr;
    }
    window->SetProperty(gui::kControlSignature, kLogUIDProperty, uid);
    gui::MakeController<TransferLogWindow>(*window, uid).Fill(*element);
    // The title from the nib is itself a format, and the download's name is its argument.
    window->SetTitle(gui::FormatString(window->Title(), {element->name}));
    window->InstallStandardHandler();
    window->Centre();
    window->Select();
    element->logWindow = window->Target();
    return window;
}

}  // namespace zl
