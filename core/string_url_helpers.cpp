/*
 * Text work on URLs and names: splitting, version numbers, percent escapes, file names taken from
 * URLs, and the expansion of brace and bracket patterns. Escaping goes through AddPercentEscapes,
 * after which CopyPercentEscaped undoes doubled escapes and CopyURLWithCredentials does not.
 * Unescaping decodes to bytes first and then reads them in the requested encoding.
 * ExpandURLPatterns drives the pattern helpers with a stack, one group a step, until nothing
 * expands or the limit would be passed.
 */
#include "core/string_url_helpers.h"

#include <regex.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/files/file_names.h"

namespace zl {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A compiled POSIX extended regular expression.
class Regex {
  public:
    // A pattern that does not compile leaves compiled_ false; Find then reports no match and the
    // destructor has nothing to free.
    explicit Regex(const char* pattern) {
        compiled_ = ::regcomp(&regex_, pattern, REG_EXTENDED) == 0;
    }
    ~Regex() {
        if (compiled_) {
            ::regfree(&regex_);
        }
    }
    // A copy would share the compiled expression's memory, and both destructors would free it.
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The leftmost match in `text` with its groups; false without one.
    bool Find(const char* text, regmatch_t* groups, size_t count) const {
        return compiled_ && ::regexec(&regex_, text, count, groups, 0) == 0;
    }

  private:
    regex_t regex_{};
    bool compiled_ = false;
};

// RFC 2396's unreserved and reserved characters: what a URL may hold unescaped.
bool IsLegalInURL(unsigned char c) {
    // strchr also finds the terminating null of its string, so a null byte must be ruled out first
    // or it would count as legal.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("-_.!~*'();/?:@&=+$,", c) != nullptr);
}

// Goes by the lead byte alone: 0xC3 gives 2, 0xE2 gives 3. Stray continuation bytes and bytes from
// 0xF8 up count as 1. The following bytes are not looked at, so callers have to check them against
// the end of the text.
size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead < 0xF0 ? 3 : 1;
    }
    return lead >= 0xC0 ? 2 : 1;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
    for (unsigned char c : bytes) {
        out.push_back('%');
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0xF]);
    }
}

// Escapes as the Mac's URL escaping did, without restoring earlier escapes.
std::string AddPercentEscapes(std::string_view text, std::string_view leaveUnescaped,
                              std::string_view legalToEscape) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Cut to what is left, so that a sequence broken off at the end stays inside the text.
        // Taking whole characters means that their bytes are escaped or left together.
        const size_t length =
            std::min(Utf8SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        const std::string_view character = text.substr(i, length);
        i += length;
        const bool leave = leaveUnescaped.find(character) != std::string_view::npos;
        // leaveUnescaped wins over legalToEscape. "%" is not among the legal characters, so an
        // existing "%41" comes out as "%2541" unless the caller leaves "%" alone.
        const bool escape =
            !leave && (legalToEscape.find(character) != std::string_view::npos || length > 1 ||
                       !IsLegalInURL(static_cast<unsigned char>(character[0])));
        if (escape) {
            AppendEscaped(out, character);
        } else {
            out += character;
        }
    }
    return out;
}

