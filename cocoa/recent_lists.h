#pragma once

// The recent entries that the windows' combo boxes offer (addresses, extension lists, hosts,
// user names): newest first, each once.

#include <cstddef>
#include <limits>
#include <string>

#include "platform/values/value.h"

namespace zl {

inline constexpr std::size_t kRecentEntriesKept = 30;
inline constexpr std::size_t kRecentEntriesUnlimited = std::numeric_limits<std::size_t>::max();

// `entry` at the front of the recent list `list` (an array of strings, or none), removed where
// it stood, at most `limit` entries.
Value RememberRecent(const Value& list, const std::string& entry,
                     std::size_t limit = kRecentEntriesKept);

}  // namespace zl
