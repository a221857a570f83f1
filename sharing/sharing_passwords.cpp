/*
 * Converts sharing passwords to and from their scrambled forms and keeps them in the keychain,
 * with a record in memory of what each item holds. A favourite's password is XORed with a fixed
 * keystream, while EncodePassword and DecodePassword use the user name as the key. Lookups and
 * stores both end in Learn, which updates that record, and KeepSharingPassword consults it first
 * to avoid needless keychain calls. The last two functions carry values over from dictionaries
 * stored in the preferences.
 */
#include "sharing/sharing_passwords.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/keychain_notice.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"

namespace zl {

namespace {

// The favourite keystream: byte i is XORed with (start + step * i) mod modulus.
constexpr unsigned kFavouriteKeyStart = 0x5C;
constexpr unsigned kFavouriteKeyStep = 0x1F;
constexpr unsigned kFavouriteKeyModulus = 0xFB;

// Rotating 0x01 right by 1 gives 0x80, and RotateLeft by 1 turns that back into 0x01. The cast
// drops the bits that the shift pushes above the eighth.
std::uint8_t RotateRight(std::uint8_t byte, unsigned count) {
    count %= 8;
    return count == 0 ? byte : static_cast<std::uint8_t>((byte >> count) | (byte << (8 - count)));
}

std::uint8_t RotateLeft(std::uint8_t byte, unsigned count) {
    count %= 8;
    return count == 0 ? byte : static_cast<std::uint8_t>((byte << count) | (byte >> (8 - count)));
}

// "abcde" becomes "cbade": one or two bytes left over at the end stay in place. A second call
// restores the original order.
void SwapEndsOfEachTriple(Bytes& bytes) {
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        std::swap(bytes[i], bytes[i + 2]);
    }
}

// The key byte and the rotation of byte i of a password keyed by `key`.
struct AccountKeyByte {
    std::uint8_t value;
    unsigned rotation;
};

// The key must not be empty, since its size is the divisor; both callers test for that. With key
// "ab" and i = 3, j is 1, the value is 98 and the rotation is 99 % 8 = 3.
AccountKeyByte KeyByteAt(std::string_view key, std::size_t i) {
    const std::size_t j = i % key.size();
    const auto value = static_cast<std::uint8_t>(key[j]);
    return {value, static_cast<unsigned>((value + j) % 8)};
}

// What the keyring is known to hold for an item, as last read or written here: its password, or
// none for no item. A store that would change nothing is left out, so that saving what was just
// loaded (as start-up does) never reaches the keyring.
class KnownItems {
  public:
    using Key = std::pair<std::string, std::string>;
    // An empty password asks whether the item is known to be absent. An item without an entry is
    // unknown, so the answer is false and the store goes ahead.
    bool Holds(const Key& key, std::string_view password) const {
        const std::lock_guard lock(mutex_);
        const auto found = items_.find(key);
        return found != items_.end() &&
               (password.empty() ? !found->second : found->second == password);
    }
    void Set(const Key& key, std::optional<std::string> password) {
        const std::lock_guard lock(mutex_);
        items_.insert_or_assign(key, std::move(password));
    }
    void Forget(const Key& key) {
        const std::lock_guard lock(mutex_);
        items_.erase(key);
    }

  private:
    mutable std::mutex mutex_;
    // No entry means unknown, an entry without a value means no such item, and a string is the
    // password held.
    std::map<Key, std::optional<std::string>> items_;
};

KnownItems& Known() {
    static KnownItems items;
    return items;
}

// Records what a call that answered says about the item.
void Learn(const KnownItems::Key& key, OSStatus status, std::string_view password) {
    if (status == noErr) {
        Known().Set(key, password.empty() ? std::nullopt : std::optional<std::string>(password));
    } else if (status == errSecItemNotFound) {
        Known().Set(key, std::nullopt);
    } else {
        // After any other error the item's content is uncertain, so the next store must reach the
        // keychain again.
        Known().Forget(key);
        NoteKeychainStatus(status);
    }
}

}  // namespace

Bytes ScrambleFavouritePassword(const Bytes& bytes) {
    Bytes out(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The key for byte 0 is 92, and for byte 6 it is 278 % 251 = 27. XOR undoes itself, so the
        // same function also unscrambles.
        const auto key = static_cast<std::uint8_t>((kFavouriteKeyStart + kFavouriteKeyStep * i) %
                                                   kFavouriteKeyModulus);
        out[i] = bytes[i] ^ key;
    }
    return out;
}

Bytes EncodePassword(std::string_view password, std::string_view userName) {
    Bytes out(password.begin(), password.end());
    if (userName.empty()) {
        return out;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const AccountKeyByte key = KeyByteAt(userName, i);
        // With user "a" and password "b", 0x62 rotated right by 1 is 0x31, and XOR with 0x61 gives
        // 0x50.
        out[i] = RotateRight(out[i], key.rotation) ^ key.value;
    }
    SwapEndsOfEachTriple(out);
    return out;
}

std::string DecodePassword(const Bytes& auth, std::string_view userName) {
    Bytes bytes = auth;
    if (!userName.empty()) {
        // The steps of EncodePassword are undone in reverse order: swap, XOR, then rotate left. A
        // different user name gives different bytes, not an error.
        SwapEndsOfEachTriple(bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const AccountKeyByte key = KeyByteAt(userName, i);
            bytes[i] = RotateLeft(bytes[i] ^ key.value, key.rotation);
        }
    }
    return std::string(bytes.begin(), bytes.end());
}

KeychainLookup LookUpSharingPassword(std::string_view service, std::string_view name) {
    KeychainLookup lookup;
    lookup.status = FindGenericPassword(service, name, &lookup.password);
    if (lookup.status != noErr) {
        lookup.password.clear();
    }
    Learn({std::string(service), std::string(name)}, lookup.status, lookup.password);
    return lookup;
}

OSStatus KeepSharingPassword(std::string_view service, std::string_view name,
                             std::string_view password) {
    const KnownItems::Key key{std::string(service), std::string(name)};
    if (Known().Holds(key, password)) {
        return noErr;
    }
    OSStatus status = password.empty() ? DeleteGenericPassword(service, name)
                                       : AddGenericPassword(service, name, password);
    // Deleting an item that does not exist already has the wanted result, so the caller sees
    // success.
    if (password.empty() && status == errSecItemNotFound) {
        status = noErr;
    }
    Learn(key, status, password);
    return status;
}

void ForgetSharingPassword(std::string_view service, std::string_view name) {
    KeepSharingPassword(service, name, {});
}

Dictionary CopyStoredEntries(std::string_view key) {
    const Value stored = Preferences().Copy(key);
    const Dictionary* entries = stored.AsDictionary();
    // A missing entry or one of another type gives an empty dictionary. The result is a copy
    // because `entries` points into the local `stored`.
    return entries ? *entries : Dictionary{};
}

void KeepStoredEntryValue(Dictionary& entry, const Dictionary& stored, std::string_view name,
                          std::string_view key) {
    const Dictionary* storedEntry = FindDictionary(stored, name);
    if (!storedEntry) {
        return;
    }
    const auto found = storedEntry->find(key);
    if (found != storedEntry->end()) {
        // The stored value replaces one already in `entry`; when nothing is stored under the key,
        // `entry` stays as it was.
        entry.insert_or_assign(std::string(key), found->second);
    }
}

}  // namespace zl
