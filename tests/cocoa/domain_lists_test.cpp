/*
 * Checks the rows behind the domain lists of the preferences: how an edited domain is validated,
 * and how rows are built from stored values and turned back. Validation looks for duplicates
 * through the currently open PreferenceLists, so its result depends on whether an
 * OpenPreferenceListsScope is alive. The conversions work on the rows alone and leave out those
 * without a domain.
 */
#include "cocoa/domain_lists.h"

#include <gtest/gtest.h>

#include "cocoa/preference_lists.h"

namespace zl {
namespace {

class DomainListsTest : public ::testing::Test {
  protected:
    DomainListsTest() {
        lists_.domains.SetContent(DomainRowsFromSensitiveServers({"Example.com", ".slow.org"}));
        lists_.domainLimit.SetContent(DomainLimitRowsFromTable({{"mirror.net", 2}}));
    }
    PreferenceLists lists_;
    // Declared after lists_, so it is destroyed first and the lists outlive the scope that refers
    // to them.
    OpenPreferenceListsScope open_{lists_};
};

TEST_F(DomainListsTest, ADomainIsTrimmedAndRefusedWhenItsListHasItInAnyCase) {
    auto row = lists_.domains.Add();
    // The result is an optional error, so false means the value was accepted; the trimmed text is
    // what gets stored.
    EXPECT_FALSE(gui::SetValidatedValue(*row, "domain", Value::String("  new.org\n")));
    EXPECT_EQ(row->ValueForKey("domain"), Value::String("new.org"));

    // The error quotes the trimmed text as typed, not the spelling in the list, and the row keeps
    // its former domain.
    const auto refused = gui::SetValidatedValue(*row, "domain", Value::String(" example.COM"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused,
              (gui::ValidationError{"com.quarnel", 0,
                                    "There is already an entry for the domain example.COM"}));
    EXPECT_EQ(row->ValueForKey("domain"), Value::String("new.org"));
    // Its own domain is refused as well; the other list's domain is accepted.
    EXPECT_TRUE(gui::SetValidatedValue(*row, "domain", Value::String("new.org")));
    EXPECT_FALSE(gui::SetValidatedValue(*row, "domain", Value::String("mirror.net")));

    // A limit row is compared with the limit list only: mirror.net clashes there in any case,
    // while example.com is free because it is in the other list.
    auto limit = lists_.domainLimit.Add();
    EXPECT_TRUE(gui::SetValidatedValue(*limit, "domain", Value::String("Mirror.Net")));
    EXPECT_FALSE(gui::SetValidatedValue(*limit, "domain", Value::String("example.com")));
}

TEST(DomainLists, WithNoWindowOpenADomainIsOnlyTrimmed) {
    // The rest depends on no scope being open, since an open list would bring in the duplicate
    // test.
    ASSERT_EQ(OpenPreferenceLists(), nullptr);
    DomainListValidatingDictionary row;
    EXPECT_FALSE(gui::SetValidatedValue(row, "domain", Value::String(" example.com ")));
    EXPECT_EQ(row.ValueForKey("domain"), Value::String("example.com"));
}

TEST(DomainLists, RowsFromThePreferencesAndBackInRowOrder) {
    // A null preference gives no rows, and no rows give an empty array, not null.
    const PluginDomainRows pluginDomains = PluginDomainRowsFromPrefs(Value());
    EXPECT_TRUE(pluginDomains.empty());
    EXPECT_EQ(SpecialCasedDomainsFromRows(pluginDomains), Value::MakeArray());
    EXPECT_EQ(BlackListFromRows({}), Value::MakeArray());

    const Value special = Value::MakeArray({Value::String("b.com"), Value::String("a.com")});
    PluginDomainRows rows = PluginDomainRowsFromPrefs(special);
    // A row with no domain is skipped on the way back, so the result equals the array the rows
    // came from.
    rows.push_back(gui::ValidatingDictionary::WithDictionary({}));
    EXPECT_EQ(SpecialCasedDomainsFromRows(rows), special);

    DomainRows servers = DomainRowsFromSensitiveServers({"z.org", "a.org"});
    servers.push_back(std::make_shared<DomainListValidatingDictionary>());
    EXPECT_EQ(BlackListFromRows(servers),
              Value::MakeArray({Value::String("z.org"), Value::String("a.org")}));
}

TEST(DomainLists, LimitsWithoutADomainAreDroppedAndMissingLimitsAreZero) {
    // The limit is an Int64 in the row but is written back as an Int32.
    DomainLimitRows rows = DomainLimitRowsFromTable({{"a.com", 3}});
    EXPECT_EQ(rows.front()->ValueForKey("limit"), Value::Int64(3));
    auto noDomain = std::make_shared<DomainLimitListValidatingDictionary>();
    noDomain->SetValueForKey("limit", Value::Int64(9));
    auto noLimit = std::make_shared<DomainLimitListValidatingDictionary>();
    noLimit->SetValueForKey("domain", Value::String("b.com"));
    rows.push_back(noDomain);
    rows.push_back(noLimit);
    EXPECT_EQ(DomainLimitsFromRows(rows),
              Value::MakeDictionary({{"a.com", Value::Int32(3)}, {"b.com", Value::Int32(0)}}));
}

}  // namespace
}  // namespace zl
