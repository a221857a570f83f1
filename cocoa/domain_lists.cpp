/*
 * Turns stored domain settings into editable rows, checks edits of a row's domain, and turns the
 * rows back into values to store. Both validating row classes share ValidateDomain and differ only
 * in the PreferenceLists test they hand it. That test looks at the lists of the open window, so
 * the outcome of an edit depends on the other rows there.
 */
#include "cocoa/domain_lists.h"

#include "cocoa/preference_lists.h"
#include "cocoa/whitespace.h"
#include "platform/gui/localized_strings.h"

namespace zl {

namespace {

constexpr const char* kDomain = "domain";
constexpr const char* kLimit = "limit";

// Trims the proposed domain and refuses one the list holds already.
std::optional<gui::ValidationError> ValidateDomain(std::string_view key, Value& proposed,
                                                   bool (PreferenceLists::*exists)(std::string_view)
                                                       const) {
    // Other keys, such as "limit", pass unchecked and unchanged.
    if (key != kDomain) {
        return std::nullopt;
    }
    const std::string* text = proposed.AsString();
    const std::string domain = TrimWhitespace(text ? *text : "");
    // Written back before the duplicate test, so the caller gets the trimmed text even when it is
    // refused. A proposal that is not text becomes an empty domain.
    proposed = Value::String(domain);
    const PreferenceLists* lists = OpenPreferenceLists();
    // Without open lists there is nothing to compare with, and the domain is accepted.
    if (lists && (lists->*exists)(domain)) {
        return gui::RowValidationError(gui::FormatString(
            gui::LocalizedString("There is already an entry for the domain %@"), {domain}));
    }
    return std::nullopt;
}

template <typename Rows>
Value DomainsOf(const Rows& rows) {
    return Value::MakeArray(gui::ArrayWithObjectsForKey(rows, kDomain, true));
}

}  // namespace

std::optional<gui::ValidationError> DomainListValidatingDictionary::ValidateValueForKey(
    std::string_view key, Value& proposed) const {
    return ValidateDomain(key, proposed, &PreferenceLists::domainExistsWithDomain);
}

std::optional<gui::ValidationError> DomainLimitListValidatingDictionary::ValidateValueForKey(
    std::string_view key, Value& proposed) const {
    return ValidateDomain(key, proposed, &PreferenceLists::domainLimitExistsWithDomain);
}

// A value that is not an array gives no rows. These rows are plain validating dictionaries, so
// ValidateDomain does not run for them.
PluginDomainRows PluginDomainRowsFromPrefs(const Value& specialCasedDomains) {
    PluginDomainRows rows;
    if (const Array* domains = specialCasedDomains.AsArray()) {
        for (const Value& domain : *domains) {
            rows.push_back(gui::ValidatingDictionary::WithDictionary({{kDomain, domain}}));
        }
    }
    return rows;
}

DomainRows DomainRowsFromSensitiveServers(const std::vector<std::string>& servers) {
    DomainRows rows;
    for (const std::string& server : servers) {
        rows.push_back(
            gui::ValidatingDictionary::WithMutableDictionary<DomainListValidatingDictionary>(
                std::make_shared<Dictionary>(Dictionary{{kDomain, Value::String(server)}})));
    }
    return rows;
}

// The map hands over its domains in sorted order, which becomes the row order. Limits are widened
// as unsigned, so a stored -1 appears in its row as 4294967295; a 32-bit signed value could not
// hold that.
DomainLimitRows DomainLimitRowsFromTable(const std::map<std::string, std::int32_t>& limits) {
    DomainLimitRows rows;
    for (const auto& [domain, limit] : limits) {
        rows.push_back(
            gui::ValidatingDictionary::WithMutableDictionary<DomainLimitListValidatingDictionary>(
                std::make_shared<Dictionary>(
                    Dictionary{{kDomain, Value::String(domain)},
                               {kLimit, Value::Int64(static_cast<std::uint32_t>(limit))}})));
    }
    return rows;
}

Value SpecialCasedDomainsFromRows(const PluginDomainRows& rows) {
    return DomainsOf(rows);
}

Value BlackListFromRows(const DomainRows& rows) {
    return DomainsOf(rows);
}

Value DomainLimitsFromRows(const DomainLimitRows& rows) {
    // Limits and domains are paired by index, so both arrays need a place for each row. Leaving
    // out rows without a value, as DomainsOf does, would shift one against the other.
    const Array limits = gui::ArrayWithObjectsForKey(rows, kLimit);
    const Array domains = gui::ArrayWithObjectsForKey(rows, kDomain);
    Dictionary table;
    for (std::size_t i = 0; i < domains.size(); ++i) {
        const std::string* domain = domains[i].AsString();
        if (!domain) {
            continue;
        }
        // The last row wins when a domain occurs twice: limits 5 and then 9 for the same domain
        // store 9.
        table.insert_or_assign(*domain, Value::Int32(gui::IntegerValueOf(limits[i])));
    }
    return Value::MakeDictionary(std::move(table));
}

}  // namespace zl
