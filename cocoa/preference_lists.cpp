/*
 * Sorts the preference lists, answers whether a list already holds a given text, and keeps the
 * pointer through which row validators reach the lists of the open window. The four lookups share
 * one scan that reads rows through their key-value keys. OpenPreferenceListsScope sets that
 * pointer and puts the earlier one back, without owning the lists.
 */
#include "cocoa/preference_lists.h"

#include <algorithm>

namespace zl {

namespace {

const PreferenceLists* gOpenPreferenceLists = nullptr;

// A row whose value under the key is not text never matches. Case is ignored only when the caller
// asks for it.
template <typename Row>
bool ListHasText(const gui::ArrayController<Row>& list, std::string_view key, std::string_view text,
                 bool ignoringCase) {
    const auto& rows = list.Content();
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
        const Value value = row->ValueForKey(key);
        const std::string* held = value.AsString();
        return held && (ignoringCase ? gui::EqualsCaseInsensitive(*held, text) : *held == text);
    });
}

}  // namespace

PreferenceLists::PreferenceLists() {
    pluginTypes.SetSortDescriptors({{"enabled", false}, {"typeDescription", true}});
    passwords.SetSortDescriptors({{"server", true}});
    filters.SetSortDescriptors({{"folderName", true}});
    users.SetSortDescriptors({{"name", true}});
    domains.SetSortDescriptors({{"domain", true}});
    domainLimit.SetSortDescriptors({{"domain", true}});
    ConfigurePasswordArrayController(passwords);
    ConfigureUsersArrayController(users);
}

bool PreferenceLists::extensionMappingExistsWithExtension(std::string_view extension) const {
    return ListHasText(pluginTypes, "extension", extension, true);
}

bool PreferenceLists::filterExistsWithName(std::string_view name) const {
    return ListHasText(filters, "folderName", name, false);
}

bool PreferenceLists::domainExistsWithDomain(std::string_view domain) const {
    return ListHasText(domains, "domain", domain, true);
}

bool PreferenceLists::domainLimitExistsWithDomain(std::string_view domain) const {
    return ListHasText(domainLimit, "domain", domain, true);
}

const PreferenceLists* OpenPreferenceLists() {
    return gOpenPreferenceLists;
}

OpenPreferenceListsScope::OpenPreferenceListsScope(const PreferenceLists& lists)
    : previous_(gOpenPreferenceLists) {
    gOpenPreferenceLists = &lists;
}

// Putting back the earlier pointer instead of null lets scopes nest, as long as they end in the
// reverse order of their start.
OpenPreferenceListsScope::~OpenPreferenceListsScope() {
    gOpenPreferenceLists = previous_;
}

}  // namespace zl
