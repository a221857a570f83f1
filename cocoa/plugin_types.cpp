/*
 * Turns the user's rows of file extensions and MIME types into the type table of the installed
 * browser plug-in, and reads that table back to set the rows' enabled flags. Rows are loaded from
 * stored dictionaries and edited through string keys that report each change; BuildPluginMimeTable
 * merges them before setPluginTypes writes them into the plug-in. The dictionaries made from the
 * complete rows also serve as a snapshot, which writePluginData compares with an earlier one to
 * decide whether a write is needed. Rows are shared pointers, so a flag set here is seen by every
 * holder of the row.
 */
#include "cocoa/plugin_types.h"

#include <algorithm>
#include <set>

#include "cocoa/preference_lists.h"
#include "cocoa/row_values.h"
#include "cocoa/whitespace.h"
#include "core/toolbox_helpers.h"
#include "platform/files/standard_folders.h"
#include "platform/gui/localized_strings.h"
#include "platform/prefs/user_defaults.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kShortestMimeType = 3;

// The type file lies inside the plug-in, so replacing the plug-in replaces this file as well.
fs::path TypeFileIn(const fs::path& folder) {
    return folder / kBrowserPluginName / kPluginTypeFileInPlugin;
}

}  // namespace

std::shared_ptr<ExtensionMapping> ExtensionMapping::mappingWithDescription(std::string description,
                                                                           std::string extension,
                                                                           std::string mimetypes,
                                                                           bool enabled) {
    auto mapping = std::make_shared<ExtensionMapping>();
    mapping->description_ = std::move(description);
    mapping->extension_ = std::move(extension);
    mapping->mimetypes_ = std::move(mimetypes);
    mapping->enabled_ = enabled;
    return mapping;
}

void ExtensionMapping::SetText(std::optional<std::string>& field, std::string_view key,
                               std::optional<std::string> text) {
    // Both old values are read before the field is overwritten, because the summary is computed
    // from the extension: changing "zip" to "sit" on an enabled row reports "zip; " as the old
    // summary and "sit; " as the new one.
    const Value old = OptionalString(field);
    const Value oldSummary = ValueForKey("stringIfEnabled");
    field = std::move(text);
    DidChangeValue(key, old, OptionalString(field));
    if (key == "extension") {
        DidChangeValue("stringIfEnabled", oldSummary, ValueForKey("stringIfEnabled"));
    }
}

void ExtensionMapping::setTypeDescription(std::optional<std::string> description) {
    SetText(description_, "typeDescription", std::move(description));
}

void ExtensionMapping::setExtension(std::optional<std::string> extension) {
    SetText(extension_, "extension", std::move(extension));
}

void ExtensionMapping::setMimetypes(std::optional<std::string> mimetypes) {
    SetText(mimetypes_, "mimetypes", std::move(mimetypes));
}

void ExtensionMapping::setEnabled(bool enabled) {
    const Value oldSummary = ValueForKey("stringIfEnabled");
    const bool old = enabled_;
    enabled_ = enabled;
    DidChangeValue("enabled", Value::Boolean(old), Value::Boolean(enabled));
    DidChangeValue("stringIfEnabled", oldSummary, ValueForKey("stringIfEnabled"));
}

std::string ExtensionMapping::stringIfEnabled() const {
    return enabled_ ? extension_.value_or("(null)") + "; " : std::string();
}

bool ExtensionMapping::IsComplete() const {
    return description_ && extension_ && mimetypes_;
}

Value ExtensionMapping::ValueForKey(std::string_view key) const {
    if (key == "typeDescription") {
        return OptionalString(description_);
    }
    if (key == "extension") {
        return OptionalString(extension_);
    }
    if (key == "mimetypes") {
        return OptionalString(mimetypes_);
    }
    if (key == "enabled") {
        return Value::Boolean(enabled_);
    }
    if (key == "stringIfEnabled") {
        return Value::String(stringIfEnabled());
    }
    return Value();
}

// Assigns without validating; dropping the dot and refusing duplicates happen only in
// ValidateValueForKey. "stringIfEnabled" is derived, so setting it changes nothing, and a value
// that is not a boolean turns "enabled" off.
void ExtensionMapping::SetValueForKey(std::string_view key, Value value) {
    if (key == "typeDescription") {
        setTypeDescription(StringOrNone(value));
    } else if (key == "extension") {
        setExtension(StringOrNone(value));
    } else if (key == "mimetypes") {
        setMimetypes(StringOrNone(value));
    } else if (key == "enabled") {
        setEnabled(value.AsBoolean().value_or(false));
    }
}

