/*
 * Scans a page's bytes for link attributes, turns each value into an absolute URL, and decides
 * separately whether it is a result to report and whether it is a page to fetch. ExtractLinks
 * drives this: FindRawLinks picks the tags, then NormalizeLink converts, resolves and filters each
 * value and records the outcome in CrawlTables. Raw links are views, so the page bytes must
 * outlive them. The tables carry state from page to page, which is how repeated links are dropped
 * and the crawl stays bounded; nothing here locks them.
 */
#include "queue/link_extraction.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/string_url_helpers.h"
#include "platform/net/http_message.h"

namespace zl {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";
// IsPageExtension compares these exactly, so new entries must be lower case.
constexpr std::array<std::string_view, 7> kPageExtensions = {"html", "htm", "shtml", "shtm",
                                                             "php",  "pl",  "py"};
// Longer names are no charset anyone declares; they are read as Latin 1.
constexpr std::size_t kMaxCharsetName = 40;

bool IsWhiteSpace(char c) {
    return kWhiteSpace.find(c) != std::string_view::npos;
}

// Folds ASCII only, so the result does not depend on the locale and bytes of 0x80 and above pass
// through unchanged.
char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), LowerChar);
    return out;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           net::EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FindIgnoringCase(std::string_view text, std::string_view part, std::size_t from) {
    // Guards the iterator arithmetic below: a start past the end would be undefined behavior.
    if (from > text.size()) {
        return std::string_view::npos;
    }
    const auto it =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), part.begin(),
                    part.end(), [](char x, char y) { return LowerChar(x) == LowerChar(y); });
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

// Where the text after an opening tag such as "<body" begins: the first occurrence followed by
// ">" or white space. npos when there is none.
std::size_t FindOpeningTag(std::string_view page, std::string_view opening) {
    // Going on at `at + 1` lets the search pass a longer tag name: in "<bodyx><body>" the first
    // hit is followed by "x" and rejected, the second by ">" and accepted.
    for (std::size_t at = FindIgnoringCase(page, opening, 0); at != std::string_view::npos;
         at = FindIgnoringCase(page, opening, at + 1)) {
        const std::size_t after = at + opening.size();
        if (after < page.size() && (page[after] == '>' || IsWhiteSpace(page[after]))) {
            return after;
        }
    }
    return std::string_view::npos;
}

// Calls `visit` with the text of each tag (between "<" and ">") from `from` up to the closing
// marker (exact case), skipping comments.
template <class Visit>
void WalkTags(std::string_view page, std::size_t from, std::string_view closing, Visit visit) {
    std::size_t pos = from;
    while (pos < page.size()) {
        const std::size_t open = page.find('<', pos);
        if (open == std::string_view::npos) {
            return;
        }
        const std::string_view rest = page.substr(open);
        if (rest.starts_with("<!--")) {
            // The search starts behind the four characters of the opening marker, so its own
            // dashes cannot serve as part of "-->". A comment that is never closed hides the rest
            // of the page.
            const std::size_t end = page.find("-->", open + 4);
            if (end == std::string_view::npos) {
                return;
            }
            pos = end + 3;
            continue;
        }
        // Tested after comments and before the visit, so a closing marker inside a comment does
        // not end the walk, and the marker itself is never passed to `visit`.
        if (rest.starts_with(closing)) {
            return;
        }
        const std::size_t close = page.find('>', open + 1);
        // A last tag without ">" runs to the end of the page and is still visited.
        const std::size_t end = close == std::string_view::npos ? page.size() : close;
        visit(page.substr(open + 1, end - open - 1));
        pos = end;
    }
}

// True when the tag is `name` (any case) followed by white space.
bool IsTag(std::string_view tag, std::string_view name) {
    // The strict size test makes the index below valid. White space after the name keeps "abbr"
    // from passing as "a"; a bare "a" fails too, having no attributes to read.
    return tag.size() > name.size() && StartsWithIgnoringCase(tag, name) &&
           IsWhiteSpace(tag[name.size()]);
}

