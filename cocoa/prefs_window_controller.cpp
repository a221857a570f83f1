/*
 * Moves preferences between the core's running settings, the panes being edited and the store.
 * LoadFromCore copies settings and tables into members and row lists. AwakeFromNib, which uses the
 * pane LoadFromCore chose, then fills the defaults controller, starts watching the setup type and
 * finds the opening pane. Edits to members go through ChangeValue, which notifies observers, while
 * lists are edited as rows; the revert methods use both routes. Edits held in these members and
 * lists reach the core in saveData, which gathers them into one batch, stores it, reloads the
 * settings and then applies the window settings kept outside the batch.
 */
#include "cocoa/prefs_window_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "cocoa/domain_lists.h"
#include "cocoa/plugin_types.h"
#include "cocoa/row_values.h"
#include "cocoa/saved_password_rows.h"
#include "cocoa/setup_windows.h"
#include "cocoa/sharing_user_rows.h"
#include "core/cocoa_bridge.h"
#include "core/command_ids.h"
#include "core/factory_defaults.h"
#include "core/file_helpers.h"
#include "core/host_tables.h"
#include "core/keychain_notice.h"
#include "core/preferences.h"
#include "core/seams/application_services.h"
#include "core/seams/queue.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/desktop/sound.h"
#include "platform/files/standard_folders.h"
#include "platform/prefs/preferences.h"
#include "platform/strings/localized_strings.h"
#include "queue/filters.h"
#include "sharing/received_file_store.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

using FilterRows = std::vector<std::shared_ptr<FilterItem>>;

// Already in the form NormalisedPostProcessTypes produces, with semicolons between types, no
// spaces and none trailing, so saving right after a reset stores it unchanged.
constexpr const char* kFactoryPostProcessTypes = ".sit;.sitx;.bin;.hqx;.zip;.dmg";
// LoadFromCore's last fallback and the sharing revert both build the upload folder from this name,
// so the two agree on the same place below the download folder.
constexpr const char* kReceivedFilesFolder = "Received Files";

// The total of 8192 is the one bwSelectionChanged sets for tag 1. With the limit of 7000,
// BandwidthSliderPosition gives 85 (7000 / 8192 * 100 = 85.4, truncated).
Dictionary FactoryDownloadBandwidth() {
    return {{"status", Value::Boolean(false)},
            {"limit", Value::Int32(7000)},
            {"total", Value::Int32(8192)},
            {"connection type", Value::Int32(1)}};
}

// Serves both directions of the server. LoadFromCore uses it for a direction with nothing stored,
// and the sharing revert for both.
Dictionary FactoryServerBandwidth() {
    return {{"status", Value::Boolean(false)},
            {"limit", Value::Int32(16384)},
            {"total", Value::Int32(131072)}};
}

// A missing key and a value of another type both come back as an empty dictionary, which
// LoadFromCore tests to decide on factory values. The result is a copy, since the pointer from
// AsDictionary belongs to the local value.
Dictionary StoredDictionary(std::string_view key) {
    const Value stored = Preferences().Copy(key);
    return stored.AsDictionary() ? *stored.AsDictionary() : Dictionary();
}

Colour ColourOf(RGBColor color, float alpha) {
    return {color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0, alpha};
}

// Components times 65535, truncated toward zero.
Value ColourDictionary(const Colour& colour) {
    // The clamp comes before the cast because a double outside the range of a 16-bit integer has
    // no defined conversion. For example 1.2 becomes 65535 and 0.5 becomes 32767. Alpha is passed
    // on without a clamp.
    const auto component = [](double value) {
        return static_cast<std::uint16_t>(std::clamp(value, 0.0, 1.0) * 65535.0);
    };
    return Value::MakeDictionary(CreateColorDictionary(
        {component(colour.red), component(colour.green), component(colour.blue)},
        static_cast<float>(colour.alpha)));
}

// Reals are tried first so that a fraction such as an alpha of 0.4 survives; other kinds of value
// go through the integer conversion.
double NumberOf(const Value& value) {
    if (const auto real = value.AsReal()) {
        return *real;
    }
    return static_cast<double>(gui::IntegerValueOf(value));
}

// An alias that was never set and one that no longer resolves give the same empty result, so
// callers need a single test before falling back.
std::optional<std::string> ResolvedPath(std::optional<FileRef> alias) {
    fs::path path;
    if (alias && alias->Resolve(path) == noErr) {
        return path.string();
    }
    return std::nullopt;
}

