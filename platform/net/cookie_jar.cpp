/*
 * Turns the text of a cookies.txt file into cookies and picks those that go with a request.
 * ParseCookiesTxt cuts the text into lines for ParseLine; the jar caches the result, and
 * CookieAppliesTo filters it by scheme, expiry, domain and path. The cached list and the time and
 * size of the file it came from are shared between threads, so ReloadIfChanged runs under the
 * mutex that CookiesFor takes.
 */
#include "platform/net/cookie_jar.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace zl {

namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        // For the last field tab is npos; npos - start is still larger than the rest of the line,
        // and substr cuts it to what is left. A line ending in a tab yields a final empty field.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

bool ParseFlag(std::string_view field, bool& out) {
    if (field == "TRUE") {
        out = true;
        return true;
    }
    if (field == "FALSE") {
        out = false;
        return true;
    }
    return false;
}

// Control characters (other than the separating tabs) make no cookie a request could carry.
bool HasControlCharacter(std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

// On false the cookie may already have its secure flag set, so the caller must discard it.
bool ParseLine(std::string_view line, StoredCookie& cookie) {
    // Tested before the comment check because the prefix starts with "#" too; the other way round
    // these cookies would be dropped as comments.
    if (line.starts_with(kHttpOnlyPrefix)) {
        line.remove_prefix(kHttpOnlyPrefix.size());
    } else if (line.empty() || line.front() == '#') {
        return false;
    }
    if (HasControlCharacter(line)) {
        return false;
    }
    const std::vector<std::string_view> fields = SplitTabs(line);
    if (fields.size() != 7 && fields.size() != 6) {  // an empty value may lose its tab
        return false;
    }
    bool subdomains = false;
    std::string_view domain = fields[0];
    // One leading dot is dropped, so ".Example.com" is stored as "example.com"; a second dot fails
    // the check below. Whether sub-domains count is decided by the flag in field 1, not by the
    // dot.
    if (domain.starts_with('.')) {
        domain.remove_prefix(1);
    }
    const std::string_view expiry = fields[4];
    if (domain.empty() || domain.starts_with('.') || !ParseFlag(fields[1], subdomains) ||
        !fields[2].starts_with('/') || !ParseFlag(fields[3], cookie.secure) || fields[5].empty() ||
        std::from_chars(expiry.data(), expiry.data() + expiry.size(), cookie.expires).ptr !=
            expiry.data() + expiry.size()) {
        return false;
    }
    cookie.domain = Lower(domain);
    cookie.hostOnly = !subdomains;
    cookie.path = std::string(fields[2]);
    cookie.name = std::string(fields[5]);
    cookie.value = fields.size() == 7 ? std::string(fields[6]) : std::string();
    return true;
}

bool IsIPAddress(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || host.find(':') != std::string::npos ||
           host.starts_with('[');
}

// RFC 6265 5.1.3, with the host-only flag of 5.3.
bool DomainMatches(const StoredCookie& cookie, const std::string& host) {
    if (host == cookie.domain) {
        return true;
    }
    // For host "a.example.com" (13 characters) and domain "example.com" (11) the character at
    // index 1 is the dot, so it matches; "badexample.com" has "d" at index 2 and does not. The
    // size test comes first so that the index cannot wrap below zero.
    return !cookie.hostOnly && host.size() > cookie.domain.size() &&
           host.ends_with(cookie.domain) && host[host.size() - cookie.domain.size() - 1] == '.' &&
           !IsIPAddress(host);
}

// RFC 6265 5.1.4.
bool PathMatches(const std::string& cookiePath, std::string_view requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') {
        requestPath = "/";
    }
    if (!requestPath.starts_with(cookiePath)) {
        return false;
    }
    // "/docs" covers "/docs" and "/docs/a" but not "/docsx", whose next character is no slash.
    // Equal sizes are settled first, so the index stays inside requestPath.
    return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') ||
           requestPath[cookiePath.size()] == '/';
}

}  // namespace

std::vector<StoredCookie> ParseCookiesTxt(std::string_view text) {
    std::vector<StoredCookie> cookies;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        StoredCookie cookie;
        if (ParseLine(line, cookie)) {
            cookies.push_back(std::move(cookie));
        }
        start = end + 1;
    }
    return cookies;
}

bool CookieAppliesTo(const StoredCookie& cookie, const Url& url, std::int64_t now) {
    const std::string scheme = Lower(url.Scheme());
    if (cookie.secure && scheme != "https") {
        return false;
    }
    if (cookie.expires != 0 && cookie.expires <= now) {
        return false;
    }
    return DomainMatches(cookie, Lower(url.Host())) && PathMatches(cookie.path, url.Path());
}

CookieJar::CookieJar(std::filesystem::path file) : file_(std::move(file)) {}

void CookieJar::ReloadIfChanged() {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file_, error);
    const auto size = error ? 0 : std::filesystem::file_size(file_, error);
    if (error) {
        cookies_.clear();
        // No real file has this size, so a file that comes back is read again even with its old
        // time and size.
        loadedSize_ = static_cast<std::uintmax_t>(-1);
        return;
    }
    if (time == loadedTime_ && size == loadedSize_) {
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    cookies_ = ParseCookiesTxt(text.str());
    // Both values were taken before the read: a file that changes in between differs from them on
    // the next call and is read again.
    loadedTime_ = time;
    loadedSize_ = size;
}

std::vector<StoredCookie> CookieJar::CookiesFor(const Url& url, std::int64_t now) {
    std::vector<StoredCookie> found;
    {
        std::lock_guard lock(mutex_);
        ReloadIfChanged();
        for (const StoredCookie& cookie : cookies_) {
            if (CookieAppliesTo(cookie, url, now)) {
                found.push_back(cookie);
            }
        }
    }
    // Sorts copies, after the lock is released. Being stable, it keeps the file's order among
    // paths of equal length.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.path.size() < b.path.size(); });
    return found;
}

}  // namespace zl
