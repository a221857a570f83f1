// zephlow3: the Qt application that wires the window services into the core and runs it.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/application_services.h"
#include "core/application.h"
#include "core/launch_events.h"
#include "core/log.h"
#include "core/services.h"
#include "platform/gui/display_loss.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/qt_main_loop.h"
#include "platform/gui/window.h"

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
    zl::IgnoreBrokenPipes();

    // One copy per user's files: a second one hands its URLs (or its launching event) to the
    // first, or ends saying why it cannot.
    zl::SingleCopyLock singleCopy;
    std::unique_ptr<zl::AppleEventServer> appleEvents;
    std::string launchError;
    const auto launch = zl::ParseLaunchArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (zl::PrepareLaunchEvents(launch, singleCopy, appleEvents, launchError)) {
        case zl::LaunchDecision::kHandedOff:
            return EXIT_SUCCESS;
        case zl::LaunchDecision::kFailed:
            std::fprintf(stderr, "zephlow3: %s\n", launchError.c_str());
            return EXIT_FAILURE;
        case zl::LaunchDecision::kRunHere:
            break;
    }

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
    if (!appleEvents->Listening()) {
        std::fprintf(stderr, "zephlow3: scripts and browsers cannot reach this copy: %s\n",
                     launchError.c_str());
        zl::AddLogMessage(true, "Scripts cannot reach this copy: " + launchError + "\r");
    }

    zl::ServiceSet services = zl::MakeApplicationServices();
    if (!services.Complete()) {
        for (const std::string& seam : services.MissingSeams()) {
            std::fprintf(stderr, "zephlow3: nothing answers for %s\n", seam.c_str());
        }
        return EXIT_FAILURE;
    }
    zl::InstallServices(std::move(services));
    zl::InstallApplicationMenus();
    // Qt would end the process from inside its event processing, objects and threads still
    // alive: quit in order here instead, as for SIGTERM, and end without tearing anything down.
    zl::gui::WhenDisplayLost([&appleEvents] {
        zl::AddLogMessage(true, "The display went away: quitting\r");
        zl::SetMainLoopBackend(nullptr);
        zl::QuitWithoutLeavingTheLoop();
        zl::EndNetworkSessions();
        appleEvents.reset();
        std::_Exit(EXIT_FAILURE);
    });

    zl::RunApplication(QCoreApplication::applicationFilePath().toStdString());
    zl::EndNetworkSessions();
    appleEvents.reset();
    // The pieces that hold widgets go while the application object can still free them.
    zl::ReleaseServices();
    zl::gui::Window::FreeWindowsLeftOpen();
    zl::gui::DockTile::Instance().Shutdown();
    zl::SetMainLoopBackend(nullptr);
    return EXIT_SUCCESS;
}
