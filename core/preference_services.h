#pragma once

#include "core/seams/application_services.h"

namespace zl {

// The preference store, the factory defaults, the Cocoa bridge, the proxy watcher and the saved
// passwords as start-up and quit reach them; `app/` installs it.
class PreferenceCoreServices : public PreferenceStore,
                               public SavedPasswordStore,
                               public ProxyWatching,
                               public CocoaRuntime {
  public:
    void CocoaStartup() override;
    // Qt's threads need no start-up call.
    void StartCocoaMultithreading() override {}
    int CountPlayingSounds() const override;
    void QuitWhenSoundsFinish() override;
    void StartProxyWatcher() override;
    void StopProxyWatcher() override;
    void ProxyRefreshTimer() override;
    void StoreLastLocation(const std::string& path) override;
    void LoadPreferences(bool reloading) override;
    void SavePreferences() override;
    StartupSettings ReadStartupSettings() const override;
    void LoadSavedPasswords() override;
    void StoreSavedPassword(const std::string& host, const std::string& user,
                            const std::string& password, const std::string& scheme) override;
    void SaveStatistics() override;
    void SaveLastFolder(std::uint32_t container) override;
    void SaveBandwidthSettings() override;
    void SaveFloaterSettings() override;
    void SynchronizePreferences() override;
};

}  // namespace zl
