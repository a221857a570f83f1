/*
 * Turns the saved-password table into editable rows and back. Going out, a row carries the exact
 * host and scheme of its entry as its origin, and no password. Coming back, that origin is the key
 * by which a password that was not retyped is found in the current table. The new table therefore
 * has to be built while the old one is still there, which the commit does inside the table's
 * region before it saves a copy.
 */
#include "cocoa/saved_password_rows.h"

#include <unicode/utf8.h>

#include <charconv>

#include "core/log.h"
#include "platform/files/file_names.h"

namespace zl {

namespace {

// The longest host name that leaves room for a port suffix, and the other fields' rooms.
constexpr std::size_t kMaxHostName = 247;

// U8_NEXT moves i past one character and makes c negative for an ill-formed sequence, so the first
// bad byte ends the check. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string ValidOrEmpty(std::string_view text) {
    return IsValidUtf8(text) ? std::string(text) : std::string();
}

// The numbers must agree with SchemeOfType(), which turns them back; 0 stands for http and for any
// scheme not named here.
std::int32_t TypeOfScheme(std::string_view scheme) {
    return scheme == "ftp" ? 1 : scheme == "https" ? 2 : 0;
}

std::string_view SchemeOfType(const PasswordType* type) {
    switch (type ? type->type() : 0) {
        case 1:
            return "ftp";
        case 2:
            return "https";
        default:
            return "http";
    }
}

// The host as the pane shows it: without ":port" when the port is its scheme's default.
std::string ShownServer(std::string_view host, std::string_view scheme) {
    const std::size_t colon = host.find(':');
    if (colon == std::string_view::npos) {
        return std::string(host);
    }
    // Stays 0 when no digits follow the colon. With https, "example.org:443" is shown as
    // "example.org", while "example.org:8443" is kept whole.
    int port = 0;
    std::from_chars(host.data() + colon + 1, host.data() + host.size(), port);
    const int defaultPort = scheme == "http"    ? 80
                            : scheme == "https" ? 443
                            : scheme == "ftp"   ? 21
                                                : 0;
    // An unknown scheme has the default 0; without the first test it would match a port that could
    // not be read, which is 0 too.
    if (defaultPort != 0 && port == defaultPort) {
        return std::string(host.substr(0, colon));
    }
    return std::string(host);
}

// The result points into the table, so it is good only until the entries change.
const SavedPassword* FindOrigin(const SavedPasswordTable& table,
                                const PasswordItem::Origin& origin) {
    for (const SavedPassword& entry : table.entries) {
        if (entry.Host() == origin.host && entry.Scheme() == origin.scheme) {
            return &entry;
        }
    }
    return nullptr;
}

std::string Fitted(std::string_view text, std::size_t room, std::string_view field,
                   std::string_view server) {
    if (text.size() <= room) {
        return std::string(text);
    }
    AddLogMessage(true, "The saved " + std::string(field) + " for " +
                            TruncateAtCharacterBoundary(server, kMaxHostName) +
                            " was too long and has been shortened.");
    return TruncateAtCharacterBoundary(text, room);
}

std::optional<SavedPassword> EntryOfRow(const PasswordItem& row,
                                        const SavedPasswordTable& current) {
    const std::string& server = row.server();
    const std::string_view scheme = SchemeOfType(row.type());
    // A bare name is cut before the port is added, so the cut can't take the suffix with it. This
    // also puts back the port that ShownServer() left out.
    std::string host = server.find(':') == std::string::npos
                           ? Fitted(server, kMaxHostName, "server name", server) +
                                 std::string(DefaultPortSuffix(scheme))
                           : Fitted(server, SavedPassword::kHostSize - 1, "server name", server);
    std::string password;
    bool passwordUnread = false;
    // Whether a password was typed decides, not whether it is empty. With neither a typed password
    // nor a matching entry, the password is empty.
    if (row.typedPassword()) {
        password = *row.typedPassword();
    } else if (row.origin()) {
        if (const SavedPassword* kept = FindOrigin(current, *row.origin())) {
            password = std::string(kept->Password());
            // The mark travels with a password taken from the old entry; for a typed one it stays
            // false.
            passwordUnread = kept->passwordUnread;
        }
    }
    std::optional<SavedPassword> entry = SavedPassword::Make(
        host, Fitted(row.username(), SavedPassword::kUserSize - 1, "user name", server),
        Fitted(password, SavedPassword::kPasswordSize - 1, "password", server), scheme,
        row.neveruse());
    if (entry) {
        entry->passwordUnread = passwordUnread;
    }
    return entry;
}

}  // namespace

PasswordRows PasswordRowsFromTable(const SavedPasswordTable& table) {
    PasswordRows rows;
    for (const SavedPassword& entry : table.entries) {
        auto row = std::make_shared<PasswordItem>();
        row->setType(PasswordType::passwordTypeForType(TypeOfScheme(entry.Scheme())));
        row->setServer(ValidOrEmpty(ShownServer(entry.Host(), entry.Scheme())));
        row->setUsername(ValidOrEmpty(entry.User()));
        row->setNeveruse(entry.neverUse != 0);
        // Keeps the host with its port, as the shown name may lack it and may be edited;
        // FindOrigin() compares the full text.
        row->setOrigin({std::string(entry.Host()), std::string(entry.Scheme())});
        rows.push_back(std::move(row));
    }
    return rows;
}

PasswordRows setPasswordsFromAuthData() {
    return gSavedPasswords.With(PasswordRowsFromTable);
}

SavedPasswordTable SavedPasswordsFromRows(const PasswordRows& rows,
                                          const SavedPasswordTable& current) {
    SavedPasswordTable table;
    for (const auto& row : rows) {
        if (row->server().empty()) {
            continue;
        }
        if (std::optional<SavedPassword> entry = EntryOfRow(*row, current)) {
            table.entries.push_back(*entry);
        } else {
            AddLogMessage(true, "A saved password for " +
                                    TruncateAtCharacterBoundary(row->server(), kMaxHostName) +
                                    " holds a character the table cannot keep; it was not saved.");
        }
    }
    return table;
}

OSStatus CommitSavedPasswords(const PasswordRows& rows) {
    // The right-hand side is complete before the assignment, so the lookups still see the old
    // entries. The lambda returns a copy, which lets the save run outside the region.
    const SavedPasswordTable table = gSavedPasswords.With([&](SavedPasswordTable& current) {
        current = SavedPasswordsFromRows(rows, current);
        return current;
    });
    return SaveSavedPasswords(table);
}

}  // namespace zl
