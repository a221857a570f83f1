#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

// A sharing user in memory is the dictionary that gSharingUsers holds: "auth" (the password in
// its scrambled form, empty data for none), "access" and "dlAccess" (folder UIDs), "quota" and
// "canUpload". A record without "auth" is one whose password the keychain could not give:
// nobody logs in with it until the keychain gives it, and a save leaves its keychain item alone.

// One "Users" entry into a record; none for an entry without "access" or without a password
// (neither a keychain item nor an "auth" value). The guest account without either has the empty
// password, unless a locked keyring may hold another.
std::optional<Dictionary> UserFromPrefsEntry(std::string_view name, const Dictionary& entry);
// One record into a "Users" entry; a password goes to the keychain only, and the status is the
// keychain's. An empty password is no secret: it has no item, and the entry holds it as an
// empty "auth".
Dictionary UserToPrefsEntry(std::string_view name, const Dictionary& record,
                            OSStatus* keychainStatus = nullptr);

// A record left without "auth" (a keyring locked at start) takes its password once the keyring
// gives it without asking, so that the account logs in without a restart. Any thread.
void RereadUnreadUserPassword(std::string_view name);

Value FolderUIDFromNumber(const Value& number);
Value FolderUIDToNumber(const Value& uid);

// The "Users" preference value into the records it holds. Passwords that it still holds are
// moved to the keychain and "Users" is written again without them; a keychain that refuses
// leaves the preference as it is.
Dictionary LoadSharingUsers(const Value& users);

// The records in the "Users" format. An older "auth" value of the stored preference stays only
// in an entry whose password the keychain could not take; items of users that are gone leave
// the keychain.
Dictionary CopyUsersForPrefs(const Dictionary& users);

}  // namespace zl
