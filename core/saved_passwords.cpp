/*
 * Keeps a table of log-ins by host pattern and scheme, with the passwords in the keychain and the
 * rest in a preference of fixed-size records. Loading decodes the records, fetches the passwords
 * and moves any that an older file still holds into the keychain. Saving removes the keychain
 * items of log-ins that are gone and writes the records without passwords, except one that the
 * file held and the keychain refused. Look-ups match a host label by label and prefer the pattern
 * with the fewest wildcards. Storing a password changes the shared table under its lock, then
 * saves from a copy.
 */
#include "core/saved_passwords.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/keychain_notice.h"
#include "core/string_url_helpers.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "platform/values/value.h"

namespace zl {

Guarded<SavedPasswordTable> gSavedPasswords(kSavedPasswordsRank);

namespace {

constexpr const char* kAuthenticationDataKey = "Authentication Data";
constexpr std::size_t kUserOffset = 256;
constexpr std::size_t kPasswordOffset = 384;
constexpr std::size_t kUserLengthOffset = 512;
constexpr std::size_t kPasswordLengthOffset = 516;
constexpr std::size_t kSchemeOffset = 520;
constexpr std::size_t kNeverUseOffset = 536;

// Refuses text that would leave no room for the closing zero, or that holds a zero itself, where
// Text would later stop. A refused field keeps what it had.
template <std::size_t N>
bool Fill(std::array<char, N>& field, std::string_view text) {
    if (text.size() >= N || text.find('\0') != std::string_view::npos) {
        return false;
    }
    field.fill(0);
    std::copy(text.begin(), text.end(), field.begin());
    return true;
}

template <std::size_t N>
std::string_view Text(const std::array<char, N>& field) {
    return std::string_view(field.data(), ::strnlen(field.data(), N));
}

// Everything from the first zero on is cleared, and the last byte always is.
template <std::size_t N>
void Terminate(std::array<char, N>& field) {
    // With the last byte zero, the length is at most N - 1. Clearing the rest matters because
    // EncodeSavedPassword copies whole fields, leftovers included.
    field[N - 1] = 0;
    const std::size_t length = ::strnlen(field.data(), N);
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(length), field.end(), 0);
}

// Highest byte first on every platform: 258 is stored as 0, 0, 1, 2.
void PutInt32(std::uint8_t* out, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    out[0] = static_cast<std::uint8_t>(u >> 24);
    out[1] = static_cast<std::uint8_t>(u >> 16);
    out[2] = static_cast<std::uint8_t>(u >> 8);
    out[3] = static_cast<std::uint8_t>(u);
}

std::int32_t GetInt32(const std::uint8_t* in) {
    return static_cast<std::int32_t>((std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
                                     (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]});
}

// A recorded length as far as the field can hold it.
std::size_t UsableLength(std::int32_t recorded, std::size_t fieldSize) {
    // A negative or zero length gives 0, and 200 in a field of 128 bytes gives 127.
    return recorded <= 0 ? 0 : std::min(static_cast<std::size_t>(recorded), fieldSize - 1);
}

FourCharCode ProtocolForScheme(std::string_view scheme) {
    if (scheme == "https") {
        return kSecProtocolTypeHTTPS;
    }
    if (scheme == "ftp") {
        return kSecProtocolTypeFTP;
    }
    return kSecProtocolTypeHTTP;
}

// The keychain item of an entry: its host pattern, scheme and user name.
InternetPasswordAttributes KeychainItem(std::string_view host, std::string_view scheme,
                                        std::string_view user) {
    InternetPasswordAttributes item;
    item.server = std::string(host);
    item.protocol = ProtocolForScheme(scheme);
    item.account = std::string(user);
    item.scheme = std::string(scheme);
    return item;
}

InternetPasswordAttributes KeychainItem(const SavedPassword& entry) {
    return KeychainItem(entry.Host(), entry.Scheme(), entry.User());
}

// The password is left out, so a changed password is still the same log-in, while a changed user
// name makes another one.
bool SameLogin(const SavedPassword& a, const SavedPassword& b) {
    return a.Host() == b.Host() && a.Scheme() == b.Scheme() && a.User() == b.User();
}

// The whole entries of the stored preference, user names and passwords unscrambled.
std::vector<SavedPassword> ReadStoredEntries() {
    const Value stored = Preferences().Copy(kAuthenticationDataKey);
    const Dictionary* dict = stored.AsDictionary();
    if (!dict) {
        return {};
    }
    const auto count = FindInteger(*dict, "count");
    const Bytes* data = FindData(*dict, "data");
    if (!count || *count < 1 || !data) {
        return {};
    }
    // The smaller of the recorded count and the number of records that fit in the data is used; a
    // partial record at the end is ignored.
    const std::size_t whole = data->size() / SavedPassword::kStoredSize;
    const std::size_t n = std::min(whole, static_cast<std::size_t>(*count));
    std::vector<SavedPassword> entries;
    entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        SavedPassword entry = DecodeSavedPassword(data->data() + i * SavedPassword::kStoredSize);
        ScrambleSavedPasswordField(entry.user.data(),
                                   UsableLength(entry.userLength, SavedPassword::kUserSize),
                                   kSavedPasswordScrambleKeys[0]);
        ScrambleSavedPasswordField(entry.password.data(),
                                   UsableLength(entry.passwordLength, SavedPassword::kPasswordSize),
                                   kSavedPasswordScrambleKeys[1]);
        // This has to wait until the text is unscrambled, since a scrambled byte may be zero in
        // the middle of a name.
        Terminate(entry.user);
        Terminate(entry.password);
        entries.push_back(entry);
    }
    return entries;
}

