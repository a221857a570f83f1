/*
 * Moves the application's settings between the preference file, the keychain and the global
 * `gSettings`. `LoadPreferences` takes one snapshot of the file, fills the plain settings from key
 * tables, then repairs and derives the rest and passes filters, users, favourites and the schedule
 * to their services. `SavePreferences` goes the other way, gathering everything in one dictionary
 * before a single write. Proxy credentials take a separate path through the keychain, with two
 * tables recording what it is known to hold. A reload leaves start-only values alone, since memory
 * may be ahead of the file.
 */
#include "core/preferences.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string_view>
#include <type_traits>

#include "core/factory_defaults.h"
#include "core/file_helpers.h"
#include "core/host_tables.h"
#include "core/keychain_notice.h"
#include "core/log.h"
#include "core/proxy_watcher.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/toolbox_helpers.h"
#include "core/version.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/user_defaults.h"

namespace zl {

PreferenceSettings gSettings;
// `ReadUsers` replaces the whole table and makes sure that it has a "Guest" entry.
Guarded<Dictionary> gSharingUsers(kSharingUsersRank);
// Holds the three sharing switches as one value, so a reader on another thread gets a matching set
// and not a mix of old and new.
std::atomic<SharingServerSettings> gSharingServerSettings;
RankedRegion gIncomingFolderLock(kIncomingFolderRank);

namespace {

// Applied to a proxy string from the file as well as to one from the keychain, so both sources
// give the same text.
constexpr std::size_t kProxyAuthMaxBytes = 127;
constexpr std::size_t kUserAgentMaxBytes = 255;
// The total defaults to twice this, 131072.
constexpr std::int32_t kDefaultDownloadLimit = 65536;
constexpr std::int32_t kDefaultServerLimit = 16384;

// Keys of one type, read with the table's width and written back the same way.
template <typename T>
struct Key {
    // The key's name in the preference file.
    const char* name;
    // The member of `gSettings` that the key fills.
    T PreferenceSettings::*field;
    // The value taken when the file has no usable entry.
    T absent;
    // Whether `SavePreferences` writes the key. False means that the bulk save leaves it alone, as
    // with "Show floater", which `SaveFloaterSettings` writes from the state of the window.
    bool saved;
    // Read at start-up and skipped on a reload, for values that change in memory while the
    // application runs.
    bool startOnly = false;
};

using S = PreferenceSettings;

// Each row gives name, member, value when absent and whether the bulk save writes it.
// `LoadPreferences` has a special case for none of these, so a new switch needs just its member
// and a row here.
const Key<bool> kBooleanKeys[] = {
    {"autoStartQueue", &S::autoStartQueue, true, true},
    {"Bring to front", &S::bringToFront, true, true},
    {"switchMain", &S::switchMain, false, true},
    {"Start On Launch", &S::startOnLaunch, true, true},
    {"Start if Connected", &S::startIfConnected, true, true},
    {"Downloads stop with queue", &S::downloadsStopWithQueue, true, true},
    {"Remove Completed", &S::removeCompleted, false, true},
    {"Clear Inactive", &S::clearInactive, false, true},
    {"Clear Cancelled", &S::clearCancelled, false, true},
    {"Post Process", &S::postProcess, true, true},
    {"Use Error Log", &S::useErrorLog, false, true},
    {"limit sim dls", &S::limitSimultaneousDownloads, false, false},
    {"use internet config", &S::useInternetConfig, true, true},
    {"tunnelHTTPRequests", &S::tunnelHTTPRequests, false, true},
    {"UsePassiveFTP", &S::usePassiveFTP, true, true},
    {"Retry Downloads", &S::retryDownloads, true, true},
    {"tcpWindowSize", &S::tcpWindowSize, false, true},
    {"discon when done", &S::disconnectWhenDone, false, true},
    {"sleep when done", &S::sleepWhenDone, false, true},
    {"logout when done", &S::logoutWhenDone, false, true},
    {"quit when done", &S::quitWhenDone, false, true},
    {"shutdown when done", &S::shutdownWhenDone, false, true},
    {"plugin back", &S::pluginBack, true, true},
    {"install plugin", &S::installPlugin, true, true},
    {"Updates Autocheck", &S::updatesAutocheck, true, true},
    {"reconnectAtStart", &S::reconnectAtStart, true, true},
    {"Use password data", &S::usePasswordData, true, true},
    {"Save password data", &S::savePasswordData, true, true},
    {"guestEnabled", &S::guestEnabled, true, true},
    {"Share Folders", &S::shareFolders, true, true},
    {"hide on startup", &S::hideOnStartup, false, true},
    {"Use help tags", &S::useHelpTags, true, true},
    {"Show toolbar", &S::showToolbar, true, false},
    {"Show floater", &S::showFloater, true, false},
    {"displaygraphindock", &S::displayGraphInDock, false, true},
    {"displayjobsindock", &S::displayJobsInDock, true, true},
    {"displayuploadcountindock", &S::displayUploadCountInDock, true, true},
    {"displayreceivedfilesindock", &S::displayReceivedFilesInDock, true, true},
    {"show servers", &S::showServers, true, true},
    {"show filters", &S::showFilters, true, true},
    {"show history", &S::showHistory, true, true},
    {"show uploads", &S::showUploads, true, true},
    {"show remote", &S::showRemote, true, true},
    {"show rendezvous", &S::showRendezvous, true, true},
    {"show file sharing", &S::showFileSharing, true, true},
};

// "Splitter xpos" shows both flags: it starts at 190 when absent, is left out of the bulk save and
// keeps its value in memory on a reload.
const Key<std::int16_t> kInt16Keys[] = {
    {"Queue Length", &S::queueLength, 6, true},
    {"History Limit", &S::historyLimit, 10, true},
    {"Share port", &S::sharePort, 2550, true},
    {"Splitter xpos", &S::splitterXpos, 190, false, true},
};

// "Max downloads" and "Max uploads" also decide whether sharing and uploads are on:
// `LoadPreferences` derives both switches from them, and 0 turns the switch off.
const Key<std::int32_t> kInt32Keys[] = {
    {"Default Ports", &S::defaultPorts, 5, true},
    {"maxDomainDownloads", &S::maxDomainDownloads, 1, true},
    {"user agent type", &S::userAgentType, 7, false},
    {"Max downloads", &S::maxDownloads, 4, true},
    {"Max uploads", &S::maxUploads, 4, true},
    {"fontSize", &S::fontSize, 2, false},
};

// Running totals. A reload must not read them, or it would put back the older stored numbers and
// lose what was counted since. `SaveStatistics` writes them.
const Key<std::int64_t> kInt64Keys[] = {
    {"Files transfered", &S::filesTransfered, 0, false, true},
    {"Bytes transfered", &S::bytesTransfered, 0, false, true},
};

// "LastEditedUser" falls back to "Guest", an account that `ReadUsers` guarantees to exist.
const Key<std::string> kStringKeys[] = {
    {"postprocesstypes", &S::postProcessTypes, ".sit;.sitx;.bin;.hqx;.zip;.dmg", true},
    {"anon ftp password", &S::anonFtpPassword, kDefaultAnonFtpPassword, true},
    {"LastEditedUser", &S::lastEditedUser, "Guest", true},
    {"queue sound", &S::queueSound, "", false},
    {"download sound", &S::downloadSound, "", false},
    {"developer download host", &S::developerDownloadHost, "", false},
};

// Being no template, this overload wins for boolean keys. Without it they would go through
// `FindInteger` in the template below.
void Read(const Dictionary& stored, const Key<bool>& key) {
    gSettings.*key.field = FindBoolean(stored, key.name).value_or(key.absent);
}

template <typename T>
void Read(const Dictionary& stored, const Key<T>& key) {
    // Decided at compile time, because the integer branch could not be compiled for a string
    // member.
    if constexpr (std::is_same_v<T, std::string>) {
        const std::string* text = FindString(stored, key.name);
        gSettings.*key.field = text ? *text : key.absent;
    } else {
        const auto n = FindInteger(stored, key.name);
        // The number is cut to the member's width: a stored 70000 read into a 16-bit key becomes
        // 70000 - 65536 = 4464.
        gSettings.*key.field = n ? static_cast<T>(*n) : key.absent;
    }
}

// The overload is picked by the member's type, so each value is stored at its own width. There is
// none for 64-bit integers: passing `kInt64Keys` to `WriteKeys` would be ambiguous and not
// compile.
Value Write(bool value) {
    return Value::Boolean(value);
}
Value Write(std::int16_t value) {
    return Value::Int16(value);
}
Value Write(std::int32_t value) {
    return Value::Int32(value);
}
Value Write(const std::string& value) {
    return Value::String(value);
}

// Fills `gSettings` from one table. Keys that the file lacks are set to their `absent` value, so a
// reload also resets a setting whose key was removed.
template <typename T, std::size_t N>
void ReadKeys(const Dictionary& stored, const Key<T> (&keys)[N], bool reloading) {
    for (const Key<T>& key : keys) {
        if (!(reloading && key.startOnly)) {
            Read(stored, key);
        }
    }
}

// Adds a table's saved keys to `out` without touching the file; `SavePreferences` writes them
// together with the rest.
template <typename T, std::size_t N>
void WriteKeys(Dictionary& out, const Key<T> (&keys)[N]) {
    for (const Key<T>& key : keys) {
        if (key.saved) {
            out.insert_or_assign(key.name, Write(gSettings.*key.field));
        }
    }
}

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
std::string TruncateUtf8(std::string text, std::size_t max) {
    if (text.size() <= max) {
        return text;
    }
    // `text[end]` is the first byte to be dropped. While it is a continuation byte (binary
    // 10xxxxxx), the cut would fall inside a character, so it moves back to that character's first
    // byte. With "aé" (61 C3 A9) and a limit of 2, `text[2]` is A9, so `end` goes to 1, where C3
    // starts a character, and "a" is left.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text;
}

std::int16_t Int16Entry(const Dictionary& dict, std::string_view key, std::int16_t absent) {
    const auto n = FindInteger(dict, key);
    return n ? static_cast<std::int16_t>(*n) : absent;
}

// Starts from a fresh `WindowSettings`, so nothing of the earlier contents survives. Without a
// dictionary the struct's own defaults stay; with one, a missing coordinate is 0 and a missing
// alpha is 1.0, fully opaque.
void ReadWindowSettings(const Dictionary& stored, const char* key, WindowSettings& window) {
    window = WindowSettings{};
    const Dictionary* dict = FindDictionary(stored, key);
    if (!dict) {
        return;
    }
    window.xpos = Int16Entry(*dict, "xpos", 0);
    window.ypos = Int16Entry(*dict, "ypos", 0);
    window.xsize = Int16Entry(*dict, "xsize", 0);
    window.ysize = Int16Entry(*dict, "ysize", 0);
    window.global = FindBoolean(*dict, "global").value_or(false);
    window.windowAlpha = static_cast<float>(FindReal(*dict, "windowAlpha").value_or(1.0));
}

// A limit of 0 or below would stall the limiter and divide by zero in the bandwidth slider; it
// is taken as the default limit, and a total below the limit as twice the limit.
BandwidthSetting ReadBandwidth(const Dictionary& stored, const char* key, std::int32_t absentLimit,
                               bool withTotal) {
    // What is returned when the dictionary is missing: switched off, at the default limit. `total`
    // is 0 for the two server limits, which are read without one.
    BandwidthSetting setting{false, absentLimit, withTotal ? 2 * absentLimit : 0};
    const Dictionary* dict = FindDictionary(stored, key);
    if (!dict) {
        return setting;
    }
    setting.status = FindBoolean(*dict, "status").value_or(false);
    const auto limit = FindInteger(*dict, "limit");
    setting.limit = limit ? static_cast<std::int32_t>(*limit) : absentLimit;
    if (setting.limit <= 0) {
        setting.limit = absentLimit;
    }
    if (withTotal) {
        // Doubling a limit above `INT32_MAX / 2` would overflow a signed integer, so the result is
        // held at `INT32_MAX`.
        const std::int32_t twice = setting.limit > INT32_MAX / 2 ? INT32_MAX : 2 * setting.limit;
        const auto total = FindInteger(*dict, "total");
        setting.total = total ? static_cast<std::int32_t>(*total) : twice;
        // A stored limit of 50000 with a total of 30000 gives a total of 100000. With the limit at
        // 0 and no total, the limit has already become 65536 and the total is 131072.
        if (setting.total < setting.limit) {
            setting.total = twice;
        }
    }
    return setting;
}

// The record starts as zeros and stays so when the data is missing or shorter than
// `kScheduleRecordSize`; bytes beyond that size are ignored. The service is given the record in
// every case, so it learns of an empty schedule too.
void ReadSchedule(const Dictionary& stored) {
    ScheduleRecord record{};
    const Bytes* bytes = FindData(stored, "newSchedules3");
    if (bytes && bytes->size() >= kScheduleRecordSize) {
        std::copy_n(bytes->begin(), kScheduleRecordSize, record.begin());
        // Year, month and day of the start date (offset 2) and of the stop date (offset 30).
        auto dateIsZero = [&](std::size_t at) {
            return std::all_of(record.begin() + at, record.begin() + at + 6,
                               [](std::uint8_t b) { return b == 0; });
        };
        // One date that is all zeros discards the whole record, times and flags included, so half
        // a schedule is not passed on. With both dates present byte 62 is set to 1, whatever the
        // file held there.
        if (dateIsZero(2) || dateIsZero(30)) {
            record.fill(0);
        } else {
            record[62] = 1;
        }
    }
    gSettings.schedule = record;
    Service<QueuePreferences>().SetScheduleRecord(record);
}

// The account added when the stored users have no "Guest": empty authentication data, empty access
// lists and no uploads.
Dictionary GuestAccount() {
    return {{"auth", Value::Data({})},
            {"access", Value::MakeArray()},
            {"dlAccess", Value::MakeArray()},
            {"quota", Value::Int64(-1)},
            {"canUpload", Value::Boolean(false)}};
}

void ReadUsers(const Dictionary& stored) {
    const auto storedUsers = stored.find("Users");
    // The service converts the stored users before the table is entered, so other users of
    // `gSharingUsers` wait for no more than the swap and the follow-up below. A missing "Users"
    // key is passed as an empty value.
    Dictionary loaded = Service<SharingPreferences>().LoadSharingUsers(
        storedUsers == stored.end() ? Value() : storedUsers->second);
    gSharingUsers.With([&](Dictionary& users) {
        users = std::move(loaded);
        // Checked after the swap and before `SharingUsersLoaded`, so the service is told about a
        // table that already has its guest. A stored guest is kept as it is.
        if (!users.contains("Guest")) {
            users.emplace("Guest", Value::MakeDictionary(GuestAccount()));
        }
        Service<SharingPreferences>().SharingUsersLoaded(users);
    });
}

// The keys of the proxy authentication strings whose keychain item could not be read (a
// locked or absent keyring, as opposed to no item): their empty value means "unknown".
std::set<std::string, std::less<>> gUnreadProxyAuthStrings;
// What the keychain is known to hold for each string, as last read or written; a save that would
// change nothing leaves the keychain alone (start-up saves right after it loads).
std::map<std::string, std::string, std::less<>> gKeptProxyAuthStrings;

// Stores the string in the keychain, or removes its item when it is empty.
OSStatus KeepProxyAuthString(const char* key, const std::string& value) {
    OSStatus status = value.empty() ? DeleteGenericPassword(kProxyCredentialsService, key)
                                    : AddGenericPassword(kProxyCredentialsService, key, value);
    // Deleting an item that is not there reaches the wanted state, so it counts as success.
    if (status == errSecItemNotFound) {
        status = noErr;
    }
    if (status == noErr) {
        gKeptProxyAuthStrings.insert_or_assign(key, value);
    } else {
        // After a failure the contents are unknown. Forgetting the old value makes the next
        // `SaveProxyAuthString` try again instead of taking the string for already kept.
        gKeptProxyAuthStrings.erase(key);
        NoteKeychainStatus(status);
    }
    return status;
}

// The proxy authentication strings are credentials: they live in the keychain. A value found
// in the file (an older version's, or just written by the preferences window) is moved there
// and removed from the file; it stays only when the keychain cannot take it.
bool ReadProxyAuthString(const Dictionary& stored, const char* key, std::string& out) {
    // Each load starts afresh: a mark from an earlier failed read must not outlive a read that now
    // succeeds.
    gUnreadProxyAuthStrings.erase(key);
    if (const std::string* inFile = FindString(stored, key)) {
        out = TruncateUtf8(*inFile, kProxyAuthMaxBytes);
        // One the keyring takes once the user answered its question leaves the file too: should
        // it fail, the user is told that it must be entered again after a restart.
        if (const OSStatus kept = KeepProxyAuthString(key, out);
            kept == noErr || kept == errSecInteractionRequired) {
            Preferences().Set(key, Value());
            return true;
        }
        return false;
    }
    // With nothing in the file the keychain is asked. A missing item is a definite answer and is
    // remembered as an empty string; any other failure marks the key as unread, which stops a
    // later save from deleting the item.
    std::string password;
    const OSStatus status = FindGenericPassword(kProxyCredentialsService, key, &password);
    out = status == noErr ? TruncateUtf8(password, kProxyAuthMaxBytes) : std::string();
    if (status == noErr || status == errSecItemNotFound) {
        gKeptProxyAuthStrings.insert_or_assign(key, out);
    } else {
        gUnreadProxyAuthStrings.insert(key);
        gKeptProxyAuthStrings.erase(key);
        NoteKeychainStatus(status);
    }
    return false;
}

// `LoadPreferences` must have read "use internet config" first, since the two authentication flags
// are set here just when it is off.
void ReadProxyAuthStrings(const Dictionary& stored) {
    const bool movedHttp = ReadProxyAuthString(stored, "httpProxyServerAuthenticateString",
                                               gSettings.httpProxyServerAuthenticateString);
    const bool movedFtp = ReadProxyAuthString(stored, "ftpProxyServerAuthenticateString",
                                              gSettings.ftpProxyServerAuthenticateString);
    // One synchronize covers both strings, and none is made when nothing was moved.
    if (movedHttp || movedFtp) {
        Preferences().Synchronize();
    }
    if (!gSettings.useInternetConfig) {
        // A string shorter than two bytes does not count as credentials: "" and "a" turn the flag
        // off, "a:" turns it on.
        gSettings.httpProxyAuth = gSettings.httpProxyServerAuthenticateString.size() >= 2;
        gSettings.ftpProxyAuth = gSettings.ftpProxyServerAuthenticateString.size() >= 2;
    }
}

// Brings the keychain in line with `value` when they differ. Clearing a string that was read
// earlier as "a:b" passes both checks, and `KeepProxyAuthString` then deletes the item.
void SaveProxyAuthString(const char* key, const std::string& value) {
    // Empty only because the keychain did not answer: what it holds is not ours to delete.
    if (value.empty() && gUnreadProxyAuthStrings.contains(key)) {
        return;
    }
    const auto kept = gKeptProxyAuthStrings.find(key);
    if (kept != gKeptProxyAuthStrings.end() && kept->second == value) {
        return;
    }
    // From here on the user's value replaces whatever could not be read, so the mark no longer
    // applies.
    gUnreadProxyAuthStrings.erase(key);
    KeepProxyAuthString(key, value);
}

// Copies the bytes, so the result outlives the snapshot it came from. A missing key gives
// `nullopt`, which `SavePreferences` takes as a reason to leave the key out.
std::optional<Bytes> DataEntry(const Dictionary& stored, const char* key) {
    const Bytes* data = FindData(stored, key);
    return data ? std::optional<Bytes>(*data) : std::nullopt;
}

// Holds limit and status only; `SavePreferences` adds "total" and "connection type" to the
// download dictionary itself.
Value DictionaryValue(const BandwidthSetting& setting) {
    return Value::MakeDictionary(
        {{"limit", Value::Int32(setting.limit)}, {"status", Value::Boolean(setting.status)}});
}

}  // namespace

// Maps a type outside 1 to 6, such as 0 or 9, to 7. The range must stay in step with the cases of
// `UserAgentForType`, whose default branch covers the same numbers.
std::int32_t UserAgentTypeInEffect(std::int32_t type) {
    return type >= 1 && type <= 6 ? type : 7;
}

std::string UserAgentForType(std::int32_t type) {
    switch (type) {
        case 1:
            return "Zephlow/" + std::to_string(kBuildNumber);
        case 2:
            return "Mozilla/4.5 (compatible; iCab 2.9.8; Macintosh; U; PPC; Mac OS X)";
        case 3:
            return "Mozilla/4.0 (compatible; MSIE 5.22; Mac_PowerPC)";
        case 4:
            return "Mozilla/5.0 (Macintosh; U; PPC Mac OS X Mach-O; en-US; rv:1.7.6) "
                   "Gecko/20050317 Firefox/1.0.2";
        case 5:
            return "Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en-US) AppleWebKit/125.4 (KHTML, "
                   "like Gecko, Safari) OmniWeb/v563.34";
        case 6:
            return "Mozilla/4.0 (compatible; MSIE 5.0; Macintosh; PPC) Opera 6.0 ";
        default:
            return "Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en-us) AppleWebKit/125.5.7 (KHTML, "
                   "like Gecko) Safari/125.12 ";
    }
}

// Uses the same four key names as `ReadColorDictionary`; a name changed in one must be changed in
// the other.
Dictionary CreateColorDictionary(RGBColor color, float alpha) {
    return {{"red", Value::Int32(color.red)},
            {"green", Value::Int32(color.green)},
            {"blue", Value::Int32(color.blue)},
            {"alpha", Value::Real(alpha)}};
}

// Changes just the components that the dictionary has, so the caller has to put its defaults into
// `color` and `alpha` first.
void ReadColorDictionary(const Dictionary& dict, RGBColor& color, float& alpha) {
    auto component = [&](const char* key, std::uint16_t& out) {
        if (const auto n = FindInteger(dict, key)) {
            // Keeps the low 16 bits: 65535 stays as it is, and 65536 becomes 0.
            out = static_cast<std::uint16_t>(*n & 0xFFFF);
        }
    };
    component("red", color.red);
    component("green", color.green);
    component("blue", color.blue);
    if (const auto a = FindReal(dict, "alpha")) {
        alpha = static_cast<float>(*a);
    }
}

void LoadPreferences(bool reloading) {
    // A snapshot: the writes made further down, for the proxy strings and the user agent, do not
    // show in it.
    const Dictionary stored = Preferences().CopyAll();
    // Comes from the machine-wide domain, so it is not in `stored`, and `SavePreferences` does not
    // write it back.
    gSettings.systemPlug = Preferences(PreferenceScope::AnyUserCurrentHost)
                               .Copy("systemplug")
                               .AsBoolean()
                               .value_or(false);
    // Searches made since start-up live in memory until `SaveLastFolder` writes them; a reload
    // would replace them with the older list.
    if (!reloading) {
        const Array* searches = FindArray(stored, "recentSearches");
        gSettings.recentSearches = searches ? *searches : Array{};
    }
    // The tables come first because later steps depend on them, such as the proxy strings on
    // `useInternetConfig` and the user agent on `userAgentType`.
    ReadKeys(stored, kBooleanKeys, reloading);
    ReadKeys(stored, kInt16Keys, reloading);
    ReadKeys(stored, kInt32Keys, reloading);
    ReadKeys(stored, kInt64Keys, reloading);
    ReadKeys(stored, kStringKeys, reloading);

    if (gSettings.maxDomainDownloads == 0) {
        gSettings.maxDomainDownloads = 1;
    }
    // Cleared first, so that a domain removed from the file also loses its limit on a reload.
    // Entries that are not integers are skipped.
    gSettings.domainLimits.clear();
    if (const Dictionary* limits = FindDictionary(stored, "domainLimits")) {
        for (const auto& [domain, value] : *limits) {
            if (const auto n = value.AsInteger()) {
                gSettings.domainLimits[domain] = static_cast<std::int32_t>(*n);
            }
        }
    }
    // Comes before the proxy strings, which set the two authentication flags afterwards when "use
    // internet config" is off.
    ReadSystemProxies();
    // Read (and moved out of the file) whatever the switch says, so none is lost; used only
    // when "use internet config" is off.
    ReadProxyAuthStrings(stored);
    // A missing key has already become 2 through the table; any other number, such as 5, becomes
    // 1.
    if (gSettings.fontSize != 1 && gSettings.fontSize != 2) {
        gSettings.fontSize = 1;
    }
    if (!reloading) {
        const Bytes* folderAlias = FindData(stored, "Default folder alias");
        gDefaultFolderAlias = folderAlias ? FileRefFromData(*folderAlias) : std::nullopt;
        std::filesystem::path downloadFolder;
        GetDefaultDownloadFolder(downloadFolder);
        gSettings.defaultIncomingFolderAlias = DataEntry(stored, "Default incoming folder alias");
        gIncomingFolderLock.With([&] {
            Service<SharingPreferences>().SetIncomingFolderAlias(
                gSettings.defaultIncomingFolderAlias);
        });
    }
    Service<QueueWindow>().SetHelpTagsEnabled(gSettings.useHelpTags);
    UserDefaults& defaults = UserDefaults::Standard();
    // These two come from the user defaults, so they have no row in the key tables and the bulk
    // save does not write them.
    gSettings.confirmRemovals = defaults.Bool("confirm removals");
    gSettings.unlimitedHistory = defaults.Bool("unlimited history");
    if (!reloading) {
        ReadWindowSettings(stored, "main window settings", gSettings.mainWindow);
        ReadWindowSettings(stored, "floater settings", gSettings.floater);
        const Dictionary* certs = FindDictionary(stored, "saved certs");
        // Converted before `gSavedCertificates` is entered, which leaves just a move to do inside.
        CertificateTable loaded = SavedCertificatesFromDictionary(certs ? *certs : Dictionary{});
        gSavedCertificates.With([&](CertificateTable& table) { table = std::move(loaded); });
    }
    // Derived from the type on each load. The stored "User agent" text is not read back as a
    // setting, just compared below to avoid a needless write.
    gSettings.userAgent =
        TruncateUtf8(UserAgentForType(gSettings.userAgentType), kUserAgentMaxBytes);
    // A committed choice reaches the file at once, not only at the next bulk save.
    if (reloading) {
        const std::string* storedAgent = FindString(stored, "User agent");
        if (!storedAgent || *storedAgent != gSettings.userAgent) {
            Preferences().Set("User agent", Value::String(gSettings.userAgent));
        }
    }
    auto filtersIt = stored.find("Filters");
    Service<QueuePreferences>().LoadFilters(filtersIt == stored.end() ? Value()
                                                                      : filtersIt->second);

    gSettings.bandwidth = ReadBandwidth(stored, "Bandwidth settings", kDefaultDownloadLimit, true);
    gSettings.serverSendBandwidth =
        ReadBandwidth(stored, "Bandwidth settings2", kDefaultServerLimit, false);
    gSettings.serverReceiveBandwidth =
        ReadBandwidth(stored, "server in Bandwidth settings", kDefaultServerLimit, false);
    if (!reloading) {
        ReadSchedule(stored);
    }
    ReadUsers(stored);
    // Both switches follow from the counts just read: 0 downloads means that no files are shared.
    // `SavePreferences` writes "Share Files" and "allow uploads" by the same test, and their
    // stored values are not read here.
    gSettings.shareFiles = gSettings.maxDownloads > 0;
    gSettings.allowUploads = gSettings.maxUploads > 0;
    gSharingServerSettings.store(
        {gSettings.guestEnabled, gSettings.shareFiles, gSettings.allowUploads});
    auto favourites = stored.find("Favourites");
    Service<SharingPreferences>().LoadFavourites(favourites == stored.end() ? Value()
                                                                            : favourites->second);

    // The default goes in first, because `ReadColorDictionary` leaves missing components alone: a
    // dictionary with just "green" keeps red at 65535.
    gSettings.dockForeground = RGBColor{65535, 0, 0};
    if (const Dictionary* color = FindDictionary(stored, "dockForRGBA")) {
        ReadColorDictionary(*color, gSettings.dockForeground, gSettings.dockForegroundAlpha);
    }
    gSettings.dockBackground = RGBColor{0xC400, 0xDA00, 0xEB00};
    if (const Dictionary* color = FindDictionary(stored, "dockBackRGBA")) {
        ReadColorDictionary(*color, gSettings.dockBackground, gSettings.dockBackgroundAlpha);
    }
    const Array* blackList = FindArray(stored, "blackList");
    std::vector<std::string> servers = SensitiveServersFromArray(blackList ? *blackList : Array{});
    gSensitiveServers.With([&](auto& table) { table = std::move(servers); });
    if (!reloading) {
        LoadRectPreference(gSettings.searchBounds, "searchBounds");
    }
}

namespace {

// Uses the window's present position when the service gives one and the last known position
// otherwise. It works on a copy, so `gSettings.floater` stays unchanged.
Value FloaterSettingsValue() {
    WindowSettings floater = gSettings.floater;
    if (const auto position = Service<FloaterWindow>().FloaterWindowPosition()) {
        floater.xpos = position->first;
        floater.ypos = position->second;
    }
    return Value::MakeDictionary({{"xpos", Value::Int16(floater.xpos)},
                                  {"ypos", Value::Int16(floater.ypos)},
                                  {"global", Value::Boolean(floater.global)},
                                  {"windowAlpha", Value::Real(floater.windowAlpha)}});
}

}  // namespace

// Collects all values in `out` and hands them to the domain in one call. `kInt64Keys` is left out
// because `SaveStatistics` writes the totals. The change goes to the domain without a synchronize
// here.
void SavePreferences() {
    PreferenceDomain& domain = Preferences();
    Dictionary out;
    WriteKeys(out, kBooleanKeys);
    WriteKeys(out, kInt16Keys);
    WriteKeys(out, kInt32Keys);
    WriteKeys(out, kStringKeys);

    Dictionary limits;
    for (const auto& [name, limit] : gSettings.domainLimits) {
        limits.emplace(name, Value::Int64(limit));
    }
    out.insert_or_assign("domainLimits", Value::MakeDictionary(std::move(limits)));
    out.insert_or_assign("User agent", Value::String(gSettings.userAgent));
    out.insert_or_assign("httpProxyServer", Value::String(gSettings.httpProxyServer));
    out.insert_or_assign("ftpProxyServer", Value::String(gSettings.ftpProxyServer));
    out.insert_or_assign("httpProxyServerUse", Value::Boolean(gSettings.httpProxyServerUse));
    out.insert_or_assign("ftpProxyServerUse", Value::Boolean(gSettings.ftpProxyServerUse));
    out.insert_or_assign("use web proxy for ftp", Value::Boolean(false));
    out.insert_or_assign("allow uploads", Value::Boolean(gSettings.maxUploads > 0));
    out.insert_or_assign("Share Files", Value::Boolean(gSettings.maxDownloads > 0));

    // An empty value means that the service has no filters to give, and the key is then left out
    // of this save.
    Value filters = Service<QueuePreferences>().CopyFiltersForPrefs();
    if (!filters.IsNone()) {
        out.insert_or_assign("Filters", std::move(filters));
    }
    // `gSettings` has no member for the connection type, so it is carried over from the stored
    // dictionary, which is about to be replaced as a whole. It is 1 when nothing was stored.
    const Value stored = domain.Copy("Bandwidth settings");
    const auto connectionType = stored.AsDictionary()
                                    ? FindInteger(*stored.AsDictionary(), "connection type")
                                    : std::nullopt;
    Value bandwidth = DictionaryValue(gSettings.bandwidth);
    bandwidth.AsMutableDictionary()->insert_or_assign("total",
                                                      Value::Int32(gSettings.bandwidth.total));
    bandwidth.AsMutableDictionary()->insert_or_assign(
        "connection type", Value::Int32(static_cast<std::int32_t>(connectionType.value_or(1))));
    out.insert_or_assign("Bandwidth settings", std::move(bandwidth));
    out.insert_or_assign("Bandwidth settings2", DictionaryValue(gSettings.serverSendBandwidth));

    // Without an alias the key is left out instead of being written as empty data; the incoming
    // folder below is handled alike.
    if (gDefaultFolderAlias) {
        out.insert_or_assign("Default folder alias",
                             Value::Data(FileRefData(*gDefaultFolderAlias)));
    }
    if (gSettings.defaultIncomingFolderAlias) {
        out.insert_or_assign("Default incoming folder alias",
                             Value::Data(*gSettings.defaultIncomingFolderAlias));
    }
    out.insert_or_assign(
        "blackList", Value::MakeArray(gSensitiveServers.With(
                         [](const auto& servers) { return SensitiveServersToArray(servers); })));
    // The table is copied out first, so the service prepares the users for the file outside the
    // `With` call and may take its time or use the table itself.
    const Dictionary users = gSharingUsers.With([](const Dictionary& table) { return table; });
    out.insert_or_assign(
        "Users", Value::MakeDictionary(Service<SharingPreferences>().CopyUsersForPrefs(users)));
    out.insert_or_assign("floater settings", FloaterSettingsValue());
    out.insert_or_assign(
        "dockForRGBA", Value::MakeDictionary(CreateColorDictionary(gSettings.dockForeground,
                                                                   gSettings.dockForegroundAlpha)));
    out.insert_or_assign("dockBackRGBA",
                         Value::MakeDictionary(CreateColorDictionary(
                             gSettings.dockBackground, gSettings.dockBackgroundAlpha)));

    // The proxy credentials go to the keychain; the file never holds them.
    if (!gSettings.useInternetConfig) {
        // Skipped while "use internet config" is on, which leaves the keychain items as they are
        // for when it is switched off.
        SaveProxyAuthString("httpProxyServerAuthenticateString",
                            gSettings.httpProxyServerAuthenticateString);
        SaveProxyAuthString("ftpProxyServerAuthenticateString",
                            gSettings.ftpProxyServerAuthenticateString);
    }
    domain.SetMultiple(out,
                       {"httpProxyServerAuthenticateString", "ftpProxyServerAuthenticateString"});
}

// Writes the floater's state without a full save. "Show floater" comes from the window itself,
// because the key table leaves that key out of the bulk save.
void SaveFloaterSettings() {
    Preferences().SetMultiple(
        {{"Show floater", Value::Boolean(Service<FloaterWindow>().IsFloaterOpen())},
         {"floater settings", FloaterSettingsValue()}});
}

}  // namespace zl