// The overload with an error code answers false for a missing or unreadable path instead of
// throwing.
bool IsFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Builds new rows on each call. The rows are shared objects the table can edit, so a fixed set
// would carry edits from one revert into the next.
FilterRows FactoryFilters() {
    const auto filter = [](const char* name, std::vector<std::string> extensions) {
        return std::make_shared<FilterItem>(name, std::move(extensions), true);
    };
    return {filter("Applications", {".sit", ".sitx", ".dmg", ".hqx", ".gz", ".tgz", ".bin"}),
            filter("Documents", {".doc", ".xls", ".pdf", ".txt"}),
            filter("Images", {".gif", ".jpg", ".png", ".tiff", ".psd"}),
            filter("Music", {".mp3", ".m4a", ".m4p", ".mp4", ".wav", ".aiff"}),
            filter("Video", {".mov", ".mpeg", ".mpg", ".avi"})};
}

// One filter row per filter of the core's running table.
FilterRows filtersFromPrefs() {
    FilterRows rows;
    for (const auto& filter : gFilters) {
        rows.push_back(
            std::make_shared<FilterItem>(filter->name, filter->extensions, filter->relative));
    }
    return rows;
}

// The factory table of a pane; none for a pane without one.
Dictionary (*FactoryTableOf(std::int32_t ident))() {
    // Returns the function rather than its table, so a table is built only when a pane is really
    // reverted. The Floater pane ends in the default case although it can be reverted, which is
    // why revertPane tests for it separately.
    switch (ident) {
        case kDownloadsPane:
            return zldefaults::defaultsForDownloadsPane;
        case kQueuePane:
            return zldefaults::defaultsForQueuePane;
        case kConnectionPane:
            return zldefaults::defaultsForConnectionPane;
        case kGeneralPane:
            return zldefaults::defaultsForGeneralPane;
        case kPluginPane:
            return zldefaults::defaultsForPluginPane;
        case kPasswordsPane:
            return zldefaults::defaultsForPasswordPane;
        case kFiltersPane:
            return zldefaults::defaultsForFiltersPane;
        case kSharingPane:
            return zldefaults::defaultsForSharingPane;
        case kSensitivePane:
            return zldefaults::defaultsForSensitivePane;
        case kAdvancedPane:
            return zldefaults::defaultsForAdvancedPane;
        case kDockPane:
            return zldefaults::defaultsForDockPane;
        case kInterfacePane:
            return zldefaults::defaultsForInterfacePane;
        case kBrowserPane:
            return zldefaults::defaultsForBrowserPane;
        case kiTunesPane:
            return zldefaults::defaultsForiTunesPane;
        case kUploadsPane:
            return zldefaults::defaultsForUploadsPane;
        default:
            return nullptr;
    }
}

// The filter records the commit hands to the core; rows are completed on the way.
std::vector<DownloadFilter> FilterRecordsFromRows(const FilterRows& rows, Array& stored) {
    // Fills two parallel results from the same rows: the records for the core and, in `stored`,
    // the dictionaries for the preferences. A row with neither name nor extensions is left out of
    // both.
    std::vector<DownloadFilter> records;
    for (const auto& row : rows) {
        if (!row->folderName() && !row->extensionsArray()) {
            continue;
        }
        // A half-filled row is completed in place, so the shared row in the list changes too. Both
        // values must be present before they are dereferenced below: a row with only extensions
        // gets an empty name, and one with only a name gets the result of parsing an empty text.
        if (!row->folderName()) {
            row->setFolderName(std::string());
        }
        if (!row->extensionsArray()) {
            row->setExtensions("");
        }
        DownloadFilter record;
        record.name = *row->folderName();
        record.extensions = *row->extensionsArray();
        record.relative = row->nameIsRelativeToDownloadFolder();
        Array extensions;
        for (const std::string& extension : record.extensions) {
            extensions.push_back(Value::String(extension));
        }
        stored.push_back(Value::MakeDictionary({{"name", Value::String(record.name)},
                                                {"extensions", Value::MakeArray(extensions)},
                                                {"relative", Value::Boolean(record.relative)}}));
        records.push_back(std::move(record));
    }
    return records;
}

// With no usable row the running table is not touched here and an empty list goes into the batch.
void CommitFilters(const FilterRows& rows, Dictionary& batch) {
    Array stored;
    const std::vector<DownloadFilter> records = FilterRecordsFromRows(rows, stored);
    if (!records.empty()) {
        // filtersFromPrefs reads the core's running table, so the comparison has to come before
        // SetFilters is given the new records. The flag is only raised here; LoadFromCore clears
        // it when the panes are loaded again.
        if (!FilterItem::filterArray(rows, filtersFromPrefs())) {
            gRefileAfterFilterChange = true;
        }
        SetFilters(records);
    }
    batch.insert_or_assign("Filters", Value::MakeArray(std::move(stored)));
}

