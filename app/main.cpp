// zephlow3: the Qt application that wires the window services into the core and runs it.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/sharing_network_service.h"
#include "app/upload_queue_service.h"
#include "cocoa/add_files_window.h"
#include "cocoa/download_inspector.h"
#include "cocoa/error_log_window.h"
#include "cocoa/information_windows.h"
#include "cocoa/preferences_window.h"
#include "cocoa/value_transformers.h"
#include "core/application.h"
#include "core/launch_events.h"
#include "core/log.h"
#include "core/preference_services.h"
#include "core/seams/not_built.h"
#include "core/services.h"
#include "core/setup_and_updates.h"
#include "core/speed_history.h"
#include "mainwindow/application_window.h"
#include "mainwindow/dialog_services.h"
#include "mainwindow/download_dialogs.h"
#include "mainwindow/menu_bar.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/window_services.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/qt_main_loop.h"
#include "queue/queue_command_services.h"
#include "queue/queue_model_services.h"
#include "sharing/received_files_service.h"
#include "sharing/sharing_rows_service.h"
#include "sharing/remote_hosts_service.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_preferences_service.h"
#include "sharing/sharing_server.h"
#include "sharing/transfer_server.h"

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

    // What is not built yet keeps its not-built piece.
    zl::ServiceSet services = zl::NotBuiltServices();
    services.Install(std::make_shared<zl::PreferenceCoreServices>());
    services.Install(std::make_shared<zl::SetupAndUpdatesService>());
    services.Install(std::make_shared<zl::QueueModelServices>());
    services.Install(std::make_shared<zl::QueueCommandServices>());
    services.Install(std::make_shared<zl::MainWindowServices>());
    services.Install(std::make_shared<zl::QueueDialogsService>());
    // The download dialogs and transfer logs; the other windows the commands open come from
    // the piece it wraps.
    services.Install(
        std::make_shared<zl::DownloadWindowCommands>(std::make_shared<zl::NotBuiltWindows>()));
    // The source list's rows follow the folders and hosts from the start; the queue window
    // places its widget.
    const auto sidebar = std::make_shared<zl::Sidebar>();
    services.Install(sidebar);
    services.Install(std::make_shared<zl::SharingPreferencesService>());
    services.Install(std::make_shared<zl::RemoteHostsService>());
    services.Install(std::make_shared<zl::ReceivedFilesService>());
    services.Install(std::make_shared<zl::SharingRowsService>());
    services.Install(std::make_shared<zl::SharingNetworkService>());
    services.Install(std::make_shared<zl::UploadQueueService>());
    services.Install(std::make_shared<zl::CocoaWindowSetupService>());
    services.Install(std::make_shared<zl::ErrorLogWindowService>());
    services.Install(std::make_shared<zl::DownloadInspectorService>());
    services.Install(std::make_shared<zl::InformationWindowService>());
    services.Install(std::make_shared<zl::PreferencesWindowService>());
    services.Install(std::make_shared<zl::AddFilesWindowService>());
    services.Install(std::make_shared<zl::SpeedMonitorService>());
    zl::InstallServices(std::move(services));

    // The menu bar and the tray menu are there from the start; the shown container changes the
    // menu bar later.
    zl::InstallMenuBar();
    zl::ShowApplicationWindow();
    zl::InstallTrayMenu();

    zl::RunApplication(QCoreApplication::applicationFilePath().toStdString());
    // Sessions read the tables that the process is about to tear down.
    zl::StopSharingListener();
    zl::EndSharingSessions(std::chrono::seconds(2));
    zl::EndSharingClientSessions(std::chrono::seconds(2));
    zl::StopTransferServer();
    zl::EndTransferConnections(std::chrono::seconds(2));
    appleEvents.reset();
    zl::gui::DockTile::Instance().Shutdown();
    zl::SetMainLoopBackend(nullptr);
    return EXIT_SUCCESS;
}