// "%25" or "%%" before two hex digits becomes "%": the leftmost first, until none is left.
void RestoreDoubledEscapes(std::string& text) {
    static const Regex doubled("(%25|%%)[[:xdigit:]]{2}");
    regmatch_t groups[2];
    size_t from = 0;
    while (from < text.size() && doubled.Find(text.c_str() + from, groups, 2)) {
        const size_t groupBegin = from + static_cast<size_t>(groups[1].rm_so);
        const size_t groupEnd = from + static_cast<size_t>(groups[1].rm_eo);
        // Keeps the first "%" of the group and drops the rest. Since the search resumes on that
        // same "%", nested doubling unwinds too: "%252541" becomes "%2541" and then "%41".
        text.erase(groupBegin + 1, groupEnd - groupBegin - 1);
        // Nothing before the match changed, and no match can start just before it.
        from = groupBegin;
    }
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8SequenceLength(lead);
        // Refuses bytes that cannot start a character and sequences that run past the end; the
        // second test also keeps the loop below within the text.
        if ((lead >= 0x80 && length == 1) || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        // The second byte exposes forms that are well built but forbidden: overlong ones (0xC0
        // 0xAF would be another spelling of "/"), surrogates after 0xED, and values above U+10FFFF
        // after 0xF4.
        const uint32_t second = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((lead == 0xC0 || lead == 0xC1) || (lead == 0xE0 && second < 0xA0) ||
            (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second >= 0x90) || lead > 0xF4) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // A byte from 0x80 up becomes two: 0xE9 gives 0xC3 0xA9. Every byte value is a
            // character, so this conversion cannot fail on its input.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The pieces are views into `text`, which must outlive them. Empty pieces are kept: "a,,b" gives
// three, and an empty text gives one empty piece, so the result has at least one element.
std::vector<std::string_view> SplitCString(std::string_view text, char delimiter) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t at = text.find(delimiter);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

// Packs up to three parts into one comparable number: "10.4.11" gives 10004011. Each part is read
// up to its first non-digit, so "3b2" counts as 3, and missing parts count as 0. The second and
// third parts must stay below 1000 for the order to hold.
std::uint32_t GetBundleVersion(std::string_view bundleVersionText) {
    static constexpr std::uint32_t kWeights[] = {1000000, 1000, 1};
    std::uint32_t version = 0;
    const auto parts = SplitCString(bundleVersionText, '.');
    for (size_t i = 0; i < parts.size() && i < 3; ++i) {
        std::uint32_t value = 0;
        for (char c : parts[i]) {
            if (c < '0' || c > '9') {
                break;
            }
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        version += value * kWeights[i];
    }
    return version;
}

std::string CopyTruncatedUniChars(std::string_view name) {
    return TruncateAtCharacterBoundary(name, kMaxFileNameBytes);
}

std::string CopyTruncatedString(std::string_view text, std::size_t maxBytes) {
    return TruncateAtCharacterBoundary(text, maxBytes);
}

std::string CopyURLLastPathComponent(const Url& url) {
    return url.LastPathComponent();
}

std::string CopyFileNameForURL(const Url& url) {
    const std::string component = CopyURLLastPathComponent(url);
    // UTF-8 goes first because it can be refused, while Latin-1 accepts any bytes. "%C3%A9"
    // decodes to "é" here; a lone "%E9" is not valid UTF-8 and becomes "é" in the second attempt.
    std::optional<std::string> name = ReplacePercentEscapes(component, TextEncoding::UTF8);
    if (!name) {
        name = ReplacePercentEscapes(component, TextEncoding::Latin1);
    }
    // Cleaned after decoding, since decoding can bring in characters that were hidden, such as the
    // "/" in "%2F".
    std::string result = SanitizeFileName(name ? *name : component);
    const std::string_view path = url.Path();
    // An FTP path ending in "/" names a folder, so its suffix is added and the longer name is
    // cleaned again.
    if (EqualsIgnoringCase(url.Scheme(), "ftp") && !path.empty() && path.back() == '/') {
        result = SanitizeFileName(result + std::string(kFTPFolderNameSuffix));
    }
    return result;
}

// Fills in one pass and does not scan inserted text, so a "%@" inside an argument stays as it is.
// Placeholders beyond the last argument remain, and surplus arguments are ignored.
std::string FillObjectPlaceholders(std::string_view text,
                                   std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "%@" && next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> CopyURLWithoutUserInfo(const Url& url) {
    std::optional<Url> shortened = url.WithoutUserInfo();
    return shortened ? std::optional(shortened->Text()) : std::nullopt;
}

// These are the characters that mark groups for ExpandURLPatterns, so text escaped here passes
// through it unexpanded.
std::string EscapeURLBrackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '{':
                out += "%7B";
                break;
            case '}':
                out += "%7D";
                break;
            case '[':
                out += "%5B";
                break;
            case ']':
                out += "%5D";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string CopyPercentEscaped(std::string_view text, std::string_view leaveUnescaped,
                               std::string_view legalToEscape) {
    std::string escaped = AddPercentEscapes(text, leaveUnescaped, legalToEscape);
    RestoreDoubledEscapes(escaped);
    return escaped;
}

std::optional<std::string> ReplacePercentEscapes(std::string_view text, TextEncoding encoding) {
    const std::string bytes = PercentDecode(text);
    if (encoding == TextEncoding::Latin1) {
        return Latin1ToUtf8(bytes);
    }
    return IsValidUtf8(bytes) ? std::optional(bytes) : std::nullopt;
}

std::optional<std::string> CopyURLWithCredentials(std::string_view urlText,
                                                  std::optional<std::string_view> user,
                                                  std::string_view password) {
    // Without a user the text is returned unparsed and the password is ignored. An empty user
    // still counts as one.
    if (!user) {
        return std::string(urlText);
    }
    // Escaped without restoring "%41"-like text: a password is taken as it is. "/", "?" and
    // "#" would end the user information early, so they are escaped too.
    constexpr std::string_view kAlsoEscaped = "@:/?";
    // User "a@b" with password "x:y" gives "a%40b:x%3Ay", leaving one bare ":" as the separator.
    // "#" and "%" need no place in the list, because AddPercentEscapes escapes them anyway.
    const std::string userInfo = AddPercentEscapes(*user, {}, kAlsoEscaped) + ":" +
                                 AddPercentEscapes(password, {}, kAlsoEscaped);
    std::optional<Url> url = Url::Parse(urlText);
    std::optional<Url> result = url ? url->WithUserInfo(userInfo) : std::nullopt;
    return result ? std::optional(result->Text()) : std::nullopt;
}

std::int64_t ParseSInt64(std::string_view text) {
    // Text of 32 bytes or more gives 0. Shorter text is copied because strtoll needs a terminating
    // null, which a view does not promise; values out of range stop at the limits of the type.
    if (text.size() >= 32) {
        return 0;
    }
    const std::string terminated(text);
    return std::strtoll(terminated.c_str(), nullptr, 10);
}

bool MatchesPrefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

namespace {

// None keeps the string as a finished URL, Expanded replaces it with the strings produced, and
// TooLarge ends the whole expansion.
enum class Expansion { None, Expanded, TooLarge };

struct RangeExpressions {
    Regex number{"([[:digit:]]*)-([[:digit:]]+)"};
    Regex letter{"([[:alpha:]])-([[:alpha:]])"};
};

// "a{b,c}d" gives "abd" and "acd". Later groups travel along in the suffix and are expanded in
// later steps. Even "{}" yields one string, with an empty alternative.
Expansion ExpandBraces(const std::string& s, size_t open, std::vector<std::string>& out) {
    const size_t close = s.find('}', open);
    if (close == std::string::npos) {
        return Expansion::None;
    }
    const std::string prefix = s.substr(0, open);
    const std::string suffix = s.substr(close + 1);
    const std::string_view inside = std::string_view(s).substr(open + 1, close - open - 1);
    for (std::string_view alternative : SplitCString(inside, ',')) {
        out.push_back(prefix + std::string(alternative) + suffix);
    }
    return Expansion::Expanded;
}

Expansion ExpandNumberRange(const std::string& prefix, const std::string& inside,
                            const std::string& suffix, const regmatch_t* groups, size_t limit,
                            std::vector<std::string>& out) {
    const char* text = inside.c_str();
    // An empty first group leaves strtol at the "-", so "[-5]" reads as -5 and is not expanded.
    const long start = std::strtol(text + groups[1].rm_so, nullptr, 10);
    const long end = std::strtol(text + groups[2].rm_so, nullptr, 10);
    // The digits of the start set the zero padding: "[08-11]" gives 08, 09, 10, 11, and "[8-11]"
    // gives 8, 9, 10, 11.
    const int width = static_cast<int>(groups[1].rm_eo - groups[1].rm_so);
    if (start < 0 || end <= start) {
        return Expansion::None;
    }
    // The range holds end - start + 1 numbers, so a difference equal to the limit is already one
    // too many. Testing here refuses a huge range before any string is built.
    if (static_cast<unsigned long>(end) - static_cast<unsigned long>(start) >= limit) {
        return Expansion::TooLarge;
    }
    for (long n = start;; ++n) {
        char number[32];
        std::snprintf(number, sizeof number, "%0*ld", width, n);
        out.push_back(prefix + number + suffix);
        if (n == end) {  // ends also when `end` is the largest long
            return Expansion::Expanded;
        }
    }
}

Expansion ExpandBrackets(const std::string& s, size_t open, const RangeExpressions& ranges,
                         size_t limit, std::vector<std::string>& out) {
    const size_t close = s.find(']', open);
    if (close == std::string::npos) {
        return Expansion::None;
    }
    const std::string prefix = s.substr(0, open);
    const std::string suffix = s.substr(close + 1);
    const std::string inside = s.substr(open + 1, close - open - 1);
    regmatch_t groups[3];
    if (ranges.number.Find(inside.c_str(), groups, 3)) {
        return ExpandNumberRange(prefix, inside, suffix, groups, limit, out);
    }
    if (ranges.letter.Find(inside.c_str(), groups, 3)) {
        const unsigned char first = static_cast<unsigned char>(inside[groups[1].rm_so]);
        const unsigned char last = static_cast<unsigned char>(inside[groups[2].rm_so]);
        if (first >= last) {
            return Expansion::None;
        }
        // The counter is wider than a character, so it can pass `last` and end the loop whatever
        // byte that is.
        for (unsigned c = first; c <= last; ++c) {
            out.push_back(prefix + static_cast<char>(c) + suffix);
        }
        return Expansion::Expanded;
    }
    return Expansion::None;
}

// One step: the first brace group when the text has a "{", else the first bracket.
Expansion ExpandURLPattern(const std::string& s, const RangeExpressions& ranges, size_t limit,
                           std::vector<std::string>& out) {
    if (const size_t brace = s.find('{'); brace != std::string::npos) {
        return ExpandBraces(s, brace, out);
    }
    if (const size_t bracket = s.find('['); bracket != std::string::npos) {
        return ExpandBrackets(s, bracket, ranges, limit, out);
    }
    return Expansion::None;
}

}  // namespace

std::optional<std::vector<std::string>> ExpandURLPatterns(const std::vector<std::string>& urls,
                                                          std::size_t limit) {
    const RangeExpressions ranges;
    std::vector<std::string> result;
    std::vector<std::string> pending;  // a stack: its last string is expanded next
    std::vector<std::string> step;
    for (const std::string& url : urls) {
        pending.push_back(url);
        while (!pending.empty()) {
            // Every pending string yields at least one URL.
            if (result.size() + pending.size() > limit) {
                // The result is all or nothing: no partial list is returned once the limit would
                // be passed.
                return std::nullopt;
            }
            std::string s = std::move(pending.back());
            pending.pop_back();
            step.clear();
            switch (ExpandURLPattern(s, ranges, limit, step)) {
                case Expansion::TooLarge:
                    return std::nullopt;
                case Expansion::None:
                    result.push_back(std::move(s));
                    break;
                case Expansion::Expanded:
                    // Pushed in reverse so that the first alternative lies on top and is expanded
                    // first. This keeps reading order: "{a,b}[1-2]" gives a1, a2, b1, b2.
                    pending.insert(pending.end(), std::make_move_iterator(step.rbegin()),
                                   std::make_move_iterator(step.rend()));
                    break;
            }
        }
    }
    return result;
}

}  // namespace zl
