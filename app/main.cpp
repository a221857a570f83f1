// zephlow3: the Qt application that wires the window services into the core and runs it.
#include <QApplication>
#include <cstdlib>
#include <memory>

#include "core/application.h"
#include "core/log.h"
#include "core/preference_services.h"
#include "core/services.h"
#include "mainwindow/window_services.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/qt_main_loop.h"
#include "queue/queue_model_services.h"

namespace {

bool HasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the blocked quit signals and only
    // the main loop receives them.
    zl::BlockQuitSignals();

    // Downloads and scripting still run on a server without a display.
    const bool headless = !HasDisplay();
    if (headless && !std::getenv("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Zephlow 3");
    QApplication::setQuitOnLastWindowClosed(false);
    zl::SetMainLoopBackend(std::make_unique<zl::QtMainLoopBackend>());
    if (headless) {
        zl::AddLogMessage(false, "No display found: running on the offscreen platform\r");
    }

    zl::Services services = zl::GetServices();
    services.core = std::make_shared<zl::PreferenceCoreServices>();
    services.queue = std::make_shared<zl::QueueModelServices>();
    services.windows = std::make_shared<zl::MainWindowServices>();
    zl::SetServices(services);

    zl::RunApplication(QCoreApplication::applicationFilePath().toStdString());
    zl::gui::DockTile::Instance().Shutdown();
    zl::SetMainLoopBackend(nullptr);
    return EXIT_SUCCESS;
}