// Reads font size and bandwidth from gSettings, so saveData calls it after the reload. The alpha
// comes as a parameter because it is held by the controller and not put into the batch.
void ApplyMainWindowSettings(double mainAlpha) {
    Service<QueueWindow>().ApplyListFonts(gSettings.fontSize);
    gSettings.mainWindow.windowAlpha = static_cast<float>(mainAlpha);
    Service<QueueWindow>().SetQueueWindowAlpha(mainAlpha);
    const BandwidthSetting& download = gSettings.bandwidth;
    const std::int16_t position = BandwidthSliderPosition(download.limit, download.total);
    WindowCommands& windows = Service<WindowCommands>();
    windows.SetBandwidthSlider(download.status, position);
    Service<ApplicationWindows>().EnableCommand(kBandwidthSliderItemCommand, download.status);
}

// The position is copied into the settings before the window is released, since afterwards there
// is no window to ask. Without a position nothing is released or shown, so a save does not open a
// floater by itself.
void RecreateFloater() {
    if (const auto position = Service<FloaterWindow>().FloaterWindowPosition()) {
        gSettings.floater.xpos = position->first;
        gSettings.floater.ypos = position->second;
        Service<FloaterWindow>().ReleaseFloaterWindow();
        Service<FloaterWindow>().ShowFloaterWindow();
    }
}

}  // namespace

// Built once, so the reference stays valid for the whole run. The order matters: FindPaneWithIdent
// returns indexes into it, and revertToInitialValues walks it with My Downloads ahead of File
// Sharing, whose upload folder is derived from the download folder.
const std::vector<PaneEntry>& PreferencePanes() {
    static const std::vector<PaneEntry> panes{{"General", kGeneralPane},
                                              {"My Downloads", kDownloadsPane},
                                              {"My Uploads", kUploadsPane},
                                              {"Plugin", kPluginPane},
                                              {"Queue", kQueuePane},
                                              {"File Sharing", kSharingPane},
                                              {"Filters", kFiltersPane},
                                              {"Passwords", kPasswordsPane},
                                              {"Sensitive Servers", kSensitivePane},
                                              {"Connection", kConnectionPane},
                                              {"iTunes Integration", kiTunesPane},
                                              {"Safari Integration", kBrowserPane},
                                              {"Floater", kFloaterPane},
                                              {"Interface", kInterfacePane},
                                              {"Dock", kDockPane},
                                              {"Advanced", kAdvancedPane}};
    return panes;
}

// Compares as text because the pane to open is kept as a string. An empty or non-numeric ident
// simply matches nothing, with no parsing to fail.
std::optional<std::size_t> FindPaneWithIdent(std::string_view ident) {
    const auto& panes = PreferencePanes();
    for (std::size_t i = 0; i < panes.size(); ++i) {
        if (std::to_string(panes[i].ident) == ident) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> SoundFolders() {
    std::vector<fs::path> folders;
    for (const fs::path& data : SystemDataFolders()) {
        folders.push_back(data / "sounds/freedesktop/stereo");
    }
    // The last folder is a sibling of the application support folder, because parent_path drops
    // the final component before "sounds" is added.
    folders.push_back(StandardFolder(StandardFolderKind::ApplicationSupport).parent_path() /
                      "sounds");
    return folders;
}

std::vector<Sound> findSounds(const std::vector<fs::path>& folders) {
    std::vector<Sound> found;
    for (const fs::path& folder : folders) {
        std::error_code error;
        // A missing or unreadable folder sets the error and leaves the iterator at its end, so it
        // adds nothing and the next folder is still searched. A failing increment ends that
        // folder's loop in the same way.
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            // A sound theme's folder also holds its index and subfolders, which cannot play.
            if (IsSoundFile(it->path())) {
                found.push_back({it->path().string(), it->path().stem().string()});
            }
        }
    }
    // The stable sort keeps sounds with equal names in folder order, so those of an earlier folder
    // stay ahead.
    std::stable_sort(found.begin(), found.end(), [](const Sound& a, const Sound& b) {
        return gui::CompareCaseInsensitive(a.name, b.name) < 0;
    });
    // Added after the sort to keep both rows at the top. Both have an empty path, so a lookup of
    // an empty path finds index 0, the "None" row, which the callers also use as their fallback.
    // The first real sound is at index 2.
    found.insert(found.begin(), {{"", LocalizedString("None")}, {"", "-"}});
    return found;
}

std::optional<std::size_t> soundMatchingPath(std::string_view path,
                                             const std::vector<Sound>& sounds) {
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        if (sounds[i].path == path) {
            return i;
        }
    }
    return std::nullopt;
}

