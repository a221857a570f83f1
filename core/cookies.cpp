/*
 * Builds the cookies for a request from two sources, the shared cookie file and a mirror's own
 * dictionary, and converts between dictionaries and header text. Each lookup reduces the stored
 * cookies for a URL to a name-to-value dictionary, which is then merged with the mirror's or
 * compared with given ones. Parsing runs a small scanner over the text and keeps the pairs it can
 * read.
 */
#include "core/cookies.h"

#include "platform/files/standard_folders.h"
#include "platform/net/cookie_jar.h"
#include "platform/net/http_message.h"

namespace zl {

namespace {

// The storage is made on first use and kept for the life of the process.
CookieJar& SharedCookieStorage() {
    // A local static is initialised once even when several threads arrive together, which the
    // any-thread promise of CopyCookiesForURL relies on.
    static CookieJar jar(SharedCookieStorageFile());
    return jar;
}

CookieDictionary StoredCookiesFor(const Url& url) {
    CookieDictionary stored;
    for (StoredCookie& cookie : SharedCookieStorage().CookiesFor(url)) {
        // When the jar returns two cookies of one name, the later in its order replaces the
        // earlier.
        stored.insert_or_assign(std::move(cookie.name), Value::String(std::move(cookie.value)));
    }
    return stored;
}

void AddOver(CookieDictionary& into, const CookieDictionary& from) {
    for (const auto& [name, value] : from) {
        // An entry that is not a string is skipped, so it cannot displace a usable value of the
        // same name.
        if (value.AsString()) {
            into.insert_or_assign(name, value);
        }
    }
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The scanner of a cookie string: each token skips white space and line ends first, and a
// token that fails leaves the position where it was.
class Scanner {
  public:
    // Keeps only a view, so the text must outlive the scanner; tokens are copied out.
    explicit Scanner(std::string_view text) : text_(text) {}

    std::size_t Position() const { return position_; }
    bool AtEnd() const { return SkipSpace(position_) >= text_.size(); }

    // At least one character up to `stop` or the end.
    bool ScanUpTo(char stop, std::string& out) {
        const std::size_t start = SkipSpace(position_);
        std::size_t end = text_.find(stop, start);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        if (end == start) {
            return false;
        }
        out = std::string(text_.substr(start, end - start));
        // Stops on the stop character without consuming it, so the caller takes it with Scan.
        position_ = end;
        return true;
    }

    bool Scan(char c) {
        const std::size_t at = SkipSpace(position_);
        if (at >= text_.size() || text_[at] != c) {
            return false;
        }
        position_ = at + 1;
        return true;
    }

  private:
    std::size_t SkipSpace(std::size_t from) const {
        while (from < text_.size() && IsSpace(text_[from])) {
            ++from;
        }
        return from;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

std::filesystem::path SharedCookieStorageFile() {
    return StandardFolder(StandardFolderKind::ApplicationSupport) / "cookies.txt";
}

CookieDictionary CopyCookiesForURL(const Url& url, const CookieDictionary* mirrorCookies,
                                   bool javaScriptPriority, std::string_view mirrorCookieHost) {
    CookieDictionary stored = StoredCookiesFor(url);
    // The host check keeps a mirror's cookies from following a redirect to another host.
    const bool mirrorApplies = mirrorCookies && !mirrorCookies->empty() && !url.Host().empty() &&
                               net::EqualsIgnoringCase(url.Host(), mirrorCookieHost);
    if (!mirrorApplies) {
        return stored;
    }
    if (javaScriptPriority) {
        AddOver(stored, *mirrorCookies);
        return stored;
    }
    // Later additions win, so the stored cookies go in last: mirror a=1, b=2 with stored a=9 gives
    // a=9, b=2.
    CookieDictionary merged;
    AddOver(merged, *mirrorCookies);
    AddOver(merged, stored);
    return merged;
}

std::optional<std::string> FormatCookieHeader(const CookieDictionary& cookies) {
    std::string header;
    for (const auto& [name, value] : cookies) {
        if (const std::string* text = value.AsString()) {
            header += name + "=" + *text + "; ";
        }
    }
    // Trims the space after the last pair: a=1 and b=2 give "a=1; b=2;". No string entry at all
    // leaves nothing, hence no header.
    const std::size_t first = header.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t last = header.find_last_not_of(" \t\r\n");
    return header.substr(first, last - first + 1);
}

std::optional<CookieDictionary> ParseCookieString(std::string_view text) {
    CookieDictionary cookies;
    Scanner scanner(text);
    std::size_t lastFailure = 0;
    while (!scanner.AtEnd()) {
        std::string name, value;
        if (scanner.ScanUpTo('=', name) && scanner.Scan('=') && scanner.ScanUpTo(';', value)) {
            cookies.insert_or_assign(std::move(name), Value::String(std::move(value)));
        } else {
            // A second failure at the same position means no progress, so the loop must end.
            // "a=;b=2" fails at 2, steps over the semicolon and still yields b=2; "a=1;=x" fails
            // twice at 4 and keeps a=1.
            if (scanner.Position() == lastFailure) {
                break;
            }
            lastFailure = scanner.Position();
        }
        scanner.Scan(';');
    }
    if (cookies.empty()) {
        return std::nullopt;
    }
    return cookies;
}

bool StoredCookiesDiffer(const Url& url, const CookieDictionary& cookies) {
    const CookieDictionary stored = StoredCookiesFor(url);
    for (const auto& [name, value] : cookies) {
        const auto found = stored.find(name);
        const std::string* given = value.AsString();
        // The stored side needs no null check, because StoredCookiesFor puts in strings only.
        if (found != stored.end() && given &&
            !net::EqualsIgnoringCase(*found->second.AsString(), *given)) {
            return true;
        }
    }
    return false;
}

}  // namespace zl
