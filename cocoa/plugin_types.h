#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/browser_components.h"
#include "platform/gui/array_controller.h"
#include "platform/gui/key_value.h"
#include "platform/gui/user_defaults_controller.h"
#include "platform/resources/plugin_types.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// One row of the Plugin pane: a file extension (without its dot), its MIME types separated by
// "," (blanks and line ends anywhere are ignored), a description and whether the plug-in claims
// it.
class ExtensionMapping : public gui::KeyValueCoding {
  public:
    ExtensionMapping() = default;
    static std::shared_ptr<ExtensionMapping> mappingWithDescription(std::string description,
                                                                    std::string extension,
                                                                    std::string mimetypes,
                                                                    bool enabled);

    const std::optional<std::string>& typeDescription() const { return description_; }
    const std::optional<std::string>& extension() const { return extension_; }
    const std::optional<std::string>& mimetypes() const { return mimetypes_; }
    bool enabled() const { return enabled_; }
    void setTypeDescription(std::optional<std::string> description);
    void setExtension(std::optional<std::string> extension);
    void setMimetypes(std::optional<std::string> mimetypes);
    void setEnabled(bool enabled);
    // "<extension>; " when enabled, else "".
    std::string stringIfEnabled() const;
    // Description, extension and MIME types all present (empty texts count as present).
    bool IsComplete() const;

    // Keys "typeDescription", "extension", "mimetypes", "enabled" and "stringIfEnabled", which
    // changes with "extension" and "enabled".
    Value ValueForKey(std::string_view key) const override;
    void SetValueForKey(std::string_view key, Value value) override;
    // "extension": one leading "." dropped, then trimmed; refused when any mapping of the open
    // window has it already, ignoring case (this one included).
    std::optional<gui::ValidationError> ValidateValueForKey(std::string_view key,
                                                            Value& proposed) const override;

  private:
    void SetText(std::optional<std::string>& field, std::string_view key,
                 std::optional<std::string> text);

    std::optional<std::string> description_ = std::string();
    std::optional<std::string> extension_;
    std::optional<std::string> mimetypes_;
    bool enabled_ = true;
};

using ExtensionMappings = std::vector<std::shared_ptr<ExtensionMapping>>;

// The "pluginTypes" format and back: {"description", "extension", "mimetypes", "enabled"} per
// complete mapping; a missing "enabled" reads as off.
ExtensionMappings arrayOfExtensionMappingsWithArrayOfDictionaries(const Array& dictionaries);
Array arrayOfDictionariesWithArrayOfExtensionMappings(const ExtensionMappings& mappings);

// The MIME table of the enabled complete mappings: each type once, in order of first
// appearance, with the extensions of every mapping that lists it (joined by ",") and the
// description of the first. Pieces of two characters or fewer are skipped.
std::vector<PluginMimeType> BuildPluginMimeTable(const ExtensionMappings& mappings);

// The extensions of the enabled mappings in list order, and setting the flags from such a list
// (each entry enables the first mapping with that extension, exactly compared).
Array enabledExtensions(const ExtensionMappings& mappings);
void setEnabledExtensions(const ExtensionMappings& mappings, const Array& extensions);

// The installed browser plug-in, as the type table reaches it. The first-run set-up provides
// the real one; without it nothing is installed.
class BrowserPluginFiles {
  public:
    virtual ~BrowserPluginFiles() = default;
    // The plug-in is missing from `folder` or older than the copy the application carries.
    virtual bool IsBrowserPluginOutdated(const std::filesystem::path& folder) = 0;
    // Replaces the plug-in in `folder` with the application's copy.
    virtual OSStatus InstallFreshCopy(const std::filesystem::path& folder) = 0;
    virtual void RestorePluginFileMappings() = 0;
    virtual void InstallPluginFileMappings(const std::filesystem::path& plugin) = 0;
};

// The class operations of the plug-in's type table; they need no open window.
struct PluginTypeTable {
    // Writes the table when the mappings differ from `initialTypes` or the installed plug-in
    // is missing or outdated.
    static void writePluginData(const ExtensionMappings& mappings, const Array& initialTypes,
                                BrowserPluginFiles& plugin, bool systemPlug);
    // Installs a fresh plug-in and writes its type lists. An unopenable type file is reported
    // with the alert "Could not open the plugin file"; nothing else is shown.
    static OSStatus setPluginTypes(const std::vector<PluginMimeType>& table,
                                   BrowserPluginFiles& plugin, bool systemPlug);
    // The extensions the installed plug-in claims, each once, in order of first appearance;
    // empty when anything is missing.
    static std::vector<std::string> getPluginTypes(bool systemPlug);
};

// The first-run set-up's install: the table of the user default "pluginTypes", written unless
// the installed plug-in is current and the table is empty.
void InstallBrowserPlugin(BrowserPluginFiles& plugin, bool systemPlug);

// What the Plugin pane does when it opens: every mapping off but those the installed plug-in
// claims. Returns the snapshot the commit compares with.
Array updatePluginDataFromPlugin(const ExtensionMappings& mappings, bool systemPlug);

// The observer of "setup type" on the window's defaults controller: declining the components
// (2) keeps the enabled extensions as "last enabled extensions"; going back restores them.
void FollowSetupType(gui::UserDefaultsController& defaults,
                     gui::ArrayController<ExtensionMapping>& list, std::int32_t& lastSetupType);

}  // namespace zl