// Turns typed text into the stored form: spaces go, commas become semicolons and one trailing
// semicolon is dropped. For example ".sit, .zip," becomes ".sit;.zip". No text at all gives an
// empty string.
std::string NormalisedPostProcessTypes(const std::optional<std::string>& typed) {
    std::string text;
    for (const char c : typed.value_or(std::string())) {
        if (c == ' ') {
            continue;
        }
        text.push_back(c == ',' ? ';' : c);
    }
    if (!text.empty() && text.back() == ';') {
        text.pop_back();
    }
    return text;
}

// The limit as a whole percentage of the total, truncated: 16384 of 131072 is 12.5 and gives 12. A
// share below one percent, such as 50 of 8192, truncates to 0 and is raised to 1. A total of zero
// or less also gives 1, which avoids the division.
std::int16_t BandwidthSliderPosition(std::int32_t limit, std::int32_t total) {
    if (total <= 0) {
        return 1;
    }
    const float percent = static_cast<float>(limit) / static_cast<float>(total) * 100.0f;
    // Clamped first because converting a float outside the 16-bit range is undefined; a limit far
    // above a small total can produce one.
    const auto position = static_cast<std::int16_t>(std::clamp(percent, -32768.0f, 32767.0f));
    return position == 0 ? 1 : position;
}

// Searching no folders still yields the two fixed rows, so the sound selections have a valid row 0
// before LoadFromCore searches the real folders.
PrefsWindowController::PrefsWindowController(UserDefaults& defaults)
    : defaults_(defaults),
      defaultsController_(std::make_unique<gui::UserDefaultsController>(defaults)),
      sounds_(findSounds({})) {
    openLists_.emplace(lists_);
}

void PrefsWindowController::LoadFromCore(std::int32_t pane) {
    defaults_.Set("systemplug", Value::Boolean(gSettings.systemPlug));
    // "Identify as" shows the string requests send, which a first start leaves to the loader.
    defaults_.Set("user agent type", Value::Int32(UserAgentTypeInEffect(gSettings.userAgentType)));
    // Resolved before the upload folder, whose last fallback is built from this path.
    downloadFolderPath_ = ResolvedPath(gDefaultFolderAlias);
    // The alias is shared with the core, so it is read under its lock; saveData replaces it under
    // the same one. GetIncomingFolder is therefore called with the lock held.
    gIncomingFolderLock.With([&] {
        uploadFolderPath_ = ResolvedPath(gIncomingFolderAlias);
        fs::path incoming;
        if (!uploadFolderPath_ && GetIncomingFolder(incoming, true)) {
            uploadFolderPath_ = incoming.string();
        }
    });
    // Reached when neither the alias nor the core gave a folder. The last saved path comes next,
    // then "Received Files" inside the download folder. If that is unknown as well, the path stays
    // empty.
    if (!uploadFolderPath_) {
        const std::string last = defaults_.String("last upload folder path");
        if (!last.empty()) {
            uploadFolderPath_ = last;
        } else if (downloadFolderPath_) {
            uploadFolderPath_ = (fs::path(*downloadFolderPath_) / kReceivedFilesFolder).string();
        }
    }
    typesToPostProcess_ = gSettings.postProcessTypes;
    bandwidthSettings_ = StoredDictionary("Bandwidth settings");
    outBandwidthSettings_ = StoredDictionary("Bandwidth settings2");
    inBandwidthSettings_ = StoredDictionary("server in Bandwidth settings");
    // Only a wholly empty dictionary is replaced; one with some keys missing is kept as stored.
    // The download bandwidth gets no such default here.
    for (Dictionary* server : {&outBandwidthSettings_, &inBandwidthSettings_}) {
        if (server->empty()) {
            *server = FactoryServerBandwidth();
        }
    }
    // Must precede the two soundMatchingPath calls below, because the selections are indexes into
    // this list.
    sounds_ = findSounds(SoundFolders());

    const Value types = defaults_.Object("pluginTypes");
    lists_.pluginTypes.SetContent(arrayOfExtensionMappingsWithArrayOfDictionaries(
        types.AsArray() ? *types.AsArray() : Array()));
    // Keeps the result for saveData, which passes it to writePluginData together with the edited
    // rows. The call works on the rows just set, so the list is rearranged after it.
    initialPluginTypes_ =
        updatePluginDataFromPlugin(lists_.pluginTypes.Content(), gSettings.systemPlug);
    lists_.pluginTypes.Rearrange();
    lists_.passwords.SetContent(setPasswordsFromAuthData());
    lists_.filters.SetContent(filtersFromPrefs());
    lists_.users.SetContent(setUsersFromPrefs());
    // The lambda returns a copy of the servers, so the rows are built after the lock is released.
    lists_.domains.SetContent(DomainRowsFromSensitiveServers(
        gSensitiveServers.With([](const std::vector<std::string>& servers) { return servers; })));
    lists_.domainLimit.SetContent(DomainLimitRowsFromTable(gSettings.domainLimits));
    mainAlpha_ = gSettings.mainWindow.windowAlpha;
    floaterAlpha_ = gSettings.floater.windowAlpha;
    floatAboveAll_ = gSettings.floater.global;
    lists_.pluginDomains.SetContent(
        PluginDomainRowsFromPrefs(defaults_.Object("special cased domains")));
    bgColour_ = ColourOf(gSettings.dockBackground, gSettings.dockBackgroundAlpha);
    fgColour_ = ColourOf(gSettings.dockForeground, gSettings.dockForegroundAlpha);
    // A new round of editing starts with no filter change pending; CommitFilters raises the flag
    // again if the rows differ.
    gRefileAfterFilterChange = false;
    // A saved sound that is no longer in any folder selects row 0, "None".
    selectedQueueSound_ = soundMatchingPath(gSettings.queueSound, sounds_).value_or(0);
    selectedDownloadSound_ = soundMatchingPath(gSettings.downloadSound, sounds_).value_or(0);
    // With -1 no pane is asked for, and AwakeFromNib falls back to the last pane used unless an
    // earlier load named one.
    if (pane != -1) {
        paneToSwitchTo_ = std::to_string(pane);
    }
}

