#pragma once

// A transfer log kept within a limit: its newest lines, after one line that counts the bytes of
// the oldest lines let go. Lines end in carriage returns (a CR LF counts as one line end).

#include <cstddef>
#include <cstdint>
#include <string>

namespace zl {

inline constexpr std::size_t kTransferLogLimit = 256 * 1024;
void SetTransferLogLimit(std::size_t bytes);

// Lets the oldest whole lines of `log` go once it is over the limit; `dropped` counts the bytes
// let go so far. True when the front of the log changed.
bool TrimTransferLogText(std::string& log, std::int64_t& dropped);

}  // namespace zl
