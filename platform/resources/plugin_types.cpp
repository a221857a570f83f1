/*
 * Keeps a list of MIME types as two parallel string lists in a resource file, and turns such a
 * list into the one-line text a plug-in announces. SetPluginMimeTypes flattens each record into
 * two neighbouring strings of one list and one string of the other, so position alone links them.
 * GetPluginMimeTypes walks both lists by the same positions to rebuild the records.
 */
#include "platform/resources/plugin_types.h"

#include <algorithm>

#include "platform/resources/string_list.h"

namespace zl {

namespace {

std::string WithoutSeparators(std::string text) {
    std::erase_if(text, [](char c) { return c == ':' || c == ';'; });
    return text;
}

}  // namespace

// The text after the last comma is a piece too, so "a,,b" gives "a", "" and "b", and an empty text
// gives one empty piece rather than none.
std::vector<std::string> SplitAtCommas(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string_view::npos;
         start = comma + 1) {
        pieces.emplace_back(text.substr(start, comma - start));
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

void SetPluginMimeTypes(ResourceFile& file, const std::vector<PluginMimeType>& types) {
    std::vector<std::string> pairs;
    std::vector<std::string> descriptions;
    for (const PluginMimeType& type : types) {
        pairs.push_back(type.type);
        pairs.push_back(type.extensions);
        descriptions.push_back(type.description);
    }
    file.Remove(kStringListResourceType, kPluginDescriptionsResourceID);
    file.Remove(kStringListResourceType, kPluginTypesResourceID);
    file.Add({kStringListResourceType, kPluginDescriptionsResourceID, std::string(), 0,
              MakeStringList(descriptions)});
    file.Add(
        {kStringListResourceType, kPluginTypesResourceID, std::string(), 0, MakeStringList(pairs)});
}

std::vector<PluginMimeType> GetPluginMimeTypes(const ResourceFile& file) {
    std::vector<PluginMimeType> types;
    const Resource* pairs = file.Find(kStringListResourceType, kPluginTypesResourceID);
    if (!pairs) {
        return types;
    }
    const std::vector<std::string> strings = ReadStringList(pairs->data);
    const Resource* described = file.Find(kStringListResourceType, kPluginDescriptionsResourceID);
    const std::vector<std::string> descriptions =
        described ? ReadStringList(described->data) : std::vector<std::string>();
    // Strings i and i + 1 share description i / 2, so strings 4 and 5 take description 2. A last
    // string without a partner is dropped: five strings give two types.
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
        const std::size_t k = i / 2;
        types.push_back({strings[i], strings[i + 1],
                         k < descriptions.size() ? descriptions[k] : std::string()});
    }
    return types;
}

std::string NpapiMimeDescription(const std::vector<PluginMimeType>& types) {
    std::string out;
    for (const PluginMimeType& type : types) {
        out += WithoutSeparators(type.type) + ":" + WithoutSeparators(type.extensions) + ":" +
               WithoutSeparators(type.description) + ";";
    }
    return out;
}

}  // namespace zl
