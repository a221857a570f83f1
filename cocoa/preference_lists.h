#pragma once

#include <string_view>

#include "cocoa/domain_lists.h"
#include "cocoa/plugin_types.h"
#include "cocoa/preference_items.h"
#include "cocoa/sharing_user_rows.h"
#include "platform/gui/array_controller.h"

namespace zl {

// The list panes of the preferences window: one array controller per list, sorted as the panes
// show them. The row validators check new values against the lists of the open window.
struct PreferenceLists {
    PreferenceLists();

    gui::ArrayController<ExtensionMapping> pluginTypes;
    gui::ArrayController<PasswordItem> passwords;
    gui::ArrayController<FilterItem> filters;
    gui::ArrayController<SharingUserRow> users;
    gui::ArrayController<DomainListValidatingDictionary> domains;
    gui::ArrayController<DomainLimitListValidatingDictionary> domainLimit;
    gui::ArrayController<gui::ValidatingDictionary> pluginDomains;

    // Each answers whether a row of its list, the one being edited included, has the value.
    bool extensionMappingExistsWithExtension(std::string_view extension) const;  // any case
    bool filterExistsWithName(std::string_view name) const;                      // exact
    bool domainExistsWithDomain(std::string_view domain) const;                  // any case
    bool domainLimitExistsWithDomain(std::string_view domain) const;             // any case
};

// The lists of the open preferences window; none while no window is open.
const PreferenceLists* OpenPreferenceLists();

// Makes `lists` the open window's for as long as it lives.
class OpenPreferenceListsScope {
  public:
    explicit OpenPreferenceListsScope(const PreferenceLists& lists);
    ~OpenPreferenceListsScope();
    OpenPreferenceListsScope(const OpenPreferenceListsScope&) = delete;
    OpenPreferenceListsScope& operator=(const OpenPreferenceListsScope&) = delete;

  private:
    const PreferenceLists* previous_;
};

}  // namespace zl
