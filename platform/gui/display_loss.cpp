/*
 * Spots the loss of the X11 display by reading Qt's own messages. WhenDisplayLost stores one
 * handler and puts WatchMessages into Qt's message chain; a message first goes on to the handler
 * installed before, and only the warning about the broken connection, printed on the main thread,
 * then runs the stored handler.
 */
#include "platform/gui/display_loss.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtGlobal>
#include <utility>

namespace zl::gui {

namespace {

// Qt's own words, printed just before its exit().
constexpr const char* kConnectionBroke = "The X11 connection broke";

std::function<void()>& LostHandler() {
    static std::function<void()> handler;
    return handler;
}

QtMessageHandler gPreviousHandler = nullptr;

bool OnMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void WatchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gPreviousHandler) {
        gPreviousHandler(type, context, message);
    }
    if (type != QtWarningMsg || !message.startsWith(QLatin1String(kConnectionBroke)) ||
        !OnMainThread() || !LostHandler()) {
        return;
    }
    // Emptied before the call, so the same warning printed while the handler runs finds nothing to
    // run a second time.
    std::function<void()> handler = std::exchange(LostHandler(), nullptr);
    handler();
}

}  // namespace

void WhenDisplayLost(std::function<void()> handler) {
    LostHandler() = std::move(handler);
    const QtMessageHandler previous = qInstallMessageHandler(WatchMessages);
    // On a second call WatchMessages itself comes back as the previous handler; storing it would
    // make it call itself without end.
    if (previous != WatchMessages) {
        gPreviousHandler = previous;
    }
}

}  // namespace zl::gui
