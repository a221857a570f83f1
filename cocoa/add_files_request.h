#pragma once

// What the add-files window makes of its fields before a job starts: the start address, the
// recent lists and the extension list. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/net/url.h"
#include "platform/values/value.h"

namespace zl {

inline constexpr std::size_t kRecentEntriesKept = 30;

struct StartAddress {
    Url url;            // with a final "/" added to an ftp folder
    std::string typed;  // the cleaned text, as the recent addresses keep it
};

// The typed address without control characters, white space or line ends, percent-escaped as
// UTF-8; else the English text of the alert that refuses it.
std::variant<StartAddress, std::string> ParseStartAddress(std::string_view typed);

// `entry` at the front of the recent list `list` (an array of strings, or none), removed where
// it stood, at most kRecentEntriesKept entries.
Value RememberRecent(const Value& list, const std::string& entry);

// The extension text without control characters, white space and dots, lower case.
std::string CleanExtensionText(std::string_view typed);
// The extensions of a cleaned text, split at ";" without an empty last one; none when the text
// has one character or less.
std::optional<std::vector<std::string>> SplitExtensionList(const std::string& cleaned);

}  // namespace zl
