#include "sharing/favourites.h"

#include <algorithm>
#include <set>

#include "platform/prefs/preferences.h"
#include "sharing/sharing_passwords.h"

namespace zl {

namespace {

constexpr const char* kFavouritesKey = "Favourites";
constexpr const char* kLegacyPasswordKey = "data";
constexpr std::size_t kLegacyPasswordLimit = 127;

// The favourites of the last load whose password the keychain could not give; main thread.
std::set<std::string, std::less<>> gUnreadFavouritePasswords;

bool PasswordUnread(const Favourite& favourite) {
    return favourite.password.empty() && gUnreadFavouritePasswords.contains(favourite.name);
}

std::string StringOrEmpty(const Dictionary& entry, std::string_view key) {
    const std::string* text = FindString(entry, key);
    return text ? *text : std::string();
}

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
    if (const Bytes* legacy = FindData(entry, kLegacyPasswordKey)) {
        favourite.password = PlainLegacyPassword(*legacy);
    } else if (kept.status != errSecItemNotFound) {
        LogSharingKeychainFailure("The password could not be read", name, kept.status);
        if (passwordUnread) {
            *passwordUnread = true;
        }
    }
    return favourite;
}

Dictionary FavouriteToPrefsEntry(const Favourite& favourite, bool passwordUnread,
                                 OSStatus* keychainStatus) {
    OSStatus status = noErr;
    if (!passwordUnread) {
        status = KeepSharingPassword(kFavouritePasswordService, favourite.name, favourite.password);
        if (status != noErr) {
            LogSharingKeychainFailure("The password could not be kept", favourite.name, status);
        }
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
    ForgetPasswordsOfRemovedEntries(kFavouritePasswordService, stored, table);
    Dictionary out;
    for (const auto& [name, favourite] : table) {
        OSStatus status = noErr;
        Dictionary entry = FavouriteToPrefsEntry(favourite, PasswordUnread(favourite), &status);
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
    if (legacyFound) {
        Preferences().Set(kFavouritesKey, Value::MakeDictionary(CopyFavouritesForPrefs(table)));
        Preferences().Synchronize();
    }
    gFavourites.With([&](FavouriteTable& favourites) { favourites = std::move(table); });
}

}  // namespace zl
