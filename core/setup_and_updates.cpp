/*
 * Constructing the service installs the file-mapping look-up; from then on it forwards calls, and
 * a change notice from the browser side, observed on the main run loop, ends in a preferences
 * synchronise.
 */
#include "core/setup_and_updates.h"

#include "core/file_mappings.h"
#include "core/log.h"
#include "platform/desktop/distributed_notifications.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/run_loop.h"

namespace zl {

SetupAndUpdatesService::SetupAndUpdatesService() {
    InstallFileMappingLookup();
}
SetupAndUpdatesService::~SetupAndUpdatesService() = default;

void SetupAndUpdatesService::ObserveBrowserConfigChanges() {
    browserConfig_ = std::make_unique<DistributedNotificationObserver>(
        RunLoop::Main(), kPluginChangingBrowserConfig, BrowserConfigChanged);
    // A failed start drops the observer and logs the status, so the application goes on without
    // following browser changes.
    if (const OSStatus started = browserConfig_->Start(); started != noErr) {
        browserConfig_.reset();
        AddLogMessage(true, "Changes made in the browser are not followed: no session bus (" +
                                std::to_string(started) + ")");
    }
}

void SetupAndUpdatesService::RepairFoundationMIMEString() {
    zl::RepairFoundationMIMEString();
}

void BrowserConfigChanged() {
    Preferences().Synchronize();
}

}  // namespace zl