// The setup type is read after the revert and before the observer is added. The observer thus
// starts from the value in effect and does not run for the initial fill. The returned index is
// empty when the wanted pane is unknown.
std::optional<std::size_t> PrefsWindowController::AwakeFromNib() {
    defaultsController_->SetInitialValues(PreferencesWindowInitialValues());
    defaultsController_->Revert();
    const std::string first = paneToSwitchTo_.value_or(defaults_.String("last pref pane"));
    lastSetupType_ = gui::IntegerValueOf(defaultsController_->ValueForKey("setup type"));
    // The callback captures this controller and passes lastSetupType_ along with the plug-in rows,
    // so the observation token is kept as a member beside them.
    setupTypeObservation_ = defaultsController_->Observe(
        "setup type", [this](std::string_view, const Value&, const Value&) {
            FollowSetupType(*defaultsController_, lists_.pluginTypes, lastSetupType_);
        });
    return FindPaneWithIdent(first);
}

// Selections are indexes and the new list may order sounds differently, so both selected sounds
// are copied before the list is replaced and then found again by path. One that has gone falls
// back to row 0.
void PrefsWindowController::setSounds(std::vector<Sound> sounds) {
    const Sound download = selectedDownloadSound();
    const Sound queue = selectedQueueSound();
    sounds_ = std::move(sounds);
    selectedDownloadSound_ = soundMatchingPath(download.path, sounds_).value_or(0);
    selectedQueueSound_ = soundMatchingPath(queue.path, sounds_).value_or(0);
}

Dictionary* PrefsWindowController::BandwidthDictionary(std::string_view name) {
    // Shares the lookup with the const version. Casting const away is allowed because this object
    // is itself not const here.
    return const_cast<Dictionary*>(std::as_const(*this).BandwidthDictionary(name));
}

const Dictionary* PrefsWindowController::BandwidthDictionary(std::string_view name) const {
    if (name == "bandwidthSettings") {
        return &bandwidthSettings_;
    }
    if (name == "outBandwidthSettings") {
        return &outBandwidthSettings_;
    }
    if (name == "inBandwidthSettings") {
        return &inBandwidthSettings_;
    }
    return nullptr;
}

// A key with a dot, such as "bandwidthSettings.total", is split at the first dot into a dictionary
// name and an entry. Unknown names, absent entries and unset strings all give an empty value. A
// dictionary's name alone is not a key, so asking for "bandwidthSettings" gives an empty value
// too.
Value PrefsWindowController::ValueForKey(std::string_view key) const {
    const std::size_t dot = key.find('.');
    if (dot != std::string_view::npos) {
        const Dictionary* dict = BandwidthDictionary(key.substr(0, dot));
        if (!dict) {
            return Value();
        }
        const auto found = dict->find(std::string(key.substr(dot + 1)));
        return found == dict->end() ? Value() : found->second;
    }
    if (key == "downloadFolderPath") {
        return downloadFolderPath_ ? Value::String(*downloadFolderPath_) : Value();
    }
    if (key == "uploadFolderPath") {
        return uploadFolderPath_ ? Value::String(*uploadFolderPath_) : Value();
    }
    if (key == "typesToPostProcess") {
        return typesToPostProcess_ ? Value::String(*typesToPostProcess_) : Value();
    }
    if (key == "mainAlpha") {
        return Value::Real(mainAlpha_);
    }
    if (key == "floaterAlpha") {
        return Value::Real(floaterAlpha_);
    }
    if (key == "floatAboveAll") {
        return Value::Boolean(floatAboveAll_);
    }
    if (key == "selectedDownloadSound") {
        return Value::Int32(static_cast<std::int32_t>(selectedDownloadSound_));
    }
    if (key == "selectedQueueSound") {
        return Value::Int32(static_cast<std::int32_t>(selectedQueueSound_));
    }
    return Value();
}