std::optional<gui::ValidationError> ExtensionMapping::ValidateValueForKey(std::string_view key,
                                                                          Value& proposed) const {
    if (key != "extension") {
        return std::nullopt;
    }
    std::string extension = StringOrNone(proposed).value_or("");
    // The dot is looked for before trimming, so ". zip" becomes "zip" while " .zip" keeps its dot,
    // and "..zip" loses only the first one.
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    extension = TrimWhitespace(extension);
    // The cleaned text is handed back even when the duplicate check below refuses it. With no
    // preference lists open, that check is skipped.
    proposed = Value::String(extension);
    const PreferenceLists* lists = OpenPreferenceLists();
    if (lists && lists->extensionMappingExistsWithExtension(extension)) {
        return gui::RowValidationError(gui::FormatString(
            gui::LocalizedString("There is already an entry with the extension %@"), {extension}));
    }
    return std::nullopt;
}

ExtensionMappings arrayOfExtensionMappingsWithArrayOfDictionaries(const Array& dictionaries) {
    ExtensionMappings mappings;
    for (const Value& entry : dictionaries) {
        // An entry that is not a dictionary reads as an empty one and still yields a row, disabled
        // and without texts, so rows keep the positions of their entries. Being incomplete, it
        // drops out when the list is turned back into dictionaries.
        static const Dictionary kEmpty;
        const Dictionary& dict = entry.AsDictionary() ? *entry.AsDictionary() : kEmpty;
        auto text = [&](std::string_view key) {
            const std::string* found = FindString(dict, key);
            return found ? std::optional<std::string>(*found) : std::nullopt;
        };
        auto mapping = std::make_shared<ExtensionMapping>();
        mapping->setTypeDescription(text("description"));
        mapping->setExtension(text("extension"));
        mapping->setMimetypes(text("mimetypes"));
        mapping->setEnabled(FindBoolean(dict, "enabled").value_or(false));
        mappings.push_back(std::move(mapping));
    }
    return mappings;
}

Array arrayOfDictionariesWithArrayOfExtensionMappings(const ExtensionMappings& mappings) {
    Array out;
    for (const auto& mapping : mappings) {
        if (mapping->IsComplete()) {
            out.push_back(
                Value::MakeDictionary({{"description", Value::String(*mapping->typeDescription())},
                                       {"extension", Value::String(*mapping->extension())},
                                       {"mimetypes", Value::String(*mapping->mimetypes())},
                                       {"enabled", Value::Boolean(mapping->enabled())}}));
        }
    }
    return out;
}

std::vector<PluginMimeType> BuildPluginMimeTable(const ExtensionMappings& mappings) {
    std::vector<PluginMimeType> table;
    for (const auto& mapping : mappings) {
        if (!mapping->enabled() || !mapping->IsComplete()) {
            continue;
        }
        // Whitespace is removed before the split, so it neither separates types nor counts towards
        // the shortest length.
        for (const std::string& piece : SplitAtCommas(DeleteWhitespace(*mapping->mimetypes()))) {
            if (piece.size() < kShortestMimeType) {
                continue;
            }
            // If the rows "sit" and "hqx" both list "application/x-stuffit", the table gets one
            // entry with the extensions "sit,hqx" and the first row's description. Types are
            // compared exactly, so two that differ in case stay apart.
            const auto known =
                std::find_if(table.begin(), table.end(),
                             [&](const PluginMimeType& t) { return t.type == piece; });
            if (known != table.end()) {
                known->extensions += "," + *mapping->extension();
            } else {
                table.push_back({piece, *mapping->extension(), *mapping->typeDescription()});
            }
        }
    }
    return table;
}

Array enabledExtensions(const ExtensionMappings& mappings) {
    Array out;
    for (const auto& mapping : mappings) {
        // Only the extension is needed here, so a row too incomplete for the MIME table can still
        // be listed.
        if (mapping->enabled() && mapping->extension()) {
            out.push_back(Value::String(*mapping->extension()));
        }
    }
    return out;
}

void setEnabledExtensions(const ExtensionMappings& mappings, const Array& extensions) {
    // A working copy from which each match is struck out, so that one entry enables one row. With
    // two "zip" rows, a list holding "zip" once enables the first and turns the second off;
    // holding it twice enables both.
    Array remaining = extensions;
    for (const auto& mapping : mappings) {
        const auto match = std::find_if(remaining.begin(), remaining.end(), [&](const Value& v) {
            return mapping->extension() && v.AsString() && *v.AsString() == *mapping->extension();
        });
        mapping->setEnabled(match != remaining.end());
        if (match != remaining.end()) {
            remaining.erase(match);
        }
    }
}

void PluginTypeTable::writePluginData(const ExtensionMappings& mappings, const Array& initialTypes,
                                      BrowserPluginFiles& plugin, bool systemPlug) {
    const std::optional<fs::path> folder = BrowserPluginFolder(systemPlug);
    const bool current = folder && !plugin.IsBrowserPluginOutdated(*folder);
    // Only complete rows enter the comparison, so editing a row that stays incomplete causes no
    // write by itself. Without a plug-in folder `current` is false, and setPluginTypes then
    // returns fnfErr.
    if (current && arrayOfDictionariesWithArrayOfExtensionMappings(mappings) == initialTypes) {
        return;
    }
    setPluginTypes(BuildPluginMimeTable(mappings), plugin, systemPlug);
}

