/*
 * Reads one line from the front of a directory listing and turns it into an entry. ParseFtpListing
 * finds the line end, then tries the UNIX shape and after it the DOS shape. Both split the line
 * into words that are views into it, which lets RestAfter find where the name begins. No state is
 * kept between calls: the caller drops the consumed bytes and calls again, and 0 consumed without
 * an error means that more bytes are needed or, at the end of data, that none are left.
 */
#include "platform/net/ftp_listing.h"

#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace zl::net {

namespace {

using namespace std::chrono;

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            return words;
        }
        // After the last word find_first_of gives npos; min turns that into the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
}

// The text after the word `word` (a view into `line`) and the blanks after it: names keep
// their inner and trailing spaces, only the one column gap goes.
std::string_view RestAfter(std::string_view line, std::string_view word) {
    std::size_t at = static_cast<std::size_t>(word.data() + word.size() - line.data());
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
        ++at;
    }
    return line.substr(at);
}

template <class Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12a", an empty text and a value too large for Number all
    // give none. Signed types accept a minus sign, which is why the callers test sizes for being
    // negative.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Compares in lower case, so "JAN" and "jan" both give 1; "January" gives none.
std::optional<unsigned> MonthNumber(std::string_view word) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (word.size() != 3) {
        return std::nullopt;
    }
    for (unsigned i = 0; i < kMonths.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < 3; ++j) {
            same = same && std::tolower(static_cast<unsigned char>(word[j])) == kMonths[i][j];
        }
        if (same) {
            return i + 1;
        }
    }
    return std::nullopt;
}

// "HH:MM" as minutes of the day.
std::optional<int> ParseClock(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto hours = ParseNumber<int>(text.substr(0, colon));
    const auto minutes = ParseNumber<int>(text.substr(colon + 1));
    if (!hours || !minutes || *hours > 23 || *minutes > 59) {
        return std::nullopt;
    }
    return *hours * 60 + *minutes;
}

std::optional<sys_seconds> MakeDate(int y, unsigned m, unsigned d, int minutes) {
    const year_month_day date{year{y}, month{m}, day{d}};
    // Refuses days the calendar lacks, such as 30 February.
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days(date) + std::chrono::minutes(minutes);
}

// Accepts a type letter, nine permission letters and at most one mark after them, as in
// "-rw-r--r--+".
bool IsUnixMode(std::string_view word) {
    if (word.size() < 10 || std::string_view("-dlcbps").find(word[0]) == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 1; i < 10; ++i) {
        if (std::string_view("rwxsStTl-").find(word[i]) == std::string_view::npos) {
            return false;
        }
    }
    return word.size() == 10 ||
           (word.size() == 11 && std::string_view("+.@").find(word[10]) != std::string_view::npos);
}

bool IsSafeName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// "-rw-r--r--  1 owner group  1234 Jan  5 12:34 name" (the group column may be missing).
std::optional<FtpListingEntry> ParseUnixLine(std::string_view line, sys_seconds now) {
    const auto words = Words(line);
    if (words.size() < 6 || !IsUnixMode(words[0])) {
        return std::nullopt;
    }
    // The date is the first "Mon DD time-or-year" after the size.
    for (std::size_t i = 2; i + 2 < words.size(); ++i) {
        const auto monthNumber = MonthNumber(words[i]);
        const auto dayNumber = ParseNumber<unsigned>(words[i + 1]);
        const auto size = ParseNumber<std::int64_t>(words[i - 1]);
        if (!monthNumber || !dayNumber || !size || *size < 0) {
            continue;
        }
        const std::string_view yearOrTime = words[i + 2];
        std::optional<sys_seconds> modified;
        if (const auto minutes = ParseClock(yearOrTime)) {
            // With now at 10 March 2024, "Dec 20 08:00" first becomes 20 December 2024, which is
            // ahead, and so turns into 2023. The day of slack keeps a time slightly ahead, as a
            // server east of UTC may write it, in this year.
            const int thisYear = int(year_month_day(floor<days>(now)).year());
            modified = MakeDate(thisYear, *monthNumber, *dayNumber, *minutes);
            // A time without a year means the last half year: a date ahead is last year's.
            if (modified && *modified > now + days(1)) {
                modified = MakeDate(thisYear - 1, *monthNumber, *dayNumber, *minutes);
            }
        } else if (const auto y = ParseNumber<int>(yearOrTime); y && *y > 1900 && *y < 10000) {
            // A year takes the place of the time in the line, so the date is set to midnight.
            modified = MakeDate(*y, *monthNumber, *dayNumber, 0);
        } else {
            continue;
        }
        FtpListingEntry entry;
        entry.size = *size;
        // None when the calendar has no such date; the entry is still returned.
        entry.modified = modified;
        std::string_view name = RestAfter(line, yearOrTime);
        switch (words[0][0]) {
            case 'd':
                entry.type = FtpEntryType::kDirectory;
                break;
            case '-':
                entry.type = FtpEntryType::kFile;
                break;
            case 'l': {
                entry.type = FtpEntryType::kLink;
                // The first arrow splits: "a -> b" gives the name "a" and the target "b". Without
                // an arrow the whole text stays the name.
                const auto arrow = name.find(" -> ");
                if (arrow != std::string_view::npos) {
                    entry.linkTarget = std::string(name.substr(arrow + 4));
                    name = name.substr(0, arrow);
                }
                break;
            }
            default:
                entry.type = FtpEntryType::kUnknown;
                break;
        }
        entry.name = std::string(name);
        return entry;
    }
    return std::nullopt;
}

