#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/host_tables.h"
#include "platform/values/value.h"

namespace zl {

// One "Favourites" entry into a favourite: the password from the keychain, else from an older
// store's "data" value. `passwordUnread` is set when the keychain could not be asked and the
// entry holds no older value: the empty password then stands for "unknown".
Favourite FavouriteFromPrefsEntry(std::string_view name, const Dictionary& entry,
                                  bool* passwordUnread = nullptr);
// One favourite into a "Favourites" entry; its password goes to the keychain only, unless it
// is empty because it could not be read. The status is the keychain's, noErr when the password
// was kept (or had nothing to keep).
Dictionary FavouriteToPrefsEntry(const Favourite& favourite, bool passwordUnread = false,
                                 OSStatus* keychainStatus = nullptr);

// Makes a new gFavourites from the preference value (none when absent). Passwords that the
// preference still holds are moved to the keychain and "Favourites" is written again without
// them; a keychain that refuses leaves the preference as it is.
void LoadFavourites(const Value& favourites);

// The table in the "Favourites" format. An older "data" value of the stored preference stays
// only in an entry whose password the keychain could not take; items of favourites that the
// table no longer holds leave the keychain.
Dictionary CopyFavouritesForPrefs(const FavouriteTable& table);

// Enters a favourite in gFavourites, replacing one of the same name, and saves the table. A
// missing name takes the address as given; an address that is no Bonjour name and has no port
// gets the default sharing port ":2550"; an empty user or "guest" becomes "Guest". While My
// Servers is shown, its row replaces the old one's.
void AddFavourite(const std::optional<std::string>& name, const std::string& address,
                  const std::string& user, const std::string& password, bool rendezvous);

// An address without a port reaches the default sharing port.
std::string AddressWithSharingPort(const std::string& address);

// What the edit-favourite window changes.
struct FavouriteChange {
    std::string name;
    std::string address;
    std::string user;
    std::string password;
};
enum class FavouriteEditResult { kChanged, kGone, kEmptyName, kNameTaken };
// Gives the favourite its new address, account and name, and saves the table. Its record (so its
// main-list row) and its connection stay its own under the new name. Nothing changes for a
// favourite that is gone, an empty name or a name another favourite has.
FavouriteEditResult EditFavourite(std::string_view name, const FavouriteChange& change);

// Removes the favourites selected in the main list, and their rows while My Servers is shown;
// other selected rows stay. Saves the table.
void RemoveSelectedFavourites();

// Writes gFavourites as "Favourites".
void SaveFavourites();

// A copy of the favourite of that name; none when there is none. Any thread.
std::optional<Favourite> CopyOfFavourite(std::string_view name);
// Whether a favourite of that name exists. Any thread.
bool FavouriteExists(std::string_view name);

// The name of the favourite with this Bonjour flag, address, user and password, all compared
// exactly; the last one met wins. None without an address or a match.
std::optional<std::string> FindMatchingFavourite(const std::optional<std::string>& address,
                                                 std::string_view user, std::string_view password,
                                                 bool rendezvous);

}  // namespace zl
