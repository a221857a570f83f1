/*
 * Stores the preferences and brings the running application into line with them. CommitPreferences
 * runs the whole sequence: it saves, reloads, then adjusts sharing, limits, history and
 * appearance. The sharing helpers compare the wanted state in gSettings with what the network
 * reports, so a service already in the right state on the same port is not restarted.
 */
#include "cocoa/prefs_commit.h"

#include "cocoa/prefs_window_controller.h"
#include "cocoa/setup_windows.h"
#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/seams/application_services.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/toolbox_helpers.h"
#include "platform/desktop/distributed_notifications.h"
#include "platform/prefs/preferences.h"
#include "queue/history.h"

namespace zl {

namespace {

// Transfers need sharing switched on and room in at least one direction: 0 downloads with 2
// uploads is enough, 0 of both is not.
bool TransferServicesWanted() {
    return gSettings.shareFolders && (gSettings.maxDownloads > 0 || gSettings.maxUploads > 0);
}

void PostBrowserConfigurationChanging() {
    // A failure is only logged, so the rest of the commit still runs.
    const OSStatus status = PostDistributedNotification(kBrowserConfigurationChanging);
    if (status != noErr) {
        AddLogMessage(true, "The browser extensions could not be told of the new settings, error " +
                                std::to_string(status) + "\r");
    }
}

}  // namespace

void ApplySharingChanges(std::int16_t previousSharePort) {
    SharingNetwork& network = Service<SharingNetwork>();
    const bool portChanged = gSettings.sharePort != previousSharePort;
    if (gSettings.shareFolders) {
        // A changed port needs a restart even while the listener runs, since it still listens on
        // the old one. With the same port a running listener is left alone.
        if (portChanged || !network.IsSharingListenerRunning()) {
            network.StopSharingListener();
            network.StartSharingListener();
        }
    } else {
        network.StopSharingListener();
        network.StopTransferServices();
    }
    if (!TransferServicesWanted()) {
        network.StopTransferServices();
        network.UnregisterUploadService();
    } else if (portChanged || !network.AreTransferServicesRunning()) {
        network.StopTransferServices();
        network.StartTransferServices();
    }
    const bool uploadsWanted = gSettings.maxUploads > 0 && gSettings.shareFolders;
    if (uploadsWanted && !network.IsUploadServiceRegistered()) {
        network.RegisterUploadService();
    } else if (!uploadsWanted && network.IsUploadServiceRegistered()) {
        network.UnregisterUploadService();
    }
}

void ApplyRendezvousAdvertising() {
    // Only a listening server is announced, so a stopped one is never advertised.
    if (GetDefaultsBool("advertise rendezvous") &&
        Service<SharingNetwork>().IsSharingListenerRunning()) {
        Service<SharingNetwork>().RegisterSharingService();
    } else {
        Service<SharingNetwork>().UnregisterSharingService();
    }
}

void CommitPreferences(PrefsWindowController& controller,
                       const std::function<void()>& closeWindow) {
    UserDefaults& defaults = controller.userDefaults();
    // Read before anything is saved, because gSettings may hold the new port by the time
    // ApplySharingChanges needs the old one for its comparison.
    const auto sharePortBefore = gSettings.sharePort;
    gui::UserDefaultsController& values = controller.defaultsController();
    values.Save();
    // This setting is also written to the scope shared by all users of this computer; a missing
    // value is stored as false.
    Preferences(PreferenceScope::AnyUserCurrentHost)
        .Set("systemplug",
             Value::Boolean(values.ValueForKey("systemplug").AsBoolean().value_or(false)));
    controller.saveData();
    Service<PreferenceStore>().SynchronizePreferences();
    ApplySetupType();
    ApplySharingChanges(sharePortBefore);
    Service<QueueWindow>().UpdateDockTile();
    Service<SharingNetwork>().UpdateTransferServerLimits();
    SendDownloadLimit(gSettings.bandwidth.limit);
    PostBrowserConfigurationChanging();
    if (closeWindow) {
        closeWindow();
    }
    TrimHistory(GetHistoryLimit());
    // ToggleAppearance switches instead of setting a value, so it must run only when the current
    // and the wanted type differ.
    if (GetAppearanceType() != defaults.Integer("appearance type")) {
        ToggleAppearance();
    }
    // Must follow ApplySharingChanges, because it advertises only if the listener is running by
    // then.
    ApplyRendezvousAdvertising();
}

}  // namespace zl
