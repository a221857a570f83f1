#include "sharing/sharing_users.h"

#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "sharing/sharing_passwords.h"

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

// The record's "auth": from the keychain, else the older store's value; none when the
// keychain could not be asked and the entry holds none.
std::optional<Value> RecordAuth(std::string_view name, const Dictionary& entry, bool& found) {
    const KeychainLookup kept = LookUpSharingPassword(kSharingUserPasswordService, name);
    found = true;
    if (kept.status == noErr) {
        return Value::Data(EncodePassword(kept.password, name));
    }
    if (const Bytes* legacy = FindData(entry, kAuthKey)) {
        return Value::Data(*legacy);
    }
    if (kept.status != errSecItemNotFound) {
        LogSharingKeychainFailure("The password could not be read", name, kept.status);
        return std::nullopt;
    }
    found = false;
    return std::nullopt;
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

Dictionary UserToPrefsEntry(std::string_view name, const Dictionary& record,
                            OSStatus* keychainStatus) {
    OSStatus status = noErr;
    if (const Bytes* auth = FindData(record, kAuthKey)) {
        // An empty password is kept too: an account without any item is not loaded again.
        status = AddGenericPassword(kSharingUserPasswordService, name, DecodePassword(*auth, name));
        if (status != noErr) {
            LogSharingKeychainFailure("The password could not be kept", name, status);
        }
    }
    if (keychainStatus) {
        *keychainStatus = status;
    }
    return {{"access", FolderNumbers(record, "access")},
            {"dlAccess", FolderNumbers(record, "dlAccess")},
            {"quota", Value::Int64(FindInteger(record, "quota").value_or(-1))},
            {"canUpload", Value::Boolean(FindBoolean(record, "canUpload").value_or(false))}};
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
        if (status != noErr || !record->contains(kAuthKey)) {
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
                legacyFound = legacyFound || entry->contains(kAuthKey);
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
