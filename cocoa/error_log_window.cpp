#include "cocoa/error_log_window.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <string>

#include "cocoa/cocoa_window_loading.h"
#include "core/command_ids.h"
#include "core/log.h"
#include "platform/gui/command_status.h"
#include "platform/gui/localized_strings.h"
#include "platform/runtime/main_thread.h"

namespace zl {

namespace {

constexpr std::int32_t kLogTextControl = 1;
constexpr std::int32_t kCloseButton = 2;

QPointer<QWidget> gLogWindow;  // main thread
std::atomic<bool> gLogWindowMade{false};
int gUnseenErrors = 0;  // main thread

// Errors that arrive while the log is hidden are counted in its menu item, so the user learns
// that there is something to read without a window of its own.
void ShowUnseenErrorCount() {
    gui::CommandStatus::Instance().SetTitle(
        kViewLogCommand,
        gUnseenErrors == 0 ? gui::LocalizedString("View Log")
                           : gui::FormatString(gui::LocalizedString(
                                                   gUnseenErrors == 1 ? "View Log (%d new error)"
                                                                      : "View Log (%d new errors)"),
                                               {std::int64_t{gUnseenErrors}}));
}

void CountUnseenError() {
    if (gLogWindow && gLogWindow->isVisible()) {
        return;
    }
    ++gUnseenErrors;
    ShowUnseenErrorCount();
}

QPlainTextEdit* LogText() {
    gui::Window* window = ErrorLogWindowForTesting();
    return window ? qobject_cast<QPlainTextEdit*>(window->GetControl(kLogTextControl)) : nullptr;
}

// Entries end their lines with carriage returns; the text view breaks lines on newlines.
QString DisplayText(std::string text) {
    for (char& c : text) {
        if (c == '\r') {
            c = '\n';
        }
    }
    return QString::fromStdString(text);
}

void AppendEntryText(const std::string& entry) {
    QPlainTextEdit* text = LogText();
    if (!text) {
        return;
    }
    QScrollBar* bar = text->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(DisplayText(entry));
    // A reader who scrolled back keeps his place; otherwise the view follows the log.
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

}  // namespace

gui::Window* ErrorLogWindowForTesting() {
    return gLogWindow ? gui::Window::Of(gLogWindow) : nullptr;
}

void ErrorLogWindowService::CreateErrorLogWindow() {
    if (gLogWindow) {
        return;
    }
    gui::Window* window = LoadCocoaWindow("cerrorlog");
    if (!window) {
        return;
    }
    gLogWindow = window->Widget();
    if (auto* close = qobject_cast<QPushButton*>(window->GetControl(kCloseButton))) {
        QObject::connect(close, &QPushButton::clicked, window->Widget(), &QWidget::hide);
    }
    window->Centre();
    std::string text;
    gLogWindowMade = true;
    for (const LogEntry& entry : CopyLogEntries()) {
        text += FormatLogEntry(entry);
        gUnseenErrors += entry.isError ? 1 : 0;  // start-up's errors are news as well
    }
    AppendEntryText(text);
    ShowUnseenErrorCount();
}

void ErrorLogWindowService::LogEntryAdded(bool isError, std::string_view text) {
    if (!gLogWindowMade) {
        return;  // the window reads the whole log when it is made
    }
    std::string entry =
        FormatLogEntry({std::chrono::system_clock::now(), isError, std::string(text)});
    PostToMainThread([entry = std::move(entry), isError] {
        AppendEntryText(entry);
        if (isError) {
            CountUnseenError();
        }
    });
}

void ErrorLogWindowService::ShowErrorLogWindow() {
    if (gui::Window* window = ErrorLogWindowForTesting()) {
        window->Select();
        gUnseenErrors = 0;
        ShowUnseenErrorCount();
    }
}

}  // namespace zl
