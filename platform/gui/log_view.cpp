/*
 * Fills a text view with a log and appends what is added later. The caller keeps the byte count
 * that ShowWholeLog or ShowLogTail returns and passes it to the next ShowLogTail; it counts bytes
 * of the log, not characters in the view.
 */
#include "platform/gui/log_view.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "platform/gui/command_status.h"
#include "platform/gui/controls.h"
#include "platform/gui/localized_strings.h"

namespace zl::gui {
namespace {

void ScrollToEnd(QPlainTextEdit& view) {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
}

}  // namespace

std::size_t ShowWholeLog(QPlainTextEdit& view, std::string_view log) {
    if (log.empty()) {
        view.setPlainText(QString::fromStdString(LocalizedString(kNoTransferInformation)));
        return 0;
    }
    view.setPlainText(WithLineBreaks(log));
    ScrollToEnd(view);
    return log.size();
}

std::size_t ShowLogTail(QPlainTextEdit& view, std::string_view log, std::size_t shown) {
    // Nothing new: the view isn't touched, so a user who scrolled back stays there.
    if (log.size() == shown) {
        return shown;
    }
    if (shown == 0 || shown > log.size()) {
        view.setPlainText(WithLineBreaks(log));  // also takes the placeholder away
    } else {
        std::string_view added = log.substr(shown);
        // A CR LF cut between two appends is still one line end.
        if (log[shown - 1] == '\r' && added.front() == '\n') {
            // The CR already made the line break when it was shown, so the LF would add an empty
            // line.
            added.remove_prefix(1);
        }
        // A cursor of its own does the insertion, so text the user selected earlier in the log
        // stays selected for Copy.
        QTextCursor end(view.document());
        end.movePosition(QTextCursor::End);
        end.insertText(WithLineBreaks(added));
    }
    ScrollToEnd(view);
    return log.size();
}

OSStatus LogViewCommandStatus(FourCharCode command) {
    CommandStatus& status = CommandStatus::Instance();
    if (command == FourCC("copy") || command == FourCC("clos")) {
        status.SetEnabled(command, true);
        return noErr;
    }
    if (command == FourCC("clea") || command == FourCC("cut ") || command == FourCC("past")) {
        status.SetEnabled(command, false);
        return noErr;
    }
    return eventNotHandledErr;
}

OSStatus ProcessLogViewCommand(QPlainTextEdit& view, FourCharCode command) {
    if (command != FourCC("copy")) {
        return eventNotHandledErr;
    }
    view.copy();
    return noErr;
}

}  // namespace zl::gui