OSStatus PluginTypeTable::setPluginTypes(const std::vector<PluginMimeType>& table,
                                         BrowserPluginFiles& plugin, bool systemPlug) {
    const std::optional<fs::path> folder = BrowserPluginFolder(systemPlug);
    if (!folder) {
        return fnfErr;
    }
    // The fresh copy has to come before the write, since it replaces the whole plug-in and would
    // discard type lists written earlier. If the type file is absent afterwards, the call ends
    // with fnfErr and no alert.
    plugin.InstallFreshCopy(*folder);
    const fs::path typeFile = TypeFileIn(*folder);
    std::error_code error;
    if (!fs::exists(typeFile, error)) {
        return fnfErr;
    }
    ResourceFile resources;
    OSStatus status = ResourceFile::Read(typeFile, resources);
    if (status == noErr) {
        SetPluginMimeTypes(resources, table);
        status = resources.Write(typeFile);
    }
    if (status != noErr) {
        RunFormattedAlert(AlertType::Stop, "%s",
                          gui::LocalizedString("Could not open the plugin file").c_str());
        return status;
    }
    // Reached only after the types were written; the failures above return without making either
    // of these calls.
    plugin.RestorePluginFileMappings();
    plugin.InstallPluginFileMappings(*folder / kBrowserPluginName);
    return noErr;
}

std::vector<std::string> PluginTypeTable::getPluginTypes(bool systemPlug) {
    std::vector<std::string> extensions;
    const fs::path folder = StandardFolder(systemPlug ? StandardFolderKind::LocalInternetPlugIns
                                                      : StandardFolderKind::UserInternetPlugIns);
    ResourceFile resources;
    if (ResourceFile::Read(TypeFileIn(folder), resources) != noErr) {
        return extensions;
    }
    std::set<std::string> seen;
    for (const PluginMimeType& type : GetPluginMimeTypes(resources)) {
        for (std::string& piece : SplitAtCommas(type.extensions)) {
            // The set takes a copy of the piece, so the original can be moved out afterwards. An
            // extension listed under two types is kept once.
            if (seen.insert(piece).second) {
                extensions.push_back(std::move(piece));
            }
        }
    }
    return extensions;
}

void InstallBrowserPlugin(BrowserPluginFiles& plugin, bool systemPlug) {
    const Value stored = UserDefaults::Standard().Object("pluginTypes");
    const ExtensionMappings mappings = arrayOfExtensionMappingsWithArrayOfDictionaries(
        stored.AsArray() ? *stored.AsArray() : Array());
    // The empty initial types equal the rows only when no row is complete. A single complete row,
    // even a disabled one, therefore causes a write although the installed plug-in is current.
    PluginTypeTable::writePluginData(mappings, {}, plugin, systemPlug);
}

Array updatePluginDataFromPlugin(const ExtensionMappings& mappings, bool systemPlug) {
    std::map<std::string, std::shared_ptr<ExtensionMapping>> byExtension;
    for (const auto& mapping : mappings) {
        if (mapping->extension()) {
            // emplace keeps the first row of an extension, so among duplicates only that one can
            // be turned on again below. All flags are cleared in this loop, before the plug-in's
            // list is applied.
            byExtension.emplace(*mapping->extension(), mapping);
        }
        mapping->setEnabled(false);
    }
    for (const std::string& extension : PluginTypeTable::getPluginTypes(systemPlug)) {
        if (const auto found = byExtension.find(extension); found != byExtension.end()) {
            found->second->setEnabled(true);
        }
    }
    // Taken after the flags are set, so a commit without edits compares equal and leaves a current
    // plug-in alone.
    return arrayOfDictionariesWithArrayOfExtensionMappings(mappings);
}

void FollowSetupType(gui::UserDefaultsController& defaults,
                     gui::ArrayController<ExtensionMapping>& list, std::int32_t& lastSetupType) {
    const std::int32_t setupType = gui::IntegerValueOf(defaults.ValueForKey("setup type"));
    if (setupType == lastSetupType) {
        return;
    }
    // Any change to a value other than 2 restores the saved list, not just a change away from 2.
    // If no array was saved, every row is turned off.
    if (setupType == 2) {
        defaults.SetValueForKey("last enabled extensions",
                                Value::MakeArray(enabledExtensions(list.Content())));
    } else {
        const Value last = defaults.ValueForKey("last enabled extensions");
        setEnabledExtensions(list.Content(), last.AsArray() ? *last.AsArray() : Array());
        // The flags were set on the rows directly, so the controller is told to arrange its list
        // again.
        list.Rearrange();
    }
    lastSetupType = setupType;
}

}  // namespace zl