// The single route for edits to these properties. The old value is read before the change, and the
// new one is read back through ValueForKey, so observers see what was kept and not what was passed
// in: a sound index of 99 in a list of 10 is reported as 0. An unknown key without a dot returns
// with no notice.
void PrefsWindowController::ChangeValue(std::string_view key, Value value) {
    const Value old = ValueForKey(key);
    const std::size_t dot = key.find('.');
    if (dot != std::string_view::npos) {
        if (Dictionary* dict = BandwidthDictionary(key.substr(0, dot))) {
            dict->insert_or_assign(std::string(key.substr(dot + 1)), std::move(value));
        }
    } else if (key == "downloadFolderPath") {
        downloadFolderPath_ = StringOrNone(value);
    } else if (key == "uploadFolderPath") {
        uploadFolderPath_ = StringOrNone(value);
    } else if (key == "typesToPostProcess") {
        typesToPostProcess_ = StringOrNone(value);
    } else if (key == "mainAlpha") {
        mainAlpha_ = NumberOf(value);
    } else if (key == "floaterAlpha") {
        floaterAlpha_ = NumberOf(value);
    } else if (key == "floatAboveAll") {
        // Accepts a number as well as a boolean, any nonzero number counting as true.
        floatAboveAll_ = value.AsBoolean().value_or(NumberOf(value) != 0);
    } else if (key == "selectedDownloadSound" || key == "selectedQueueSound") {
        // Negative numbers become 0 before the cast, since as an unsigned size they would turn
        // into huge indexes. Indexes past the end then fall back to 0.
        const auto index = static_cast<std::size_t>(std::max(0, gui::IntegerValueOf(value)));
        (key == "selectedQueueSound" ? selectedQueueSound_ : selectedDownloadSound_) =
            index < sounds_.size() ? index : 0;
    } else {
        return;
    }
    DidChangeValue(key, old, ValueForKey(key));
}

void PrefsWindowController::SetValueForKey(std::string_view key, Value value) {
    ChangeValue(key, std::move(value));
}

// The shown path changes at once, but the alias is replaced only when the folder exists and a
// reference to it can be made. saveData stores the download folder only while such an alias is
// waiting.
void PrefsWindowController::SetDownloadFolder(const fs::path& folder) {
    ChangeValue("downloadFolderPath", Value::String(folder.string()));
    if (IsFolder(folder)) {
        if (auto alias = FileRef::Create(folder)) {
            downloadFolderAlias_ = std::move(alias);
        }
    }
}

// Without `takeAlias` only the shown path changes, and an alias already waiting stays in place.
void PrefsWindowController::SetUploadFolder(const fs::path& folder, bool takeAlias) {
    ChangeValue("uploadFolderPath", Value::String(folder.string()));
    if (takeAlias && IsFolder(folder)) {
        if (auto alias = FileRef::Create(folder)) {
            uploadFolderAlias_ = std::move(alias);
        }
    }
}

void PrefsWindowController::downloadFolderPicked(const fs::path& folder) {
    SetDownloadFolder(folder);
}

void PrefsWindowController::uploadFolderPicked(const fs::path& folder) {
    SetUploadFolder(folder, true);
}

void PrefsWindowController::bwSelectionChanged(std::int32_t tag) {
    static constexpr std::int32_t kTotals[] = {8192,   16384,  32768,  65536,
                                               131072, 163840, 262144, 737280};
    // Tags count from 1 and the array from 0, so tag 1 gives 8192 and tag 8 gives 737280. Other
    // tags change nothing. Only the total is set; the limit keeps its value.
    if (tag >= 1 && tag <= 8) {
        ChangeValue("bandwidthSettings.total", Value::Int32(kTotals[tag - 1]));
    }
}

void PrefsWindowController::resetPostProcessTypes() {
    ChangeValue("typesToPostProcess", Value::String(kFactoryPostProcessTypes));
}