// The values of the attribute in the tag's pieces between white space. A quoted value ends at
// the next double quote of its piece; an unquoted one runs from "=" to the end of the piece.
// A piece of the attribute without a closing quote, or without "=", ends the search.
template <class Visit>
void ForEachAttribute(std::string_view tag, std::string_view name, Visit visit) {
    std::size_t pos = 0;
    while (pos < tag.size()) {
        const std::size_t begin = tag.find_first_not_of(kWhiteSpace, pos);
        if (begin == std::string_view::npos) {
            return;
        }
        // find_first_of gives npos for the last piece; min turns that into the end of the tag.
        const std::size_t end = std::min(tag.find_first_of(kWhiteSpace, begin), tag.size());
        const std::string_view piece = tag.substr(begin, end - begin);
        // Must move on before the `continue` below, or a piece of another attribute would be read
        // forever.
        pos = end;
        if (!StartsWithIgnoringCase(piece, name)) {
            continue;
        }
        std::string_view value;
        if (const std::size_t quote = piece.find('"'); quote != std::string_view::npos) {
            const std::size_t closing = piece.find('"', quote + 1);
            if (closing == std::string_view::npos) {
                return;
            }
            // For href="a.zip" the quotes are at 5 and 11, so the value is the 5 characters from
            // 6: a.zip.
            value = piece.substr(quote + 1, closing - quote - 1);
        } else {
            const std::size_t equals = piece.find('=');
            if (equals == std::string_view::npos) {
                return;
            }
            value = piece.substr(equals + 1);
        }
        if (!value.empty()) {
            visit(value);
        }
    }
}