// The number of wildcards the pattern used to cover the key, or none when it does not.
std::optional<int> MatchPattern(std::string_view pattern,
                                const std::vector<std::string_view>& key) {
    const std::vector<std::string_view> labels = SplitCString(pattern, '.');
    std::size_t position = 0;
    int wildcards = 0;
    for (std::size_t i = 0; i < labels.size();) {
        if (position >= key.size()) {
            return std::nullopt;
        }
        if (!labels[i].empty() && labels[i].front() == '*') {
            // A wildcard stops at the label after it in the pattern; as the last label it has
            // nothing to stop at and does not match.
            if (i + 1 == labels.size()) {
                return std::nullopt;
            }
            const auto found = std::find(key.begin() + static_cast<std::ptrdiff_t>(position),
                                         key.end(), labels[i + 1]);
            if (found == key.end()) {
                return std::nullopt;
            }
            position = static_cast<std::size_t>(found - key.begin()) + 1;
            i += 2;
            ++wildcards;
        } else {
            if (labels[i] != key[position]) {
                return std::nullopt;
            }
            ++position;
            ++i;
        }
    }
    return position == key.size() ? std::optional<int>(wildcards) : std::nullopt;
}

OSStatus FindIn(const SavedPasswordTable& table, std::string_view key, SavedPassword* entry,
                int* index, std::string_view scheme) {
    const std::vector<std::string_view> keyLabels = SplitCString(key, '.');
    std::optional<std::size_t> best;
    int bestWildcards = 0;
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        const SavedPassword& candidate = table.entries[i];
        if (candidate.Scheme() != scheme) {
            continue;
        }
        const std::optional<int> wildcards = MatchPattern(candidate.Host(), keyLabels);
        if (wildcards && (!best || *wildcards < bestWildcards)) {
            best = i;
            bestWildcards = *wildcards;
            if (bestWildcards == 0) {  // nothing can be more specific
                break;
            }
        }
    }
    if (!best) {
        return fnfErr;
    }
    if (entry) {
        *entry = table.entries[*best];
    }
    if (index) {
        *index = static_cast<int>(*best);
    }
    return noErr;
}

// The entry's password into the keychain; an empty one removes the item, unless it is empty
// only because the keychain could not be read.
OSStatus KeepInKeychain(const SavedPassword& entry) {
    if (entry.Password().empty()) {
        return entry.passwordUnread ? noErr : DeleteInternetPassword(KeychainItem(entry));
    }
    return AddInternetPassword(KeychainItem(entry), entry.Password());
}

// Gives the entry the password that the stored entries hold, scrambled, for its log-in.
void KeepOlderStoredPassword(SavedPassword& entry, const std::vector<SavedPassword>& stored) {
    const auto older = std::find_if(stored.begin(), stored.end(), [&](const SavedPassword& old) {
        return SameLogin(old, entry) && !old.Password().empty();
    });
    if (older == stored.end()) {
        return;
    }
    entry.password = older->password;
    entry.passwordLength = static_cast<std::int32_t>(older->Password().size());
    // ReadStoredEntries gave the password unscrambled, so it is scrambled again here. The length
    // is taken from the plain text, in which no zero can occur before the end.
    ScrambleSavedPasswordField(entry.password.data(), older->Password().size(),
                               kSavedPasswordScrambleKeys[1]);
}

}  // namespace

