/*
 * Checks the items behind several preference lists: filters, shared folders, password types and
 * sharing users, and the name test of the add-user sheet. Setters and validators normalise what is
 * typed, and some rules reach beyond one item. A filter's name is compared with the open
 * PreferenceLists, and whether a user can be removed depends on the sort order and the selection.
 */
#include "cocoa/preference_items.h"

#include <gtest/gtest.h>

#include "cocoa/preference_lists.h"

namespace zl {
namespace {

TEST(FilterItem, ATypedExtensionListBecomesDottedPiecesWithoutEmptyOnes) {
    const struct {
        const char* typed;
        std::vector<std::string> expected;
    } cases[] = {
        {" .sit; zip ;;dmg; ", {".sit", ".zip", ".dmg"}},
        {".;x;", {".x"}},
        {"", {}},
        {"t ar\n;.g z", {".tar", ".gz"}},
    };
    for (const auto& c : cases) {
        FilterItem filter;
        filter.setExtensions(c.typed);
        EXPECT_EQ(filter.extensionsArray(), c.expected) << c.typed;
    }
    // The constructor takes its list as given: "m4a" gets no dot, unlike typed text.
    const FilterItem given("Music", {".mp3", "m4a"}, true);
    EXPECT_EQ(given.extensions(), ".mp3; m4a");
}

TEST(FilterItem, FolderNamesAreTrimmedCheckedAndKeptUnique) {
    PreferenceLists lists;
    lists.filters.SetContent(
        {std::make_shared<FilterItem>("Images", std::vector<std::string>{".gif"}, true)});
    OpenPreferenceListsScope open(lists);
    const struct {
        const char* proposed;
        bool relative;
        const char* stored;  // nullptr: refused
        const char* message;
    } cases[] = {
        {"  Music ", true, "Music", nullptr},
        {" .Music", true, "Music", nullptr},
        {"..Music", true, ".Music", nullptr},
        {".", true, nullptr, "A filter may not have an empty name."},
        {"   ", true, nullptr, "A filter may not have an empty name."},
        {"Downloads", false, "~/Downloads", nullptr},
        {"/tmp/x", false, "/tmp/x", nullptr},
        {"~/x", false, "~/x", nullptr},
        {"Images", true, nullptr, "There is already a filter with that name."},
        {"images", true, "images", nullptr},
    };
    for (const auto& c : cases) {
        FilterItem filter;
        // Set before validating, because the flag decides which of the two rules applies to the
        // name.
        filter.setNameIsRelativeToDownloadFolder(c.relative);
        const auto error = gui::SetValidatedValue(filter, "folderName", Value::String(c.proposed));
        if (c.stored) {
            EXPECT_FALSE(error) << c.proposed;
            EXPECT_EQ(filter.folderName(), c.stored) << c.proposed;
        } else {
            ASSERT_TRUE(error) << c.proposed;
            EXPECT_EQ(*error, (gui::ValidationError{"com.quarnel", 0, c.message}));
            EXPECT_EQ(filter.folderName(), std::nullopt);
        }
    }
    // The row being edited counts too.
    auto own = lists.filters.Content().front();
    EXPECT_TRUE(gui::SetValidatedValue(*own, "folderName", Value::String("Images")));
}

TEST(FilterItem, ListsCompareByNameAndExtensionsInOrderButNotByTheRelativeFlag) {
    auto a = std::make_shared<FilterItem>("A", std::vector<std::string>{".a"}, true);
    auto b = std::make_shared<FilterItem>("B", std::vector<std::string>{".b"}, true);
    auto aAbsolute = std::make_shared<FilterItem>("A", std::vector<std::string>{".a"}, false);
    // The first items are separate objects that differ only in the flag, so the comparison goes by
    // content and not by pointer.
    EXPECT_TRUE(FilterItem::filterArray({a, b}, {aAbsolute, b}));
    EXPECT_FALSE(FilterItem::filterArray({a, b}, {b, a}));
    EXPECT_FALSE(FilterItem::filterArray({a}, {a, b}));
}

TEST(Folder, DownloadingImpliesListing) {
    Folder folder("Shared", 0x100001);
    folder.setDownloadFrom(true);
    EXPECT_TRUE(folder.view());
    folder.setView(false);
    EXPECT_FALSE(folder.downloadFrom());
    // Listing again does not bring downloading back; the link works only from downloading to
    // listing and from not listing to not downloading.
    folder.setView(true);
    EXPECT_FALSE(folder.downloadFrom());
    folder.setDownloadFrom(true);
    // The copy keeps name and uid but starts with both flags off, although they are on in the
    // original.
    const auto copy = folder.copy();
    EXPECT_EQ(copy->name(), "Shared");
    EXPECT_EQ(copy->uid(), 0x100001u);
    EXPECT_FALSE(copy->view() || copy->downloadFrom());
}

TEST(PasswordType, ThreeSharedSchemes) {
    ASSERT_EQ(PasswordType::allPasswordTypes().size(), 3u);
    EXPECT_EQ(PasswordType::passwordTypeForType(2)->title(), "https");
    // Equal pointers: the lookup hands out the shared object from the list, not a new one. A
    // number past the end gives null.
    EXPECT_EQ(PasswordType::passwordTypeForType(2), PasswordType::allPasswordTypes()[2]);
    EXPECT_EQ(PasswordType::passwordTypeForType(3), nullptr);

    PreferenceLists lists;
    const auto row = lists.passwords.Add();
    EXPECT_EQ(row->type()->title(), "http");
    EXPECT_EQ(row->ValueForKey("password"), Value());
}

TEST(SharingUsers, GuestFirstInTheSelectionCannotBeRemoved) {
    PreferenceLists lists;
    lists.users.SetContent(
        {std::make_shared<SharingUserRow>("Guest"), std::make_shared<SharingUserRow>("anna")});
    lists.users.SetSelectionIndexes({0});  // sorted: Guest, anna
    EXPECT_FALSE(lists.users.CanRemove());
    lists.users.SetSelectionIndexes({0, 1});
    // Guest at the front of the selection blocks the whole removal, so anna stays too.
    EXPECT_FALSE(lists.users.Remove());
    lists.users.SetSelectionIndexes({1});
    EXPECT_TRUE(lists.users.CanRemove());
    // Guest behind another selected user: the standard rule applies.
    lists.users.SetSortDescriptors({{"name", false}});
    lists.users.SetSelectionIndexes({0, 1});
    EXPECT_TRUE(lists.users.Remove());
    EXPECT_EQ(lists.users.Content().size(), 0u);
}

TEST(AddUserSheet, OkNeedsACharacterThatIsNotWhiteSpace) {
    EXPECT_FALSE(AddUserSheetAcceptsName(""));
    // White space is judged beyond ASCII: the last three bytes form a single UTF-8 character that
    // counts as such.
    EXPECT_FALSE(AddUserSheetAcceptsName(" \t\n\xE2\x80\xA8"));
    EXPECT_TRUE(AddUserSheetAcceptsName(" a "));
}

}  // namespace
}  // namespace zl