// "01-02-21  03:04PM       <DIR>          name" or "01-02-2021  15:04  12345 name".
std::optional<FtpListingEntry> ParseDosLine(std::string_view line) {
    const auto words = Words(line);
    // The length and the two dashes are checked first because the substr calls below cut month,
    // day and year at fixed places.
    if (words.size() < 4 || words[0].size() < 8 || words[0][2] != '-' || words[0][5] != '-') {
        return std::nullopt;
    }
    const auto m = ParseNumber<unsigned>(words[0].substr(0, 2));
    const auto d = ParseNumber<unsigned>(words[0].substr(3, 2));
    auto y = ParseNumber<int>(words[0].substr(6));
    std::string_view clock = words[1];
    int extraHours = 0;
    if (clock.size() > 2 && (clock.ends_with("AM") || clock.ends_with("PM"))) {
        extraHours = clock.ends_with("PM") ? 12 : 0;
        clock.remove_suffix(2);
    }
    auto minutes = ParseClock(clock);
    if (!m || !d || !y || !minutes) {
        return std::nullopt;
    }
    // "03:04PM" arrives as 184 minutes: hour 3 % 12 + 12 is 15, which gives 904. "12:30AM" arrives
    // as 750 and becomes 30. A word that ends in "M" here has had its AM or PM cut off, else
    // ParseClock would have failed.
    if (words[1].ends_with("M")) {  // 12:xxAM is just after midnight, 12:xxPM just after noon
        *minutes = (*minutes / 60 % 12 + extraHours) * 60 + *minutes % 60;
    }
    // Eight characters mean a two-digit year: 69 gives 2069 and 70 gives 1970. In a longer word
    // the year is taken as written.
    if (words[0].size() == 8) {
        *y += *y < 70 ? 2000 : 1900;
    }
    FtpListingEntry entry;
    if (words[2] == "<DIR>") {
        entry.type = FtpEntryType::kDirectory;
    } else if (const auto size = ParseNumber<std::int64_t>(words[2]); size && *size >= 0) {
        entry.type = FtpEntryType::kFile;
        entry.size = *size;
    } else {
        return std::nullopt;
    }
    entry.modified = MakeDate(*y, *m, *d, *minutes);
    entry.name = std::string(RestAfter(line, words[2]));
    return entry;
}

}  // namespace

FtpListingParse ParseFtpListing(std::string_view bytes, bool endOfData, sys_seconds now,
                                std::size_t maxLineBytes) {
    FtpListingParse result;
    std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        // Too many bytes are an error even before a line end is seen, since more input could not
        // make the line shorter.
        if (bytes.size() > maxLineBytes) {
            result.error = true;
        } else if (endOfData) {
            result.consumed = bytes.size();
            end = bytes.size();
        }
        if (result.consumed == 0) {
            return result;
        }
    } else {
        if (end > maxLineBytes) {
            result.error = true;
            return result;
        }
        result.consumed = end + 1;
        // When "\r" is the last byte so far, it alone is consumed; a "\n" that arrives later is
        // then read as a blank line, which gives no entry.
        if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') {
            ++result.consumed;
        }
    }
    const std::string_view line = bytes.substr(0, end);
    auto entry = ParseUnixLine(line, now);
    if (!entry) {
        entry = ParseDosLine(line);
    }
    // A line without a usable entry still counts as consumed, so the caller moves past it.
    if (entry && IsSafeName(entry->name)) {
        result.entry = std::move(entry);
    }
    return result;
}

}  // namespace zl::net