std::optional<SavedPassword> SavedPassword::Make(std::string_view host, std::string_view user,
                                                 std::string_view password, std::string_view scheme,
                                                 bool neverUse) {
    SavedPassword entry;
    // One text that does not fit refuses the whole entry. Nothing is cut short, as a shortened
    // host or password would be a different one.
    if (!Fill(entry.host, host) || !Fill(entry.user, user) || !Fill(entry.password, password) ||
        !Fill(entry.scheme, scheme)) {
        return std::nullopt;
    }
    entry.userLength = static_cast<std::int32_t>(user.size());
    entry.passwordLength = static_cast<std::int32_t>(password.size());
    entry.neverUse = neverUse ? 1 : 0;
    return entry;
}

std::string_view SavedPassword::Host() const {
    return Text(host);
}
std::string_view SavedPassword::User() const {
    return Text(user);
}
std::string_view SavedPassword::Password() const {
    return Text(password);
}
std::string_view SavedPassword::Scheme() const {
    return Text(scheme);
}

// Each byte is XORed with its position plus the key, modulo 256, so a second run with the same key
// and length restores it. With a key of 250, byte 5 is XORed with 255 and byte 6 with 0. Scrambled
// text can hold zeros, so its length cannot be read back from the field and has to be recorded
// beside it.
void ScrambleSavedPasswordField(char* field, std::size_t length, std::uint8_t key) {
    for (std::size_t i = 0; i < length; ++i) {
        field[i] = static_cast<char>(static_cast<std::uint8_t>(field[i]) ^
                                     static_cast<std::uint8_t>((i + key) & 0xFF));
    }
}

// The offsets must stay in step with DecodeSavedPassword, or stored records no longer read back.
// Bytes that no field covers stay zero, and passwordUnread is not written, as it only concerns the
// running program.
std::array<std::uint8_t, SavedPassword::kStoredSize> EncodeSavedPassword(
    const SavedPassword& entry) {
    std::array<std::uint8_t, SavedPassword::kStoredSize> out{};
    std::memcpy(out.data(), entry.host.data(), SavedPassword::kHostSize);
    std::memcpy(out.data() + kUserOffset, entry.user.data(), SavedPassword::kUserSize);
    std::memcpy(out.data() + kPasswordOffset, entry.password.data(), SavedPassword::kPasswordSize);
    PutInt32(out.data() + kUserLengthOffset, entry.userLength);
    PutInt32(out.data() + kPasswordLengthOffset, entry.passwordLength);
    std::memcpy(out.data() + kSchemeOffset, entry.scheme.data(), SavedPassword::kSchemeSize);
    out[kNeverUseOffset] = entry.neverUse ? 1 : 0;
    return out;
}

SavedPassword DecodeSavedPassword(const std::uint8_t* bytes) {
    SavedPassword entry;
    std::memcpy(entry.host.data(), bytes, SavedPassword::kHostSize);
    std::memcpy(entry.user.data(), bytes + kUserOffset, SavedPassword::kUserSize);
    std::memcpy(entry.password.data(), bytes + kPasswordOffset, SavedPassword::kPasswordSize);
    entry.userLength = GetInt32(bytes + kUserLengthOffset);
    entry.passwordLength = GetInt32(bytes + kPasswordLengthOffset);
    std::memcpy(entry.scheme.data(), bytes + kSchemeOffset, SavedPassword::kSchemeSize);
    entry.neverUse = bytes[kNeverUseOffset] ? 1 : 0;
    Terminate(entry.host);
    Terminate(entry.scheme);
    // User name and password stay as stored: they may still be scrambled.
    return entry;
}

std::string_view DefaultPortSuffix(std::string_view scheme) {
    if (scheme == "http") {
        return ":80";
    }
    if (scheme == "https") {
        return ":443";
    }
    if (scheme == "ftp") {
        return ":21";
    }
    return {};
}

void LoadSavedPasswords(SavedPasswordTable& table) {
    std::vector<SavedPassword> entries = ReadStoredEntries();
    bool moved = false;
    bool keychainRefused = false;
    for (SavedPassword& entry : entries) {
        if (!entry.Password().empty()) {
            // An older file's password: it belongs in the keychain, not in the file.
            const OSStatus status = AddInternetPassword(KeychainItem(entry), entry.Password());
            if (status == noErr) {
                moved = true;
            } else {
                keychainRefused = true;
                NoteKeychainStatus(status);
            }
            // The entry already holds its password, so the keychain is not asked for it, even when
            // it refused to take it.
            continue;
        }
        std::string password;
        const OSStatus status = FindInternetPassword(KeychainItem(entry), nullptr, &password);
        if (status == noErr) {
            Fill(entry.password, password.substr(0, SavedPassword::kPasswordSize - 1));
        } else if (status != errSecItemNotFound) {
            // Without this mark, the empty password would make the next save remove the keychain's
            // item.
            entry.passwordUnread = true;
            NoteKeychainStatus(status);
        }
    }
    // The recorded lengths came from the file and may not fit the text; from here on they describe
    // the plain text.
    for (SavedPassword& entry : entries) {
        entry.userLength = static_cast<std::int32_t>(entry.User().size());
        entry.passwordLength = static_cast<std::int32_t>(entry.Password().size());
    }
    table.entries = std::move(entries);
    // A file whose passwords could not all be moved is left as it is, so that none is lost.
    if (moved && !keychainRefused && SaveSavedPasswords(table) == noErr) {
        Preferences().Synchronize();
    }
}

