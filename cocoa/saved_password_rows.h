#pragma once

#include <memory>
#include <vector>

#include "cocoa/preference_items.h"
#include "core/saved_passwords.h"

namespace zl {

using PasswordRows = std::vector<std::shared_ptr<PasswordItem>>;

// The Passwords pane's rows of a saved-password table, in table order: the scheme gives the
// type, and a host whose port is its scheme's default shows without it. The rows name their
// entries; no password is copied into them.
PasswordRows PasswordRowsFromTable(const SavedPasswordTable& table);
// The same from the core's table, read inside its region.
PasswordRows setPasswordsFromAuthData();

// The table the rows make, in row order: a row without a server is left out, a host without a
// port gets its scheme's default one. A row whose password was not retyped takes the password
// of the entry it was made from in `current`. Fields too long for the table are cut at a
// character boundary.
SavedPasswordTable SavedPasswordsFromRows(const PasswordRows& rows,
                                          const SavedPasswordTable& current);
// The commit's step: replaces the core's table inside its region, then saves it ("Authentication
// Data" keeps no password; the passwords go to the keychain).
OSStatus CommitSavedPasswords(const PasswordRows& rows);

}  // namespace zl
