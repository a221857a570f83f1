#include "sharing/sharing_users.h"

#include "core/preferences.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_protocol.h"

namespace zl {

namespace {

constexpr const char* kUsersKey = "Users";
constexpr const char* kAuthKey = "auth";

Value FolderUIDs(const Dictionary& entry, std::string_view key) {
    Array uids;
    if (const Array* numbers = FindArray(entry, key)) {
        for (const Value& number : *numbers) {
            if (number.AsInteger()) {
                uids.push_back(FolderUIDFromNumber(number));
            }
        }
    }
    return Value::MakeArray(std::move(uids));
}

Value FolderNumbers(const Dictionary& record, std::string_view key) {
    Array numbers;
    if (const Array* uids = FindArray(record, key)) {
        for (const Value& uid : *uids) {
            numbers.push_back(FolderUIDToNumber(uid));
        }
    }
    return Value::MakeArray(std::move(numbers));
}

bool HasPassword(const Bytes* auth) {
    return auth && !auth->empty();
}

// Whether the keyring could not be read now although it may hold the account's password: it is
// locked, or asking the user its own question.
bool KeyringMayHoldMore(OSStatus status) {
    return status == errSecInteractionNotAllowed || status == errSecInteractionRequired;
}

// The record's "auth": from the keychain, else the entry's own (an older store's password, or
// the empty one, which is no secret and has no item). The guest account with neither has the
// empty password, unless a locked keyring may hold another. None for "unread" when the keychain
// could not be asked: nobody logs in with the account meanwhile. `found` is false for an entry
// without a password, which is dropped.
std::optional<Value> RecordAuth(std::string_view name, const Dictionary& entry, bool& found) {
    const KeychainLookup kept = LookUpSharingPassword(kSharingUserPasswordService, name);
    found = true;
    if (kept.status == noErr) {
        return Value::Data(EncodePassword(kept.password, name));
    }
    if (const Bytes* stored = FindData(entry, kAuthKey)) {
        return Value::Data(*stored);
    }
    if (name == kGuestAccountName && !KeyringMayHoldMore(kept.status)) {
        return Value::Data({});
    }
    found = kept.status != errSecItemNotFound;
    return std::nullopt;
}

// What the keychain gives now for a record left without "auth", by the rules of the load.
std::optional<Value> RereadAuth(std::string_view name) {
    const KeychainLookup kept = LookUpSharingPassword(kSharingUserPasswordService, name);
    if (kept.status == noErr) {
        return Value::Data(EncodePassword(kept.password, name));
    }
    if (name == kGuestAccountName && !KeyringMayHoldMore(kept.status)) {
        return Value::Data({});
    }
    return std::nullopt;
}

bool PasswordUnread(std::string_view name) {
    return gSharingUsers.With([&](const Dictionary& users) {
        const auto found = users.find(name);
        const Dictionary* record = found == users.end() ? nullptr : found->second.AsDictionary();
        return record && !FindData(*record, kAuthKey);
    });
}

}  // namespace

Value FolderUIDFromNumber(const Value& number) {
    return Value::Int64(static_cast<std::uint32_t>(number.AsInteger().value_or(0)));
}

Value FolderUIDToNumber(const Value& uid) {
    return Value::Int64(uid.AsInteger().value_or(0));
}

std::optional<Dictionary> UserFromPrefsEntry(std::string_view name, const Dictionary& entry) {
    if (!FindArray(entry, "access")) {
        return std::nullopt;
    }
    bool found = false;
    const std::optional<Value> auth = RecordAuth(name, entry, found);
    if (!found) {
        return std::nullopt;
    }
    Dictionary record{
        {"access", FolderUIDs(entry, "access")},
        {"dlAccess", FolderUIDs(entry, "dlAccess")},
        {"quota", Value::Int64(FindInteger(entry, "quota").value_or(-1))},
        {"canUpload", Value::Boolean(FindBoolean(entry, "canUpload").value_or(false))}};
    if (auth) {
        record.insert_or_assign(kAuthKey, *auth);
    }
    return record;
}

void RereadUnreadUserPassword(std::string_view name) {
    if (!PasswordUnread(name)) {
        return;
    }
    // Outside the region: the keyring may take a moment to answer.
    const std::optional<Value> auth = RereadAuth(name);
    if (!auth) {
        return;
    }
    gSharingUsers.With([&](Dictionary& users) {
        const auto found = users.find(name);
        Dictionary* record = found == users.end() ? nullptr : found->second.AsMutableDictionary();
        if (record && !FindData(*record, kAuthKey)) {
            record->insert_or_assign(kAuthKey, *auth);
        }
    });
}

Dictionary UserToPrefsEntry(std::string_view name, const Dictionary& record,
                            OSStatus* keychainStatus) {
    OSStatus status = noErr;
    Dictionary entry{
        {"access", FolderNumbers(record, "access")},
        {"dlAccess", FolderNumbers(record, "dlAccess")},
        {"quota", Value::Int64(FindInteger(record, "quota").value_or(-1))},
        {"canUpload", Value::Boolean(FindBoolean(record, "canUpload").value_or(false))}};
    if (const Bytes* auth = FindData(record, kAuthKey)) {
        status =
            KeepSharingPassword(kSharingUserPasswordService, name, DecodePassword(*auth, name));
        if (auth->empty()) {
            // No secret, and with it in the file the account loads without any keyring.
            entry.insert_or_assign(kAuthKey, Value::Data({}));
        }
    }
    if (keychainStatus) {
        *keychainStatus = status;
    }
    return entry;
}

Dictionary CopyUsersForPrefs(const Dictionary& users) {
    const Dictionary stored = CopyStoredEntries(kUsersKey);
    ForgetPasswordsOfRemovedEntries(kSharingUserPasswordService, stored, users);
    Dictionary out;
    for (const auto& [name, value] : users) {
        const Dictionary* record = value.AsDictionary();
        if (!record) {
            continue;
        }
        OSStatus status = noErr;
        Dictionary entry = UserToPrefsEntry(name, *record, &status);
        if (!entry.contains(kAuthKey) && (status != noErr || !record->contains(kAuthKey))) {
            KeepStoredEntryValue(entry, stored, name, kAuthKey);
        }
        out.insert_or_assign(name, Value::MakeDictionary(std::move(entry)));
    }
    return out;
}

Dictionary LoadSharingUsers(const Value& users) {
    Dictionary records;
    bool legacyFound = false;
    if (const Dictionary* entries = users.AsDictionary()) {
        for (const auto& [name, value] : *entries) {
            const Dictionary* entry = value.AsDictionary();
            if (!entry) {
                continue;
            }
            if (std::optional<Dictionary> record = UserFromPrefsEntry(name, *entry)) {
                records.insert_or_assign(name, Value::MakeDictionary(std::move(*record)));
                legacyFound = legacyFound || HasPassword(FindData(*entry, kAuthKey));
            }
        }
    }
    if (legacyFound) {
        Preferences().Set(kUsersKey, Value::MakeDictionary(CopyUsersForPrefs(records)));
        Preferences().Synchronize();
    }
    return records;
}

}  // namespace zl
