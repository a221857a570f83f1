#include "app/application_services.h"

#include <chrono>
#include <memory>

#include "app/sharing_network_service.h"
#include "app/upload_queue_service.h"
#include "cocoa/add_files_window.h"
#include "cocoa/connect_dialog.h"
#include "cocoa/download_inspector.h"
#include "cocoa/error_log_window.h"
#include "cocoa/information_windows.h"
#include "cocoa/preferences_window.h"
#include "cocoa/setup_windows.h"
#include "cocoa/upload_windows.h"
#include "cocoa/value_transformers.h"
#include "core/preference_services.h"
#include "core/speed_history.h"
#include "mainwindow/add_url_window.h"
#include "mainwindow/application_window.h"
#include "mainwindow/connection_windows.h"
#include "mainwindow/dialog_services.h"
#include "mainwindow/dock_tile_badges.h"
#include "mainwindow/download_dialogs.h"
#include "mainwindow/floater_window.h"
#include "mainwindow/menu_bar.h"
#include "mainwindow/queue_window.h"
#include "mainwindow/server_activity_window.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/window_services.h"
#include "queue/queue_command_services.h"
#include "queue/queue_model_services.h"
#include "queue/shared_queue_view.h"
#include "sharing/received_files_service.h"
#include "sharing/remote_hosts_service.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_preferences_service.h"
#include "sharing/sharing_rows_service.h"
#include "sharing/sharing_server.h"
#include "sharing/transfer_server.h"

namespace zl {

ServiceSet MakeApplicationServices() {
    ServiceSet services;
    services.Install(std::make_shared<PreferenceCoreServices>());
    services.Install(std::make_shared<SetupWindowsService>());
    services.Install(std::make_shared<QueueModelServices>());
    services.Install(std::make_shared<QueueCommandServices>());
    services.Install(std::make_shared<MainWindowServices>());
    services.Install(std::make_shared<QueueDialogsService>());
    services.Install(std::make_shared<FloaterWindowService>());
    services.Install(std::make_shared<AddURLWindowService>());
    services.Install(std::make_shared<ConnectionWindowService>());
    services.Install(std::make_shared<ServerActivityWindowService>());
    // The source list's rows follow the folders and hosts from the start; the queue window
    // places its widget.
    const auto sidebar = std::make_shared<Sidebar>();
    services.Install(sidebar);
    // The queue window and its main list: the list exists from the start, the window is made
    // at start-up.
    const auto queueWindow = std::make_shared<QueueWindowService>(sidebar);
    services.Install(queueWindow);
    services.Install(queueWindow->MainListPiece());
    // The download dialogs and transfer logs; the window's own commands come from the queue
    // window.
    services.Install(std::make_shared<DownloadWindowCommands>(queueWindow));
    services.Install(std::make_shared<SharingPreferencesService>());
    services.Install(std::make_shared<RemoteHostsService>());
    services.Install(std::make_shared<ReceivedFilesService>());
    services.Install(std::make_shared<SharingRowsService>());
    services.Install(std::make_shared<SharingNetworkService>());
    services.Install(std::make_shared<UploadQueueService>());
    services.Install(std::make_shared<CocoaWindowSetupService>());
    services.Install(std::make_shared<ErrorLogWindowService>());
    services.Install(std::make_shared<DownloadInspectorService>());
    services.Install(std::make_shared<InformationWindowService>());
    services.Install(std::make_shared<PreferencesWindowService>());
    services.Install(std::make_shared<AddFilesWindowService>());
    services.Install(std::make_shared<UploadWindowService>());
    services.Install(std::make_shared<SendingWindowService>());
    // The monitor draws the Dock tile's graph while "displaygraphindock" is on.
    services.Install(
        std::make_shared<SpeedMonitorService>(SpeedMonitorService::Timings{}, ShowDockGraph));
    return services;
}

void InstallApplicationMenus() {
    // The shown container changes the menu bar later.
    InstallMenuBar();
    ShowApplicationWindow();
    InstallTrayMenu();
}

void EndNetworkSessions() {
    StopAnsweringQueueViewAsks();  // the main loop answers no connection from here on
    StopSharingListener();
    EndSharingSessions(std::chrono::seconds(2));
    EndSharingClientSessions(std::chrono::seconds(2));
    StopTransferServer();
    EndTransferConnections(std::chrono::seconds(2));
}

}  // namespace zl
