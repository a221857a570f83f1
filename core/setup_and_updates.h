#pragma once

#include <memory>

#include "core/seams/application_services.h"

namespace zl {

class DistributedNotificationObserver;

// Follows the browser extension's changes to the shared settings, installs the post-processing
// look-up and notes the system-file repair. The set-up and update windows are not part of it
// yet: their calls do nothing.
class SetupAndUpdatesService : public SetupAndUpdates {
  public:
    SetupAndUpdatesService();
    ~SetupAndUpdatesService() override;

    void ObserveBrowserConfigChanges() override;
    void RepairFoundationMIMEString() override;
    void ShowSetupSheet() override {}
    void ShowUpdateSheetIfNeeded() override {}
    void CheckForUpdate(bool /*automatic*/) override {}

  private:
    std::unique_ptr<DistributedNotificationObserver> browserConfig_;
};

// Re-reads the preferences, so the next read sees what the extension wrote.
void BrowserConfigChanged();

}  // namespace zl
