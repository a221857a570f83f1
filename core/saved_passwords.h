#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/lock_order.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// One saved log-in: the fixed fields of an "Authentication Data" entry. Every string field is
// zero-terminated inside its array; bytes behind the terminator are zero.
struct SavedPassword {
    static constexpr std::size_t kHostSize = 256;
    static constexpr std::size_t kUserSize = 128;
    static constexpr std::size_t kPasswordSize = 128;
    static constexpr std::size_t kSchemeSize = 16;
    // The stored form: host, user, password, two big-endian SInt32 lengths, scheme, never-use
    // flag and one byte of padding.
    static constexpr std::size_t kStoredSize = 538;

    std::array<char, kHostSize> host{};
    std::array<char, kUserSize> user{};
    std::array<char, kPasswordSize> password{};
    std::int32_t userLength = 0;
    std::int32_t passwordLength = 0;
    std::array<char, kSchemeSize> scheme{};
    std::uint8_t neverUse = 0;
    // In memory only: the keychain could not be asked for the password (a locked or absent
    // keyring), so the empty password stands for "unknown" and a save keeps the stored one.
    bool passwordUnread = false;

    // An entry with these fields; none when one of them does not fit its field (with its
    // terminator) or holds a zero byte.
    static std::optional<SavedPassword> Make(std::string_view host, std::string_view user,
                                             std::string_view password, std::string_view scheme,
                                             bool neverUse = false);

    std::string_view Host() const;
    std::string_view User() const;
    std::string_view Password() const;
    std::string_view Scheme() const;
};

struct SavedPasswordTable {
    std::vector<SavedPassword> entries;  // in table order
};

// The saved log-ins of the application. User names and passwords are plain in memory; the
// passwords never leave it except into the keychain.
extern Guarded<SavedPasswordTable> gSavedPasswords;

// The exclusive-or constants of the user-name and password fields in the stored form.
inline constexpr std::uint8_t kSavedPasswordScrambleKeys[2] = {0x5A, 0xA7};

// Byte i of the first `length` bytes is combined with the low 8 bits of i + key; the same call
// undoes it.
void ScrambleSavedPasswordField(char* field, std::size_t length, std::uint8_t key);

// The stored form of one entry and back. Decoding never reads past the 538 bytes and always
// leaves every string terminated inside its field.
std::array<std::uint8_t, SavedPassword::kStoredSize> EncodeSavedPassword(
    const SavedPassword& entry);
SavedPassword DecodeSavedPassword(const std::uint8_t* bytes);

// Reads "Authentication Data" into `table` and fills in the passwords from the keychain.
// Passwords that an older file still holds (scrambled) are moved to the keychain and the
// preference is written again without them.
void LoadSavedPasswords(SavedPasswordTable& table);

// Writes the table as "Authentication Data": the passwords go to the keychain, the preference
// keeps none. Keychain items of log-ins that the table no longer holds are removed. Does not
// enter the table's region; main thread. The first keychain failure is returned (and logged)
// after everything else was saved.
OSStatus SaveSavedPasswords(const SavedPasswordTable& table);

// Adds or replaces the entry of the host ("host" or "host:port") and scheme in
// `gSavedPasswords`; strings over the field sizes are refused silently. The change is saved at
// once, so that a log-in a download asked to remember outlives any quit. Main thread.
void StoreSavedPassword(std::string_view host, std::string_view user, std::string_view password,
                        std::string_view scheme);

// The entry whose host pattern matches `key` ("host:port") for the scheme, the most specific
// pattern winning: noErr with the entry and its index copied out, fnfErr when none matches.
// With no table `gSavedPasswords` is searched under its region; a caller that passes a table
// holds whatever guards it.
OSStatus FindSavedPassword(const SavedPasswordTable* table, std::string_view key,
                           SavedPassword* entry, int* index, std::string_view scheme);

// ":80" for "http", ":443" for "https", ":21" for "ftp"; empty for any other scheme.
std::string_view DefaultPortSuffix(std::string_view scheme);

}  // namespace zl
