#pragma once

// The preferences window's model, without widgets: what the window shows when it opens (from the
// core's globals and the preferences), the values it holds apart from the user defaults, the
// revert of each pane to its factory values, and the commit of its own values into the core.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cocoa/preference_lists.h"
#include "platform/files/file_ref.h"
#include "platform/gui/key_value.h"
#include "platform/gui/user_defaults_controller.h"
#include "platform/prefs/user_defaults.h"

namespace zl {

// The panes by their number (the argument of ShowPreferencesWindow).
enum PreferencePane : std::int32_t {
    kDownloadsPane = 0,
    kQueuePane = 1,
    kConnectionPane = 3,
    kGeneralPane = 4,
    kPluginPane = 5,
    kPasswordsPane = 6,
    kFiltersPane = 7,
    kSharingPane = 8,
    kSensitivePane = 10,
    kAdvancedPane = 11,
    kFloaterPane = 12,
    kDockPane = 13,
    kInterfacePane = 14,
    kBrowserPane = 15,
    kiTunesPane = 16,
    kUploadsPane = 17,
};

struct PaneEntry {
    const char* name;  // English; the window shows it through the string table
    std::int32_t ident;
};
// The sixteen panes in display order.
const std::vector<PaneEntry>& PreferencePanes();
// The position of the pane whose ident (a decimal string) is exactly `ident`.
std::optional<std::size_t> FindPaneWithIdent(std::string_view ident);

// A choice of the sound pop-ups: the entry "None" and the separator have an empty path.
struct Sound {
    std::string path;
    std::string name;
    bool operator==(const Sound&) const = default;
};
// The sound folders in the order they are listed: the system's sound themes, then the user's.
std::vector<std::filesystem::path> SoundFolders();
// "None", the separator, then every entry of the folders sorted by name ignoring case.
std::vector<Sound> findSounds(const std::vector<std::filesystem::path>& folders);
// The index of the first sound with that path, none when no sound has it.
std::optional<std::size_t> soundMatchingPath(std::string_view path,
                                             const std::vector<Sound>& sounds);

// A colour with components from 0 to 1.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const Colour&) const = default;
};

class PrefsWindowController : public gui::KeyValueCoding {
  public:
    explicit PrefsWindowController(UserDefaults& defaults = UserDefaults::Standard());

    // What opening does before the window is made: every value from the core and the
    // preferences; `pane` (-1: the last shown one) becomes the pane to show first.
    void LoadFromCore(std::int32_t pane);
    // The defaults controller gets the factory tables as initial values and shows the stored
    // values; the pane to show first (its position in PreferencePanes()), none for the nib's.
    std::optional<std::size_t> AwakeFromNib();

    gui::UserDefaultsController& defaultsController() { return *defaultsController_; }
    PreferenceLists& lists() { return lists_; }
    UserDefaults& userDefaults() { return defaults_; }

    // Keys: "downloadFolderPath", "uploadFolderPath", "typesToPostProcess", "mainAlpha",
    // "floaterAlpha", "floatAboveAll", "selectedDownloadSound" and "selectedQueueSound" (an
    // index into sounds()), and key paths into the three bandwidth dictionaries
    // ("bandwidthSettings.limit", "outBandwidthSettings.status", ...).
    Value ValueForKey(std::string_view key) const override;
    void SetValueForKey(std::string_view key, Value value) override;

    const std::optional<std::string>& downloadFolderPath() const { return downloadFolderPath_; }
    const std::optional<std::string>& uploadFolderPath() const { return uploadFolderPath_; }
    const std::optional<FileRef>& downloadFolderAlias() const { return downloadFolderAlias_; }
    const std::optional<FileRef>& uploadFolderAlias() const { return uploadFolderAlias_; }
    const std::optional<std::string>& typesToPostProcess() const { return typesToPostProcess_; }
    const Dictionary& bandwidthSettings() const { return bandwidthSettings_; }
    const Dictionary& outBandwidthSettings() const { return outBandwidthSettings_; }
    const Dictionary& inBandwidthSettings() const { return inBandwidthSettings_; }
    const std::vector<Sound>& sounds() const { return sounds_; }
    const Sound& selectedDownloadSound() const { return sounds_.at(selectedDownloadSound_); }
    const Sound& selectedQueueSound() const { return sounds_.at(selectedQueueSound_); }
    const Colour& fgColour() const { return fgColour_; }
    const Colour& bgColour() const { return bgColour_; }
    void setFgColour(const Colour& colour) { fgColour_ = colour; }
    void setBgColour(const Colour& colour) { bgColour_ = colour; }
    double mainAlpha() const { return mainAlpha_; }
    double floaterAlpha() const { return floaterAlpha_; }
    bool floatAboveAll() const { return floatAboveAll_; }
    const std::optional<std::string>& paneToSwitchTo() const { return paneToSwitchTo_; }
    void setSounds(std::vector<Sound> sounds);

    // The end of a folder sheet that was confirmed: the path, and a new alias when it leads to
    // a folder.
    void downloadFolderPicked(const std::filesystem::path& folder);
    void uploadFolderPicked(const std::filesystem::path& folder);
    // The connection-type pop-up: "total" by the item's tag (0 and tags above 8 keep it).
    void bwSelectionChanged(std::int32_t tag);
    void resetPostProcessTypes();
    void setPluginTypesToDefaults();

    // The pane's factory values into the window; nothing is stored until the commit.
    void revertPane(std::int32_t ident);
    // Every pane's factory values (the whole window's revert).
    void revertToInitialValues();

    // The commit of the window's own values: one batch of keys, the core's tables, then the
    // reload of the preferences and what shows in the main window.
    void saveData();

  private:
    void SetDownloadFolder(const std::filesystem::path& folder);
    void SetUploadFolder(const std::filesystem::path& folder, bool takeAlias);
    void RevertSharingExtras();
    void RevertDownloadFolder();
    Dictionary* BandwidthDictionary(std::string_view name);
    const Dictionary* BandwidthDictionary(std::string_view name) const;
    void ChangeValue(std::string_view key, Value value);

    UserDefaults& defaults_;
    std::unique_ptr<gui::UserDefaultsController> defaultsController_;
    PreferenceLists lists_;
    std::optional<OpenPreferenceListsScope> openLists_;

    std::optional<FileRef> downloadFolderAlias_;  // a pick not yet committed
    std::optional<std::string> downloadFolderPath_;
    std::optional<FileRef> uploadFolderAlias_;
    std::optional<std::string> uploadFolderPath_;
    std::optional<std::string> typesToPostProcess_;
    Dictionary bandwidthSettings_;
    Dictionary outBandwidthSettings_;
    Dictionary inBandwidthSettings_;
    std::vector<Sound> sounds_;
    std::size_t selectedDownloadSound_ = 0;
    std::size_t selectedQueueSound_ = 0;
    Colour fgColour_;
    Colour bgColour_;
    double mainAlpha_ = 1;
    double floaterAlpha_ = 1;
    bool floatAboveAll_ = false;
    std::optional<std::string> paneToSwitchTo_;
    Array initialPluginTypes_;
    std::int32_t lastSetupType_ = 0;
    gui::ObservationToken setupTypeObservation_;
};

// The post-process list as the commit stores it: "," becomes ";", spaces go, and one ";" at
// the end goes.
std::string NormalisedPostProcessTypes(const std::optional<std::string>& typed);
// The slider position of a download limit: limit / total in percent, at least 1.
std::int16_t BandwidthSliderPosition(std::int32_t limit, std::int32_t total);

}  // namespace zl
