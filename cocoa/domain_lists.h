#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/validating_dictionary.h"

namespace zl {

// A row {"domain"} of the sensitive-servers list ("blackList").
class DomainListValidatingDictionary : public gui::ValidatingDictionary {
  public:
    using ValidatingDictionary::ValidatingDictionary;
    // "domain": trimmed; refused when the open window's list has it already, ignoring case
    // (this row included).
    std::optional<gui::ValidationError> ValidateValueForKey(std::string_view key,
                                                            Value& proposed) const override;
};

// A row {"domain", "limit"} of the per-domain limits ("domainLimits").
class DomainLimitListValidatingDictionary : public gui::ValidatingDictionary {
  public:
    using ValidatingDictionary::ValidatingDictionary;
    std::optional<gui::ValidationError> ValidateValueForKey(std::string_view key,
                                                            Value& proposed) const override;
};

using DomainRows = std::vector<std::shared_ptr<DomainListValidatingDictionary>>;
using DomainLimitRows = std::vector<std::shared_ptr<DomainLimitListValidatingDictionary>>;
using PluginDomainRows = std::vector<std::shared_ptr<gui::ValidatingDictionary>>;

// The rows as the window opens: from the user default "special cased domains", the core's
// sensitive servers and the core's domain limits.
PluginDomainRows PluginDomainRowsFromPrefs(const Value& specialCasedDomains);
DomainRows DomainRowsFromSensitiveServers(const std::vector<std::string>& servers);
DomainLimitRows DomainLimitRowsFromTable(const std::map<std::string, std::int32_t>& limits);

// The commit's values: the domains of the rows in row order (rows without one left out), and
// the limits by domain (a row without a domain dropped, one without a limit stored as 0).
Value SpecialCasedDomainsFromRows(const PluginDomainRows& rows);
Value BlackListFromRows(const DomainRows& rows);
Value DomainLimitsFromRows(const DomainLimitRows& rows);

}  // namespace zl