OSStatus SaveSavedPasswords(const SavedPasswordTable& table) {
    OSStatus result = noErr;
    // Read before the preference is overwritten: these entries show which log-ins have gone, and
    // hold any password still waiting for the keychain.
    const std::vector<SavedPassword> storedBefore = ReadStoredEntries();
    for (const SavedPassword& old : storedBefore) {
        const bool kept = std::any_of(table.entries.begin(), table.entries.end(),
                                      [&](const SavedPassword& e) { return SameLogin(e, old); });
        if (!kept) {
            // A refused removal leaves the password in the keyring: never silent.
            const OSStatus removed = DeleteInternetPassword(KeychainItem(old));
            if (removed != noErr && removed != errSecItemNotFound) {
                NoteKeychainStatus(removed);
                // The first failure is the one returned; the rest of the work is still done.
                result = result == noErr ? removed : result;
            }
        }
    }
    Bytes data;
    data.reserve(table.entries.size() * SavedPassword::kStoredSize);
    for (const SavedPassword& plain : table.entries) {
        const OSStatus status = KeepInKeychain(plain);
        // Removing an item that is not there leaves nothing undone, so errSecItemNotFound is no
        // failure.
        const bool notKept = status != noErr && status != errSecItemNotFound;
        if (notKept) {
            NoteKeychainStatus(status);
            if (result == noErr) {
                result = status;
            }
        }
        // The changes go into a copy, since the table keeps its names and passwords readable.
        SavedPassword stored = plain;
        stored.password.fill(0);
        stored.passwordLength = 0;
        if (notKept) {
            // An older file's password of this log-in stays until the keychain holds it.
            KeepOlderStoredPassword(stored, storedBefore);
        }
        stored.userLength = static_cast<std::int32_t>(plain.User().size());
        // The scrambled length must equal the recorded userLength, which is what the next read
        // unscrambles by.
        ScrambleSavedPasswordField(stored.user.data(), plain.User().size(),
                                   kSavedPasswordScrambleKeys[0]);
        const auto bytes = EncodeSavedPassword(stored);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // The records are written even after a keychain failure, which the caller learns from the
    // result.
    Preferences().Set(kAuthenticationDataKey,
                      Value::MakeDictionary(
                          {{"count", Value::Int32(static_cast<std::int32_t>(table.entries.size()))},
                           {"data", Value::Data(std::move(data))}}));
    return result;
}

void StoreSavedPassword(std::string_view host, std::string_view user, std::string_view password,
                        std::string_view scheme) {
    std::string pattern(host);
    if (pattern.find(':') == std::string::npos) {
        pattern += DefaultPortSuffix(scheme);
    }
    const std::optional<SavedPassword> made = SavedPassword::Make(pattern, user, password, scheme);
    if (!made) {
        return;
    }
    const SavedPasswordTable copy = gSavedPasswords.With([&](SavedPasswordTable& table) {
        int index = -1;
        // This is the same match that a read makes, so the entry replaced is the one this host
        // would have found. If that one had another user name, the save removes its keychain item,
        // unless another entry has the same log-in.
        if (FindIn(table, pattern, nullptr, &index, scheme) == noErr) {
            table.entries[static_cast<std::size_t>(index)] = *made;
        } else {
            table.entries.push_back(*made);
        }
        // Returning a copy lets the keychain calls and the preference write run after the lock is
        // released.
        return table;
    });
    SaveSavedPasswords(copy);
    Preferences().Synchronize();
}

// A given table is searched without locking, which suits a caller that already holds the lock;
// null means the shared table, locked for the search. An index into the shared table may be out of
// date once this returns, while the entry is a copy.
OSStatus FindSavedPassword(const SavedPasswordTable* table, std::string_view key,
                           SavedPassword* entry, int* index, std::string_view scheme) {
    if (table) {
        return FindIn(*table, key, entry, index, scheme);
    }
    return gSavedPasswords.With(
        [&](const SavedPasswordTable& saved) { return FindIn(saved, key, entry, index, scheme); });
}

}  // namespace zl
