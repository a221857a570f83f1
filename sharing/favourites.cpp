/*
 * Keeps the saved servers: the "Favourites" preference is read into gFavourites, changed there
 * inside With, and written back whole. Adding, editing and removing end in SaveFavourites, which
 * goes through CopyFavouritesForPrefs; that hands the passwords to the keychain and leaves
 * address, user and Bonjour flag in the preference. gUnreadFavouritePasswords runs beside the
 * table and tells an unknown password from an empty one, so loading fills it before anything is
 * written. Adding and removing also post row changes while My Servers is shown.
 */
#include "sharing/favourites.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/containers.h"
#include "core/keychain_notice.h"
#include "core/main_list_changes.h"
#include "core/seams/queue.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/prefs/preferences.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_protocol.h"

namespace zl {

namespace {

constexpr const char* kFavouritesKey = "Favourites";
constexpr const char* kLegacyPasswordKey = "data";
constexpr std::size_t kLegacyPasswordLimit = 127;
// Whatever the local "Share port" is, a favourite without a port means the default one.
constexpr int kDefaultSharingPort = 2550;

// The favourites of the last load whose password the keychain could not give; main thread.
std::set<std::string, std::less<>> gUnreadFavouritePasswords;

bool MyServersShown() {
    return Service<QueueView>().IsContainerShown(kMyServersContainer);
}

// The mark alone is not enough: once a favourite has a password, that one is stored even if its
// name is still marked.
bool PasswordUnread(const Favourite& favourite) {
    return favourite.password.empty() && gUnreadFavouritePasswords.contains(favourite.name);
}

std::string StringOrEmpty(const Dictionary& entry, std::string_view key) {
    const std::string* text = FindString(entry, key);
    return text ? *text : std::string();
}

// Cuts the value to 127 bytes before unscrambling: of 200 bytes the first 127 are used, of 10 all
// 10.
std::string PlainLegacyPassword(const Bytes& scrambled) {
    const Bytes head(scrambled.begin(),
                     scrambled.begin() + static_cast<std::ptrdiff_t>(
                                             std::min(scrambled.size(), kLegacyPasswordLimit)));
    const Bytes plain = ScrambleFavouritePassword(head);
    return std::string(plain.begin(), plain.end());
}

}  // namespace

Favourite FavouriteFromPrefsEntry(std::string_view name, const Dictionary& entry,
                                  bool* passwordUnread) {
    if (passwordUnread) {
        *passwordUnread = false;
    }
    Favourite favourite;
    favourite.name = std::string(name);
    favourite.address = StringOrEmpty(entry, "address");
    favourite.user = StringOrEmpty(entry, "user");
    favourite.rendezvous = FindBoolean(entry, "rendezvous").value_or(false);
    const KeychainLookup kept = LookUpSharingPassword(kFavouritePasswordService, name);
    if (kept.status == noErr) {
        favourite.password = kept.password;
        return favourite;
    }
    // Reached on every keychain status but noErr, so an older value serves both when the item is
    // missing and when the keychain refuses. Without one, a missing item means there is no
    // password, and another status means it is unknown.
    if (const Bytes* legacy = FindData(entry, kLegacyPasswordKey)) {
        favourite.password = PlainLegacyPassword(*legacy);
    } else if (kept.status != errSecItemNotFound && passwordUnread) {
        *passwordUnread = true;
    }
    return favourite;
}

Dictionary FavouriteToPrefsEntry(const Favourite& favourite, bool passwordUnread,
                                 OSStatus* keychainStatus) {
    OSStatus status = noErr;
    // An unread password is empty here; passing it on could cost the item the keychain may still
    // hold. The status then stays noErr, as nothing was tried.
    if (!passwordUnread) {
        status = KeepSharingPassword(kFavouritePasswordService, favourite.name, favourite.password);
    }
    if (keychainStatus) {
        *keychainStatus = status;
    }
    return {{"address", Value::String(favourite.address)},
            {"user", Value::String(favourite.user)},
            {"rendezvous", Value::Boolean(favourite.rendezvous)}};
}

Dictionary CopyFavouritesForPrefs(const FavouriteTable& table) {
    const Dictionary stored = CopyStoredEntries(kFavouritesKey);
    // `table` must be the whole table: a stored favourite that is left out of it counts as removed
    // and loses its keychain item.
    ForgetPasswordsOfRemovedEntries(kFavouritePasswordService, stored, table);
    Dictionary out;
    for (const auto& [name, favourite] : table) {
        OSStatus status = noErr;
        Dictionary entry = FavouriteToPrefsEntry(favourite, PasswordUnread(favourite), &status);
        // The new entry replaces the stored one, so a password the keychain refused would be lost
        // with the older value unless that is carried over.
        if (status != noErr) {
            KeepStoredEntryValue(entry, stored, name, kLegacyPasswordKey);
        }
        out.insert_or_assign(name, Value::MakeDictionary(std::move(entry)));
    }
    return out;
}

void LoadFavourites(const Value& favourites) {
    FavouriteTable table;
    bool legacyFound = false;
    gUnreadFavouritePasswords.clear();
    if (const Dictionary* entries = favourites.AsDictionary()) {
        for (const auto& [name, value] : *entries) {
            // A value that is no dictionary still gives a favourite: it has the name, an empty
            // address and user, and whatever password the keychain holds.
            const Dictionary* entry = value.AsDictionary();
            const Dictionary empty;
            bool unread = false;
            table.insert_or_assign(name,
                                   FavouriteFromPrefsEntry(name, entry ? *entry : empty, &unread));
            if (unread) {
                gUnreadFavouritePasswords.insert(name);
            }
            legacyFound = legacyFound || (entry && entry->contains(kLegacyPasswordKey));
        }
    }
    // Written from the local table, since gFavourites still holds the previous one and
    // SaveFavourites would store that. It comes after the loop because CopyFavouritesForPrefs
    // needs the finished set of unread names.
    if (legacyFound) {
        Preferences().Set(kFavouritesKey, Value::MakeDictionary(CopyFavouritesForPrefs(table)));
        Preferences().Synchronize();
    }
    gFavourites.With([&](FavouriteTable& favourites) { favourites = std::move(table); });
}

void AddFavourite(const std::optional<std::string>& name, const std::string& address,
                  const std::string& user, const std::string& password, bool rendezvous) {
    Favourite favourite;
    favourite.name = name.value_or(address);
    favourite.address = rendezvous ? address : AddressWithSharingPort(address);
    favourite.user = LoginAccountName(user);
    favourite.password = password;
    favourite.rendezvous = rendezvous;
    // The caller's password is the known one even when empty, so a mark left by an unread
    // favourite of this name must not keep it from being stored.
    gUnreadFavouritePasswords.erase(favourite.name);
    const bool shown = MyServersShown();
    const std::uintptr_t row = gFavourites.With([&](FavouriteTable& table) {
        if (const auto old = table.find(favourite.name); old != table.end()) {
            if (shown) {
                PostMainListChange(MainListChange::RowsRemoved({RowOf(old->second)}));
            }
            table.erase(old);
        }
        // Copied first, because the same call moves the favourite its name would come from.
        const std::string key = favourite.name;
        return RowOf(table.emplace(key, std::move(favourite)).first->second);
    });
    SaveFavourites();
    if (shown) {
        PostMainListChange(MainListChange::RowsAdded(0, {row}));
        PostMainListChange(MainListChange::CountChanged());
    }
}

// "host" becomes "host:2550"; a colon anywhere leaves the address as it is.
std::string AddressWithSharingPort(const std::string& address) {
    return address.find(':') == std::string::npos
               ? address + ":" + std::to_string(kDefaultSharingPort)
               : address;
}

FavouriteEditResult EditFavourite(std::string_view name, const FavouriteChange& change) {
    if (change.name.empty()) {
        return FavouriteEditResult::kEmptyName;
    }
    const FavouriteEditResult result = gFavourites.With([&](FavouriteTable& table) {
        const auto found = table.find(name);
        if (found == table.end()) {
            return FavouriteEditResult::kGone;
        }
        // Keeping its own name is no clash. The check and the insert below share one With, so the
        // name is still free when the node goes back in.
        if (change.name != name && table.contains(change.name)) {
            return FavouriteEditResult::kNameTaken;
        }
        Favourite& favourite = found->second;
        favourite.address = change.address;
        favourite.user = change.user;
        favourite.password = change.password;
        if (change.name != name) {
            // The node moves whole, so the record keeps its address and with it its row.
            auto node = table.extract(found);
            node.key() = change.name;
            node.mapped().name = change.name;
            // The connected host carries the favourite's name too and would go on using the old
            // one.
            if (node.mapped().connected && node.mapped().host) {
                node.mapped().host->favouriteName = change.name;
            }
            table.insert(std::move(node));
        }
        return FavouriteEditResult::kChanged;
    });
    if (result == FavouriteEditResult::kChanged) {
        // The mark follows the favourite to its new name while the password is still empty, and
        // goes once one was entered: renaming a marked "a" to "b" with no password marks "b".
        if (gUnreadFavouritePasswords.erase(std::string(name)) > 0 && change.password.empty()) {
            gUnreadFavouritePasswords.insert(change.name);
        }
        SaveFavourites();
    }
    return result;
}

void RemoveSelectedFavourites() {
    // The user removes them: the keyring may ask to be unlocked, and a refusal is said.
    const PasswordsStoredByUser removing;
    const std::vector<std::uintptr_t> selected = Service<MainList>().SelectedMainListRows();
    const bool shown = MyServersShown();
    gFavourites.With([&](FavouriteTable& table) {
        std::erase_if(table, [&](const auto& entry) {
            const std::uintptr_t row = RowOf(entry.second);
            if (std::find(selected.begin(), selected.end(), row) == selected.end()) {
                return false;
            }
            if (shown) {
                PostMainListChange(MainListChange::RowsRemoved({row}));
            }
            gUnreadFavouritePasswords.erase(entry.first);
            return true;
        });
    });
    // Still within the life of `removing`, since the save is what takes the items out of the
    // keychain.
    SaveFavourites();
}

void SaveFavourites() {
    // Works on a copy, so the keychain, which may wait for the user, is not asked inside With.
    const FavouriteTable table = gFavourites.With([](const FavouriteTable& t) { return t; });
    Preferences().Set(kFavouritesKey, Value::MakeDictionary(CopyFavouritesForPrefs(table)));
    Preferences().Synchronize();
}

std::optional<std::string> FindMatchingFavourite(const std::optional<std::string>& address,
                                                 std::string_view user, std::string_view password,
                                                 bool rendezvous) {
    if (!address) {
        return std::nullopt;
    }
    return gFavourites.With([&](const FavouriteTable& table) -> std::optional<std::string> {
        std::optional<std::string> match;
        for (const auto& [name, favourite] : table) {
            // The port is part of the comparison: "host" does not match a stored "host:2550". A
            // favourite with an unread password compares as one with an empty password.
            if (favourite.rendezvous == rendezvous && favourite.address == *address &&
                favourite.user == user && favourite.password == password) {
                match = name;
            }
        }
        return match;
    });
}

std::optional<Favourite> CopyOfFavourite(std::string_view name) {
    return gFavourites.With([&](const FavouriteTable& favourites) -> std::optional<Favourite> {
        const auto found = favourites.find(name);
        return found == favourites.end() ? std::nullopt : std::optional(found->second);
    });
}

bool FavouriteExists(std::string_view name) {
    return gFavourites.With(
        [&](const FavouriteTable& favourites) { return favourites.contains(name); });
}

}  // namespace zl
