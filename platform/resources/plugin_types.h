#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/resource_file.h"

namespace zl {

// The browser plug-in's type file: 'STR#' 128 holds a MIME type and its comma-separated
// extensions per pair of strings, 'STR#' 127 the description of each type, in the same order.
inline constexpr std::int16_t kPluginTypesResourceID = 128;
inline constexpr std::int16_t kPluginDescriptionsResourceID = 127;

// The plug-in's folder in an Internet Plug-Ins folder, and its type file inside it.
inline constexpr const char* kBrowserPluginName = "Zephlow Browser Plugin.plugin";
inline constexpr const char* kPluginTypeFileInPlugin =
    "Contents/Resources/Zephlow Browser Plugin.rsrc";

struct PluginMimeType {
    std::string type;
    std::string extensions;
    std::string description;
    bool operator==(const PluginMimeType&) const = default;
};

// The pieces of a list separated by "," (extensions, MIME types), empty ones included.
std::vector<std::string> SplitAtCommas(std::string_view text);

// Replaces both lists (unnamed); every other resource stays.
void SetPluginMimeTypes(ResourceFile& file, const std::vector<PluginMimeType>& types);
// The pairs of 'STR#' 128 with their descriptions (empty where 127 has none).
std::vector<PluginMimeType> GetPluginMimeTypes(const ResourceFile& file);

// The types as a Unix plug-in announces them: "type:extensions:description;" per type. ":" and
// ";" inside a field would end it early, so they are left out of every field.
std::string NpapiMimeDescription(const std::vector<PluginMimeType>& types);

}  // namespace zl
