#include "sharing/sharing_passwords.h"

#include <cstdint>

#include "core/log.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"

namespace zl {

namespace {

// The favourite keystream: byte i is XORed with (start + step * i) mod modulus.
constexpr unsigned kFavouriteKeyStart = 0x5C;
constexpr unsigned kFavouriteKeyStep = 0x1F;
constexpr unsigned kFavouriteKeyModulus = 0xFB;

std::uint8_t RotateRight(std::uint8_t byte, unsigned count) {
    count %= 8;
    return count == 0 ? byte : static_cast<std::uint8_t>((byte >> count) | (byte << (8 - count)));
}

std::uint8_t RotateLeft(std::uint8_t byte, unsigned count) {
    count %= 8;
    return count == 0 ? byte : static_cast<std::uint8_t>((byte << count) | (byte >> (8 - count)));
}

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

AccountKeyByte KeyByteAt(std::string_view key, std::size_t i) {
    const std::size_t j = i % key.size();
    const auto value = static_cast<std::uint8_t>(key[j]);
    return {value, static_cast<unsigned>((value + j) % 8)};
}

}  // namespace

Bytes ScrambleFavouritePassword(const Bytes& bytes) {
    Bytes out(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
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
        out[i] = RotateRight(out[i], key.rotation) ^ key.value;
    }
    SwapEndsOfEachTriple(out);
    return out;
}

std::string DecodePassword(const Bytes& auth, std::string_view userName) {
    Bytes bytes = auth;
    if (!userName.empty()) {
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
    return lookup;
}

OSStatus KeepSharingPassword(std::string_view service, std::string_view name,
                             std::string_view password) {
    if (password.empty()) {
        const OSStatus status = DeleteGenericPassword(service, name);
        return status == errSecItemNotFound ? noErr : status;
    }
    return AddGenericPassword(service, name, password);
}

void ForgetSharingPassword(std::string_view service, std::string_view name) {
    const OSStatus status = DeleteGenericPassword(service, name);
    if (status != noErr && status != errSecItemNotFound) {
        LogSharingKeychainFailure("The password could not be removed", name, status);
    }
}

Dictionary CopyStoredEntries(std::string_view key) {
    const Value stored = Preferences().Copy(key);
    const Dictionary* entries = stored.AsDictionary();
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
        entry.insert_or_assign(std::string(key), found->second);
    }
}

void LogSharingKeychainFailure(std::string_view what, std::string_view name, OSStatus status) {
    AddLogMessage(true, std::string(what) + " of " + std::string(name) +
                            ": the keychain is not available, error " + std::to_string(status) +
                            ".\r");
}

}  // namespace zl
