#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zl::net {

// The entry types of a listing, valued as the directory-entry types they stand for.
enum class FtpEntryType : int { kUnknown = 0, kDirectory = 4, kFile = 8, kLink = 10 };

struct FtpListingEntry {
    std::string name;  // never empty; never holds "/" or NUL
    FtpEntryType type = FtpEntryType::kUnknown;
    std::int64_t size = 0;
    std::optional<std::chrono::sys_seconds> modified;  // UTC as the server wrote it
    std::string linkTarget;                            // for links: what "a -> b" points to
};

// The outcome of parsing the start of a listing's unparsed bytes.
struct FtpListingParse {
    // Bytes taken from the front: one line with its line end (or the blank line ends before
    // it); 0 when no whole line is there yet.
    std::size_t consumed = 0;
    // The line's entry; none for lines that are no entry ("total 12", blank, unknown shape).
    std::optional<FtpListingEntry> entry;
    // A line longer than the limit: the listing cannot be read on.
    bool error = false;
};

inline constexpr std::size_t kMaxFtpListingLine = 8192;

// Parses the first line of `bytes`: UNIX "ls -l" (names with spaces, "a -> b" links, times or
// years) or DOS/IIS ("01-02-21  03:04PM  <DIR>  name"), CRLF, bare LF or bare CR line ends.
// With `endOfData` a last line without a line end is parsed too. `now` places dates that show
// a time instead of a year in the past half year.
FtpListingParse ParseFtpListing(std::string_view bytes, bool endOfData,
                                std::chrono::sys_seconds now,
                                std::size_t maxLineBytes = kMaxFtpListingLine);

}  // namespace zl::net
