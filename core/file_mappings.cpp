/*
 * Carries a plug-in's file type claims from its resource file into the mapping store, hands stored
 * claims back, and sets up the post-processing lookup. Installing reads the resource first, then
 * takes write access, edits one in-memory mapping and writes it back. The other functions are
 * independent single steps.
 */
#include "core/file_mappings.h"

#include <string>
#include <vector>

#include "core/system_actions.h"
#include "core/toolbox_helpers.h"
#include "platform/internetconfig/mapping_store.h"
#include "platform/internetconfig/plugin_mappings.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/mac_roman.h"
#include "platform/resources/plugin_types.h"
#include "platform/resources/resource_file.h"
#include "platform/resources/string_list.h"
#include "platform/strings/localized_strings.h"

namespace zl {

namespace fs = std::filesystem;

void InstallPluginFileMappings(const fs::path& pluginBundle) {
    const fs::path typeFile = pluginBundle / kPluginTypeFileInPlugin;
    std::error_code error;
    // The error code overload does not throw, so a path that cannot be checked counts as missing
    // and ends here without an alert.
    if (!fs::exists(typeFile, error)) {
        return;
    }
    ResourceFile resources;
    if (ResourceFile::Read(typeFile, resources) != noErr) {
        RunFormattedAlert(AlertType::Stop, "%s",
                          LocalizedString("Could not open the plugin file").c_str());
        return;
    }
    const Resource* list = resources.Find(kStringListResourceType, kPluginTypesResourceID);
    if (!list || ic::BeginReadWriteAccess() != noErr) {
        return;
    }
    Bytes mapping;
    if (ic::ReadMapping(mapping) != noErr) {
        return;
    }
    const std::vector<std::string> strings = ReadStringList(list->data);
    // Strings alternate between a MIME type and its comma-separated extensions. A last string
    // without a partner is ignored: of five strings, the pairs at 0 and 2 are used.
    for (std::size_t pair = 0; pair + 1 < strings.size(); pair += 2) {
        const std::string mimeType = MacRomanFromUtf8(strings[pair]);
        for (const std::string& extension : SplitAtCommas(strings[pair + 1])) {
            ic::AddPluginFileMapping(mapping, MacRomanFromUtf8(extension), mimeType);
        }
    }
    ic::WriteMapping(mapping);
}

void RestoreAllTypeData() {
    // Best effort: the set-up goes on whatever the store says.
    ic::RestoreStoredPluginHandlers();
}

void InstallFileMappingLookup() {
    SetFileMappingLookup(
        [](std::string_view) -> std::optional<FileMapping> { return FileMapping{true}; });
}

void RepairFoundationMIMEString() {
    PreferenceDomain& domain = Preferences();
    domain.Set("safari fix removed", Value::Boolean(true));
    domain.Synchronize();
}

}  // namespace zl
