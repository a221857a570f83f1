#pragma once

// The application's string table and its printf-style formatter, below the windows so that the
// core and the queue use the same table. Texts are looked up by their English form, which is also
// the default; formats come from our code or the table, never from outside text, which only ever
// travels as an argument.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zl {

// The localized form of an English text; the text itself when the table has no entry.
std::string LocalizedString(std::string_view english);

// Loads a table of "English" = "translation"; lines (the .strings layout). Replaces the table in
// use; an unreadable file leaves the English texts in place and returns false.
bool LoadStringTable(const std::filesystem::path& file);
void ClearStringTable();
// Loads resources/strings/<language>.strings for the user's language (LC_ALL, LC_MESSAGES or
// LANG: "fr_FR.UTF-8" tries fr_FR, then fr). False, with the English texts, when there is none.
bool LoadStringTableForUserLanguage();
// What start-up loads: resources/strings/en.strings, which holds the English texts of keys that
// are not their own text (such as "Queued (%dst)2"), then the user's language over it. False
// when the English table cannot be read.
bool LoadApplicationStringTables();

// One argument of a format: a signed or unsigned integer, a real, or a text (for %s and %@).
using FormatArg = std::variant<std::int64_t, std::uint64_t, double, std::string>;

// printf-style formatting with %@ for objects (texts). Integer length modifiers (h, l, ll, q, z)
// are accepted and ignored: arguments carry their own width. A directive without a matching
// argument, or with one of the wrong kind, is written as the argument allows or left out;
// nothing reads memory the caller did not pass.
std::string FormatString(std::string_view format, const std::vector<FormatArg>& args);

}  // namespace zl
