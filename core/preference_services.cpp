/*
 * Forwards the start-up and quit calls of four interfaces to the free functions of the same name,
 * and itself reads or writes the few preferences those two moments need. Much of what it hands out
 * comes from `gSettings`, so `LoadPreferences` has to run before `ReadStartupSettings` or any of
 * the partial saves.
 */
#include "core/preference_services.h"

#include "core/cocoa_bridge.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/proxy_watcher.h"
#include "core/saved_passwords.h"
#include "core/startup_decisions.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/user_defaults.h"

namespace zl {

// The `zl::` prefix matters here and in the forwards below: inside the class the bare name finds
// the member itself, which would call itself without end.
void PreferenceCoreServices::CocoaStartup() {
    zl::CocoaStartup();
}

int PreferenceCoreServices::CountPlayingSounds() const {
    return zl::CountPlayingSounds();
}

void PreferenceCoreServices::QuitWhenSoundsFinish() {
    zl::QuitWhenSoundsFinish();
}

void PreferenceCoreServices::StartProxyWatcher() {
    zl::StartProxyWatcher();
}

void PreferenceCoreServices::StopProxyWatcher() {
    zl::StopProxyWatcher();
}

void PreferenceCoreServices::ProxyRefreshTimer() {
    zl::ProxyRefreshTimer();
}

void PreferenceCoreServices::LoadSavedPasswords() {
    gSavedPasswords.With([](SavedPasswordTable& table) { zl::LoadSavedPasswords(table); });
}

void PreferenceCoreServices::StoreSavedPassword(const std::string& host, const std::string& user,
                                                const std::string& password,
                                                const std::string& scheme) {
    zl::StoreSavedPassword(host, user, password, scheme);
}

void PreferenceCoreServices::StoreLastLocation(const std::string& path) {
    // The browser pieces launch the application from here, so they must see it at once.
    PreferenceDomain& domain = Preferences();
    // An unchanged path costs no write to disk. A missing key gives an empty value, which differs
    // from any string, so the first call stores the path.
    if (domain.Copy("last location") != Value::String(path)) {
        domain.Set("last location", Value::String(path));
        SynchronizePreferences();
    }
}

void PreferenceCoreServices::LoadPreferences(bool reloading) {
    zl::LoadPreferences(reloading);
}

void PreferenceCoreServices::SavePreferences() {
    zl::SavePreferences();
}

// Combines values already checked by `LoadPreferences` with keys that `gSettings` has no part in,
// which are read straight from the domain or the user defaults.
StartupSettings PreferenceCoreServices::ReadStartupSettings() const {
    const PreferenceDomain& domain = Preferences();
    StartupSettings settings;
    settings.startOnLaunch = gSettings.startOnLaunch;
    settings.startIfConnected = gSettings.startIfConnected;
    settings.startUploadsOnLaunch = GetDefaultsBool("start ul on launch");
    settings.startUploadsIfConnected = GetDefaultsBool("start ul if connected");
    settings.showFloater = gSettings.showFloater;
    settings.shareFolders = gSettings.shareFolders;
    settings.shareFiles = gSettings.shareFiles;
    settings.allowUploads = gSettings.allowUploads;
    if (const auto setupType = domain.Copy("setup type").AsInteger()) {
        settings.setupType = static_cast<std::int32_t>(*setupType);
    }
    // Presence alone counts: a stored false also gives true here.
    settings.safariFixRemoved = !domain.Copy("safari fix removed").IsNone();
    settings.updatesAutocheck = gSettings.updatesAutocheck;
    settings.reconnectAtStart = gSettings.reconnectAtStart;
    // Passed on unconverted, so a missing key stays distinct from a stored 0.
    settings.lastFolder = domain.Copy("lastfolder").AsInteger();
    settings.downloadLimit = gSettings.bandwidth.limit;
    settings.clearInactive = gSettings.clearInactive;
    settings.clearCancelled = gSettings.clearCancelled;
    settings.clearCancelledUploads = GetDefaultsBool("clear cancelled uploads");
    settings.clearFinishedUploads = GetDefaultsBool("clear finished uploads");
    settings.autosaveSeconds = domain.Copy("autosave interval").AsInteger();
    return settings;
}

void PreferenceCoreServices::SaveStatistics() {
    // The bulk save leaves these two counters out, so this is where they are written. The key
    // names must match those in `kInt64Keys`.
    Preferences().SetMultiple({{"Files transfered", Value::Int64(gSettings.filesTransfered)},
                               {"Bytes transfered", Value::Int64(gSettings.bytesTransfered)}});
}

void PreferenceCoreServices::SaveLastFolder(std::uint32_t container) {
    // Stored signed: container 4294967295 is written as -1, and `ReadStartupSettings` gets it back
    // as -1.
    Preferences().SetMultiple({{"lastfolder", Value::Int32(static_cast<std::int32_t>(container))},
                               {"recentSearches", Value::MakeArray(gSettings.recentSearches)}});
}

void PreferenceCoreServices::SaveBandwidthSettings() {
    PreferenceDomain& domain = Preferences();
    // The stored dictionary goes in too, because it holds entries such as "connection type" that
    // `gSettings.bandwidth` lacks.
    domain.Set("Bandwidth settings",
               MergeBandwidthSettings(domain.Copy("Bandwidth settings"), gSettings.bandwidth));
}

void PreferenceCoreServices::SaveFloaterSettings() {
    zl::SaveFloaterSettings();
}

void PreferenceCoreServices::SynchronizePreferences() {
    // A failure in one domain is logged and the loop goes on, so the other is still written. The
    // log entry itself waits in memory for the next `FlushLog`.
    for (PreferenceScope scope :
         {PreferenceScope::CurrentUserAnyHost, PreferenceScope::AnyUserCurrentHost}) {
        PreferenceDomain& domain = Preferences(scope);
        const OSStatus status = domain.Synchronize();
        if (status != noErr) {
            AddLogMessage(true, "The preferences could not be saved to " + domain.File().string() +
                                    ", error " + std::to_string(status) + ".\r");
        }
    }
}

}  // namespace zl