// Latin 1 bytes equal their code points, so each one from 0x80 up becomes exactly two UTF-8 bytes:
// 0xE9 gives 0xC3 0xA9. Twice the input size is therefore always enough.
std::string Latin1ToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// Owns one conversion descriptor. Copying is deleted because two owners would close it twice.
// Check Valid() before calling Convert.
class Iconv {
  public:
    explicit Iconv(const std::string& from) : cd_(::iconv_open("UTF-8", from.c_str())) {}
    ~Iconv() {
        if (Valid()) {
            ::iconv_close(cd_);
        }
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // iconv_open reports failure as -1 cast to the descriptor type, not as null.
    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts everything or nothing: one invalid or cut-off sequence discards the whole text.
    // Empty input skips the loop and gives an empty string.
    std::optional<std::string> Convert(std::string_view bytes) {
        // iconv takes a pointer to non-const input, hence the copy.
        std::string input(bytes);
        char* in = input.data();
        std::size_t inLeft = input.size();
        std::string out(input.size() * 4 + 16, '\0');
        std::size_t used = 0;
        while (inLeft > 0) {
            // Recomputed on each pass, since the resize below may move the buffer.
            char* outPtr = out.data() + used;
            std::size_t outLeft = out.size() - used;
            const std::size_t done = ::iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
            used = out.size() - outLeft;
            if (done != static_cast<std::size_t>(-1)) {
                break;
            }
            // E2BIG only means that the output is full. `in` and `inLeft` have already advanced
            // past the converted part, so the next pass continues there with a larger buffer.
            if (errno != E2BIG) {
                return std::nullopt;
            }
            out.resize(out.size() * 2);
        }
        out.resize(used);
        return out;
    }

  private:
    iconv_t cd_;
};

bool IsPageExtension(std::string_view extension) {
    return std::find(kPageExtensions.begin(), kPageExtensions.end(), extension) !=
           kPageExtensions.end();
}

bool HasExtension(const std::vector<std::string>& extensions, std::string_view extension) {
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// Without "?" find gives npos, and substr then keeps the whole text.
std::string_view PathOf(std::string_view pathAndQuery) {
    return pathAndQuery.substr(0, pathAndQuery.find('?'));
}

bool IsCrawlScheme(std::string_view scheme) {
    return net::EqualsIgnoringCase(scheme, "http") || net::EqualsIgnoringCase(scheme, "https") ||
           net::EqualsIgnoringCase(scheme, "ftp");
}

// Text that is no URL as written gets a second chance percent-escaped as UTF-8.
std::optional<Url> ParseLink(const std::string& text) {
    // The text is tried unchanged first, so a link that already parses is never escaped again.
    if (auto url = Url::Parse(text)) {
        return url;
    }
    return Url::Parse(CopyPercentEscaped(text));
}

// The log-in a result carries: the job's on the origin it was given for; on another origin
// the saved one for that origin; else the link's own.
std::optional<net::Credentials> CredentialsFor(const net::ConnectionUrl& url,
                                               const LinkRules& rules) {
    // With no credentialOrigin this is false, and the job's log-in is then never used.
    const bool jobsOrigin = rules.credentialOrigin && net::SameOrigin(url, *rules.credentialOrigin);
    if (jobsOrigin && rules.user && rules.password) {
        return net::Credentials{*rules.user, *rules.password};
    }
    // On the job's own origin the saved log-in is not consulted, even when the job lacks a user or
    // password. The test of `savedPassword` matters because calling an empty std::function throws.
    if (!jobsOrigin && rules.savedPassword) {
        if (auto saved = rules.savedPassword(SavedPasswordKey(url), url.scheme)) {
            return saved;
        }
    }
    if (url.hasUserInfo) {
        return net::Credentials{PercentDecode(url.user), PercentDecode(url.password)};
    }
    return std::nullopt;
}

// Call only after `text` was newly inserted in `found`: both containers must hold the same
// strings, or the loop would erase the wrong ones. With a limit of 2 and A, B held, adding C drops
// A.
void RememberResult(const std::string& text, CrawlTables& tables) {
    tables.foundOrder.push_back(text);
    while (tables.found.size() > tables.limit) {
        tables.found.erase(tables.foundOrder.front());
        tables.foundOrder.pop_front();
        ++tables.resultsForgotten;
    }
}

bool IsWanted(const LinkRules& rules, std::string_view extension) {
    if (!rules.extensions) {
        return true;
    }
    // Comes before the "*" test, so once a list is given, even "*" does not admit a URL without an
    // extension.
    if (extension.empty()) {
        return false;
    }
    return HasExtension(*rules.extensions, "*") ||
           HasExtension(*rules.extensions, Lower(extension));
}

// Decides whether a URL is a page inside the start directory that the crawl does not know yet. It
// only reads the tables; NormalizeLink does the insertion.
bool ShouldFollow(const net::ConnectionUrl& url, const std::string& key, bool sameHost,
                  const LinkRules& rules, const PageContext& page, const CrawlTables& tables) {
    const std::string extension = PathExtension(url.pathAndQuery);
    // No extension counts as a page, which covers directory URLs. Case is folded only when the job
    // has an extension list.
    if (!extension.empty() && !IsPageExtension(rules.extensions ? Lower(extension) : extension)) {
        return false;
    }
    // Checking all three tables stops pages that link to each other from being fetched in circles.
    if (tables.current.contains(key) || tables.next.contains(key) || tables.visited.contains(key)) {
        return false;
    }
    // followOtherHosts does not matter here: a link to another host can become a result but is
    // never followed.
    if (!sameHost || url.scheme == "ftp") {
        return false;
    }
    const std::string_view path = PathOf(url.pathAndQuery);
    const std::string_view startPath = PathOf(page.startDirectory.pathAndQuery);
    // The prefix test relies on the start path ending in "/", as DirectoryOf leaves it; "/docs"
    // alone would also admit "/docs2/a.html".
    return StartsWithIgnoringCase(path, startPath);
}

}  // namespace

std::vector<RawLink> FindRawLinks(std::string_view page, bool withImages) {
    page = page.substr(0, page.find('\0'));
    std::vector<RawLink> links;
    const auto take = [&links](std::string_view tag, std::string_view attribute, LinkTag kind) {
        ForEachAttribute(tag, attribute, [&](std::string_view value) {
            links.push_back({value, kind});
        });
    };
    // A frameset takes precedence: its page returns here, even with no frames found, and any body
    // is ignored.
    if (const std::size_t frameset = FindOpeningTag(page, "<frameset");
        frameset != std::string_view::npos) {
        WalkTags(page, frameset, "</frameset>", [&](std::string_view tag) {
            if (IsTag(tag, "frame")) {
                // Cuts off the tag name, so that only attributes are split into pieces.
                take(tag.substr(5), "src", LinkTag::kFramesetFrame);
            }
        });
        return links;
    }
    const std::size_t body = FindOpeningTag(page, "<body");
    if (body == std::string_view::npos) {
        return links;
    }
    WalkTags(page, body, "</body>", [&](std::string_view tag) {
        if (IsTag(tag, "a")) {
            take(tag.substr(1), "href", LinkTag::kAnchor);
        } else if (withImages && IsTag(tag, "img")) {
            take(tag.substr(3), "src", LinkTag::kImage);
        } else if (IsTag(tag, "frame")) {
            take(tag.substr(5), "src", LinkTag::kBodyFrame);
        }
    });
    return links;
}

std::optional<std::string> NormalizeLink(std::string_view link, FollowLevel level,
                                         const LinkRules& rules, const PageContext& page,
                                         CrawlTables& tables) {
    // A bare fragment points into the page at hand, so there is nothing to fetch.
    if (link.empty() || link.front() == '#') {
        return std::nullopt;
    }
    link = link.substr(0, link.rfind('#'));
    const std::optional<Url> parsed = ParseLink(ConvertToUTF8(link, page.charset));
    // A relative link has no scheme yet and passes; something like "mailto:" stops here. The
    // scheme is checked again after resolving, when a relative link has taken one from the base.
    if (!parsed || (!parsed->Scheme().empty() && !IsCrawlScheme(parsed->Scheme()))) {
        return std::nullopt;
    }
    const auto url = net::ResolveReference(page.base, parsed->Text());
    if (!url || !IsCrawlScheme(url->scheme)) {
        return std::nullopt;
    }
    // A link to another host, relative ("//host/...") or absolute, is taken only when asked.
    const bool sameHost = net::EqualsIgnoringCase(url->host, page.startDirectory.host);
    if (!sameHost && !rules.followOtherHosts) {
        return std::nullopt;
    }
    // Without user information, the same page linked with different log-ins counts as one page.
    const std::string key = url->WithoutUserInfo();
    std::optional<std::string> result;
    // Reporting and following are independent: an HTML page can be both a result and a page to
    // fetch, and one already reported can still be followed.
    if (IsWanted(rules, PathExtension(url->pathAndQuery))) {
        const auto credentials = CredentialsFor(*url, rules);
        std::optional<std::string> text =
            credentials ? CopyURLWithCredentials(key, credentials->user, credentials->password)
                        : key;
        // `found` is keyed by the full result text, log-in included, unlike the page tables, which
        // use `key`. The move comes last because the insertion and RememberResult both still need
        // the string.
        if (text && tables.found.insert(*text).second) {
            RememberResult(*text, tables);
            result = std::move(text);
        }
    }
    if (level != FollowLevel::kNone && ShouldFollow(*url, key, sameHost, rules, page, tables)) {
        // Checked after ShouldFollow, so only pages that would otherwise have been followed are
        // counted as dropped.
        if (tables.visited.size() + tables.current.size() + tables.next.size() >= tables.limit) {
            ++tables.pagesNotFollowed;
        } else {
            auto& table = level == FollowLevel::kCurrent ? tables.current : tables.next;
            table.emplace(key, page.referer);
        }
    }
    return result;
}

std::vector<std::string> ExtractLinks(std::string_view page, const LinkRules& rules,
                                      const PageContext& context, CrawlTables& tables) {
    std::vector<std::string> results;
    // Links are handled in page order against the same tables, so a link repeated on the page
    // gives one result, at its first place.
    for (const RawLink& link : FindRawLinks(page, rules.followImages)) {
        // Frames belong to the page that holds them, so they are fetched on its level.
        const FollowLevel level = link.tag == LinkTag::kAnchor  ? FollowLevel::kNext
                                  : link.tag == LinkTag::kImage ? FollowLevel::kNone
                                                                : FollowLevel::kCurrent;
        if (auto result = NormalizeLink(link.text, level, rules, context, tables)) {
            results.push_back(std::move(*result));
        }
    }
    return results;
}

net::ConnectionUrl DirectoryOf(const net::ConnectionUrl& url) {
    net::ConnectionUrl directory = url;
    directory.user.clear();
    directory.password.clear();
    directory.hasUserInfo = false;
    const std::string_view path = PathOf(url.pathAndQuery);
    // "/a/b.html?x=1/2" loses its query first, so the last "/" is at 2 and "/a/" remains. Without
    // any "/", npos + 1 wraps to 0 and the path is empty, which the next step turns into "/".
    directory.pathAndQuery = std::string(path.substr(0, path.rfind('/') + 1));
    if (directory.pathAndQuery.empty()) {
        directory.pathAndQuery = "/";
    }
    return directory;
}

std::string ConvertToUTF8(std::string_view bytes, std::string_view charset) {
    if (!charset.empty() && charset.size() <= kMaxCharsetName) {
        // A new converter for each call, so no shift state from an earlier or failed conversion
        // carries over.
        Iconv converter{std::string(charset)};
        if (converter.Valid()) {
            if (auto text = converter.Convert(bytes)) {
                return std::move(*text);
            }
        }
    }
    return Latin1ToUTF8(bytes);
}

std::optional<std::string> CharsetOfContentType(std::string_view contentType) {
    const std::size_t at = FindIgnoringCase(contentType, "charset=", 0);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // 8 is the length of "charset=". In "text/html; charset=utf-8; x=1" the match is at 11, so the
    // rest starts at 19 and is cut at ";" to utf-8.
    std::string_view rest = contentType.substr(at + 8);
    if (rest.starts_with('"')) {
        rest.remove_prefix(1);
        // A missing closing quote gives npos, and the rest of the value is taken.
        rest = rest.substr(0, rest.find('"'));
    } else {
        rest = rest.substr(0, rest.find_first_of("; \t,"));
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return std::string(rest);
}

std::string SavedPasswordKey(const net::ConnectionUrl& url) {
    return url.host + ":" + std::to_string(url.EffectivePort());
}

std::string PathExtension(std::string_view pathAndQuery) {
    const std::string_view path = PathOf(pathAndQuery);
    // Taking the last component first keeps a dot in a directory name out: "/a.b/c" has no
    // extension. Without "/", npos + 1 wraps to 0 and the whole path is used.
    const std::string_view last = path.substr(path.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    // Only the part after the last dot counts, so "x.tar.gz" gives "gz". Case is kept; callers
    // that need lower case fold it themselves.
    return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot + 1));
}

}  // namespace zl