void PrefsWindowController::setPluginTypesToDefaults() {
    lists_.pluginTypes.SetContent(
        arrayOfExtensionMappingsWithArrayOfDictionaries(cocoasetup::defaultPluginTypes()));
}

void PrefsWindowController::RevertDownloadFolder() {
    // The folder a first start downloads into, made when missing.
    const fs::path folder = DefaultDownloadFolderFallback();
    // If the folder cannot be made, the current choice stays.
    if (EnsureFolder(folder) == noErr) {
        SetDownloadFolder(folder);
    }
}

// Leaves one user, Guest, with an empty password and the folders from ShareableFolders, and puts
// both server directions back to factory values.
void PrefsWindowController::RevertSharingExtras() {
    auto guest = std::make_shared<SharingUserRow>("Guest");
    guest->folders() = ShareableFolders();
    guest->setPassword("");
    lists_.users.SetContent({guest});
    outBandwidthSettings_ = FactoryServerBandwidth();
    inBandwidthSettings_ = FactoryServerBandwidth();
    // The whole dictionary was replaced and ValueForKey has no value for its bare name, so the
    // notice carries empty values. It only signals a change, and observers have to read the
    // entries themselves.
    DidChangeValue("outBandwidthSettings", Value(), Value());
    DidChangeValue("inBandwidthSettings", Value(), Value());
    const fs::path incoming = fs::path(downloadFolderPath_.value_or("")) / kReceivedFilesFolder;
    // The alias is taken only if the folder and its parents could be made; otherwise just the path
    // is shown.
    SetUploadFolder(incoming, CreateFolderWithParents(incoming));
}

// Puts the factory table into the defaults controller first, then resets what the controller
// object and its lists hold for that pane. An ident with neither a table nor the Floater's special
// case is ignored.
void PrefsWindowController::revertPane(std::int32_t ident) {
    const auto factory = FactoryTableOf(ident);
    if (!factory && ident != kFloaterPane) {
        return;
    }
    if (factory) {
        for (const auto& [key, value] : factory()) {
            defaultsController_->SetValueForKey(key, value);
        }
    }
    switch (ident) {
        case kDownloadsPane:
            RevertDownloadFolder();
            ChangeValue("selectedQueueSound", Value::Int32(0));
            ChangeValue("selectedDownloadSound", Value::Int32(0));
            break;
        case kConnectionPane:
            bandwidthSettings_ = FactoryDownloadBandwidth();
            DidChangeValue("bandwidthSettings", Value(), Value());
            break;
        case kGeneralPane:
            resetPostProcessTypes();
            // The observer added in AwakeFromNib listens to this key and is handed the plug-in
            // rows. In a full revert the Plugin pane comes later and sets those rows to their
            // defaults.
            defaultsController_->SetValueForKey("setup type", Value::Int32(1));
            break;
        case kPluginPane:
            setPluginTypesToDefaults();
            break;
        case kPasswordsPane:
            lists_.passwords.SetContent({});
            break;
        case kFiltersPane:
            lists_.filters.SetContent(FactoryFilters());
            break;
        case kSharingPane:
            RevertSharingExtras();
            break;
        case kSensitivePane:
            lists_.domains.SetContent({});
            lists_.domainLimit.SetContent({});
            break;
        case kFloaterPane:
            ChangeValue("floatAboveAll", Value::Boolean(false));
            ChangeValue("floaterAlpha", Value::Real(1.0));
            break;
        case kDockPane:
            fgColour_ = {1.0, 0.0, 0.0, 0.4};
            // Fractions of 65535, the scale ColourOf and ColourDictionary use; 50176 is about
            // 0.766.
            bgColour_ = {50176 / 65535.0, 55808 / 65535.0, 60160 / 65535.0, 1.0};
            DidChangeValue("fgColour", Value(), Value());
            break;
        case kInterfacePane:
            ChangeValue("mainAlpha", Value::Real(1.0));
            break;
        case kBrowserPane:
            lists_.pluginDomains.SetContent({});
            break;
        default:
            break;
    }
}

// The Browser pane is skipped in the loop because revertPane would also apply its factory table;
// here only its domain rows are emptied.
void PrefsWindowController::revertToInitialValues() {
    defaultsController_->RevertToInitialValues();
    defaultsController_->SetValueForKey("plugin deactivated", Value::Boolean(false));
    for (const PaneEntry& pane : PreferencePanes()) {
        if (pane.ident != kBrowserPane) {
            revertPane(pane.ident);
        }
    }
    lists_.pluginDomains.SetContent({});
}

