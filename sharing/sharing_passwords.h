#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

// Keychain services of the generic-password items; the account is the favourite's or the
// sharing user's name.
inline constexpr const char* kFavouritePasswordService = "com.quarnel.Zephlow favourite";
inline constexpr const char* kSharingUserPasswordService = "com.quarnel.Zephlow sharing user";

// The keystream of the favourites' "data" values that older stores wrote. The same call
// scrambles and makes plain.
Bytes ScrambleFavouritePassword(const Bytes& bytes);

// A sharing user's password and its "auth" form, keyed by the account's name ("Guest" for the
// guest account). An empty password is empty data.
Bytes EncodePassword(std::string_view password, std::string_view userName);
std::string DecodePassword(const Bytes& auth, std::string_view userName);

// A password as the keychain gave it: `status` is noErr, errSecItemNotFound (no item) or the
// failure of a keychain that could not be asked, which is said once in the log.
struct KeychainLookup {
    OSStatus status = errSecItemNotFound;
    std::string password;
};
KeychainLookup LookUpSharingPassword(std::string_view service, std::string_view name);

// Stores the password, or removes the item for an empty one (an empty password is no secret);
// a missing item is no failure. Nothing reaches the keyring when it is known to hold that
// already. A failure is said once in the log.
OSStatus KeepSharingPassword(std::string_view service, std::string_view name,
                             std::string_view password);

// Removes the item of an entry that is gone.
void ForgetSharingPassword(std::string_view service, std::string_view name);

// The stored preference `key` when it is a dictionary, else an empty one.
Dictionary CopyStoredEntries(std::string_view key);

// Removes the keychain items of the stored entries that the table no longer holds.
template <typename Table>
void ForgetPasswordsOfRemovedEntries(std::string_view service, const Dictionary& stored,
                                     const Table& table) {
    for (const auto& [name, entry] : stored) {
        if (!table.contains(name)) {
            ForgetSharingPassword(service, name);
        }
    }
}

// Copies the value under `key` of the stored entry `name`, if any, into `entry`: an older
// store's password stays until the keychain holds it.
void KeepStoredEntryValue(Dictionary& entry, const Dictionary& stored, std::string_view name,
                          std::string_view key);

}  // namespace zl
