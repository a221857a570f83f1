#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/lock_order.h"
#include "platform/values/value.h"

namespace zl {

struct RGBColor {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    bool operator==(const RGBColor&) const = default;
};

struct BandwidthSetting {
    bool status = false;
    std::int32_t limit = 0;  // bytes per second
    std::int32_t total = 0;  // what the bandwidth slider's 100 % stands for (download only)
};

struct WindowSettings {
    std::int16_t xpos = 0;
    std::int16_t ypos = 0;
    std::int16_t xsize = 0;
    std::int16_t ysize = 0;
    bool global = false;  // floater: floats above all applications
    float windowAlpha = 1.0f;
};

struct Rect16 {
    std::int16_t top = 0;
    std::int16_t left = 0;
    std::int16_t bottom = 0;
    std::int16_t right = 0;
    bool operator==(const Rect16&) const = default;
};

inline constexpr std::size_t kScheduleRecordSize = 64;
using ScheduleRecord = std::array<std::uint8_t, kScheduleRecordSize>;

// The settings of the core, one field per key of the bulk load. Written on the main thread
// only; readers on workers copy what they need (strings when a download starts). Values are
// those of the table's Absent column until the first load.
struct PreferenceSettings {
    // Queue and downloads
    std::int16_t queueLength = 6;
    std::int32_t defaultPorts = 5;
    bool autoStartQueue = true;
    bool bringToFront = true;
    bool switchMain = false;
    bool startOnLaunch = true;
    bool startIfConnected = true;
    bool downloadsStopWithQueue = true;
    bool removeCompleted = false;
    bool clearInactive = false;
    bool clearCancelled = false;
    bool postProcess = true;
    std::string postProcessTypes = ".sit;.sitx;.bin;.hqx;.zip;.dmg";
    bool useErrorLog = false;
    bool limitSimultaneousDownloads = false;
    std::int32_t maxDomainDownloads = 1;
    std::map<std::string, std::int32_t> domainLimits;
    std::int16_t historyLimit = 10;
    bool unlimitedHistory = false;
    bool confirmRemovals = true;
    std::int32_t userAgentType = 7;
    std::string userAgent;
    std::string anonFtpPassword;
    // A scripted URL whose referer is an index page on this host is added without referer; the
    // platform's developer-download site has no counterpart here, so it is empty unless set.
    std::string developerDownloadHost;
    // Proxies
    bool useInternetConfig = true;
    std::string httpProxyServer;  // "host:port" of the system's HTTP proxy
    std::string ftpProxyServer;
    bool httpProxyServerUse = false;
    bool ftpProxyServerUse = false;
    bool httpProxyAuth = false;  // proxy authentication in use
    bool ftpProxyAuth = false;
    std::string httpProxyServerAuthenticateString;  // held in the keychain, never in the file
    std::string ftpProxyServerAuthenticateString;
    // Stored only
    bool tunnelHTTPRequests = false;
    bool usePassiveFTP = true;
    bool retryDownloads = true;
    bool tcpWindowSize = false;
    bool disconnectWhenDone = false;
    bool sleepWhenDone = false;
    bool logoutWhenDone = false;
    bool quitWhenDone = false;
    bool shutdownWhenDone = false;
    bool installPlugin = true;
    bool usePasswordData = true;
    bool savePasswordData = true;
    std::string lastEditedUser = "Guest";
    // Statistics (start only)
    std::int64_t filesTransfered = 0;
    std::int64_t bytesTransfered = 0;
    ScheduleRecord schedule{};
    // Sounds
    std::string queueSound;
    std::string downloadSound;
    // Bandwidth
    BandwidthSetting bandwidth{false, 65536, 131072};
    BandwidthSetting serverSendBandwidth{false, 16384, 0};     // "Bandwidth settings2"
    BandwidthSetting serverReceiveBandwidth{false, 16384, 0};  // "server in Bandwidth settings"
    // Browser components and start-up
    bool systemPlug = false;
    bool pluginBack = true;
    bool updatesAutocheck = true;
    bool reconnectAtStart = true;
    std::optional<Bytes> defaultIncomingFolderAlias;
    // Sharing
    bool guestEnabled = true;
    bool shareFolders = true;
    std::int32_t maxDownloads = 4;
    std::int32_t maxUploads = 4;
    bool shareFiles = true;    // "Max downloads" above 0
    bool allowUploads = true;  // "Max uploads" above 0
    std::int16_t sharePort = 2550;
    // Interface
    std::int32_t fontSize = 2;
    bool hideOnStartup = false;
    bool useHelpTags = true;
    bool showToolbar = true;
    bool showFloater = true;
    WindowSettings mainWindow;
    std::int16_t splitterXpos = 190;
    WindowSettings floater;
    Rect16 searchBounds;
    Array recentSearches;
    bool displayGraphInDock = false;
    bool displayJobsInDock = true;
    bool displayUploadCountInDock = true;
    bool displayReceivedFilesInDock = true;
    RGBColor dockForeground{65535, 0, 0};
    float dockForegroundAlpha = 0.7f;
    RGBColor dockBackground{0xC400, 0xDA00, 0xEB00};
    float dockBackgroundAlpha = 0.7f;
    bool showServers = true;
    bool showFilters = true;
    bool showHistory = true;
    bool showUploads = true;
    bool showRemote = true;
    bool showRendezvous = true;
    bool showFileSharing = true;
};

extern PreferenceSettings gSettings;
// What the sharing server's tasks read of the settings, which they cannot read from gSettings;
// published by every load of the preferences.
struct alignas(4) SharingServerSettings {
    bool guestEnabled = true;
    bool shareFiles = true;
    bool allowUploads = true;
};
extern std::atomic<SharingServerSettings> gSharingServerSettings;
static_assert(std::atomic<SharingServerSettings>::is_always_lock_free);
// The sharing users ("Users"): account name -> its "auth", "access", "dlAccess", "quota" and
// "canUpload"; the sharing server reads them from its tasks.
extern Guarded<Dictionary> gSharingUsers;
// Held while the sharing side takes the incoming-folder alias, which its tasks read.
extern RankedRegion gIncomingFolderLock;

// Reads every key of the core in one call and applies the defaults and clamps. With
// `reloading` (after a commit of the preferences window) the start-only keys are skipped.
void LoadPreferences(bool reloading);
// Writes every saved key in one multiple-set; the domain is synchronised by the caller.
void SavePreferences();
// "Show floater" (whether it is open now) and "floater settings", at quit.
void SaveFloaterSettings();

Dictionary CreateColorDictionary(RGBColor color, float alpha);
void ReadColorDictionary(const Dictionary& dict, RGBColor& color, float& alpha);

// The User-Agent string that a "user agent type" selects.
std::string UserAgentForType(std::int32_t type);
// The type among 1 to 7 that gives the same string: 0 and any number above 7 give Safari's.
std::int32_t UserAgentTypeInEffect(std::int32_t type);

// Keychain accounts of the two proxy authentication strings.
inline constexpr const char* kProxyCredentialsService = "com.quarnel.Zephlow proxy";

}  // namespace zl