void PrefsWindowController::saveData() {
    // Taken before the reload, which can change the setting; the comparison further down needs the
    // old value to notice a switch.
    const bool systemPlugBefore = gSettings.systemPlug;
    Dictionary batch;
    batch.insert_or_assign("special cased domains",
                           SpecialCasedDomainsFromRows(lists_.pluginDomains.Content()));
    batch.insert_or_assign("blackList", BlackListFromRows(lists_.domains.Content()));
    batch.insert_or_assign("domainLimits", DomainLimitsFromRows(lists_.domainLimit.Content()));
    // An alias waits here only if a folder was chosen or reverted since the last save. Otherwise
    // the alias and its path are left out of the batch and keep their stored values.
    if (downloadFolderAlias_) {
        gDefaultFolderAlias = std::move(downloadFolderAlias_);
        // Moving from an optional leaves it engaged, so without the reset the next save would take
        // the emptied alias for a new choice.
        downloadFolderAlias_.reset();
        batch.insert_or_assign("Default folder alias",
                               Value::Data(FileRefData(*gDefaultFolderAlias)));
        batch.insert_or_assign("last default path",
                               Value::String(downloadFolderPath_.value_or("")));
    }
    if (uploadFolderAlias_) {
        gIncomingFolderLock.With([&] {
            // The bytes are taken before the alias is moved away.
            const Bytes data = FileRefData(*uploadFolderAlias_);
            gIncomingFolderAlias = std::move(uploadFolderAlias_);
            uploadFolderAlias_.reset();
            batch.insert_or_assign("Default incoming folder alias", Value::Data(data));
            batch.insert_or_assign("last upload folder path",
                                   Value::String(uploadFolderPath_.value_or("")));
        });
    }
    batch.insert_or_assign("queue sound", Value::String(selectedQueueSound().path));
    batch.insert_or_assign("download sound", Value::String(selectedDownloadSound().path));
    batch.insert_or_assign("Bandwidth settings", Value::MakeDictionary(bandwidthSettings_));
    batch.insert_or_assign("Bandwidth settings2", Value::MakeDictionary(outBandwidthSettings_));
    batch.insert_or_assign("server in Bandwidth settings",
                           Value::MakeDictionary(inBandwidthSettings_));
    // The normalised text also replaces the typed text in the member, so the pane's value and the
    // stored one agree.
    typesToPostProcess_ = NormalisedPostProcessTypes(typesToPostProcess_);
    batch.insert_or_assign("postprocesstypes", Value::String(*typesToPostProcess_));
    batch.insert_or_assign("pluginTypes",
                           Value::MakeArray(arrayOfDictionariesWithArrayOfExtensionMappings(
                               lists_.pluginTypes.Content())));
    batch.insert_or_assign("pluginTypes base version", Value::Int32(kPluginTypesBaseVersion));
    {
        // Only the passwords typed in the panes are the user's to be told about; the reload
        // below reads the keyring for itself.
        const PasswordsStoredByUser storing;
        CommitSavedPasswords(lists_.passwords.Content());
        batch.insert_or_assign("Users", CommitSharingUsers(lists_.users.Content()));
    }
    CommitFilters(lists_.filters.Content(), batch);
    batch.insert_or_assign("dockForRGBA", ColourDictionary(fgColour_));
    batch.insert_or_assign("dockBackRGBA", ColourDictionary(bgColour_));
    // Everything gathered above is stored before LoadPreferences runs, so the reload reads the new
    // values.
    Preferences().SetMultiple(batch);

    Service<PreferenceStore>().LoadPreferences(true);
    Service<SourceList>().ShowFixedRowsAsSettingsSay();
    // The plug-in follows "systemplug" to its other folder, and its table the edited rows.
    if (gSettings.systemPlug != systemPlugBefore) {
        RemoveBrowserPlugins();
    }
    // The plug-in's own data is written only with setup type 1. It gets the edited rows along with
    // the types LoadFromCore kept.
    if (gui::IntegerValueOf(defaultsController_->ValueForKey("setup type")) == 1) {
        InstalledBrowserPlugin plugin;
        PluginTypeTable::writePluginData(lists_.pluginTypes.Content(), initialPluginTypes_, plugin,
                                         gSettings.systemPlug);
    }
    // The window alphas and the floater's level are not in the batch but go straight into
    // gSettings, so they are set after the reload. The floater's two values must be in place
    // before RecreateFloater shows its new window.
    ApplyMainWindowSettings(mainAlpha_);
    gSettings.floater.windowAlpha = static_cast<float>(floaterAlpha_);
    gSettings.floater.global = floatAboveAll_;
    RecreateFloater();
}

}  // namespace zl
