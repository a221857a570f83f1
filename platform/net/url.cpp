/*
 * Splits a URL by offsets and derives from it the form a client connection uses. Url::Parse copies
 * the text, records each part as a begin/end range into that copy, and checks the characters of
 * the whole text last; the accessors then hand out views into the Url's own string, so such a view
 * must not outlive it. Edits change the text and parse it again instead of shifting ranges. In
 * zl::net, ParseUrl copies those parts into a ConnectionUrl that owns its strings, and
 * ResolveReference combines a reference with such a base.
 */
#include "platform/net/url.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/net/http_message.h"

namespace zl {

namespace {

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// RFC 2396: unreserved and reserved characters ("#" separates the fragment).
bool IsUrlCharacter(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // strchr also matches the terminating zero of its list, so '\0' has to be excluded before the
    // call. The limit of 0x80 keeps raw non-ASCII bytes out of that lookup.
    return std::isalnum(u) || (u < 0x80 && c != '\0' && std::strchr("-_.!~*'();/?:@&=+$,#", c));
}

bool IsSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Every character legal, escapes complete, at most one "#".
bool HasOnlyUrlCharacters(std::string_view text, size_t bracketsBegin, size_t bracketsEnd) {
    bool sawFragment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" fails because 0 + 2 reaches its size of
            // 2, while "%41" passes.
            if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (c == '[' || c == ']') {
            // The caller passes 0, 0 when there is no bracketed host, which makes this test refuse
            // a bracket at any position.
            if (i < bracketsBegin || i >= bracketsEnd) {
                return false;
            }
        } else if (c == '#') {
            if (sawFragment) {
                return false;
            }
            sawFragment = true;
        } else if (!IsUrlCharacter(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Url> Url::Parse(std::string_view text) {
    Url url;
    url.text_ = std::string(text);
    size_t at = 0;

    // Scheme: letters first, then scheme characters, up to a ":" before any "/", "?" or "#".
    const size_t colon = text.find(':');
    const size_t delimiter = text.find_first_of("/?#");
    // With no "/", "?" or "#" the delimiter is npos, the largest size_t, so the comparison still
    // holds. In "a/b:c" the colon at 3 comes after the delimiter at 1, so the text has no scheme
    // and is read as a path.
    if (colon != std::string_view::npos && colon > 0 && colon < delimiter &&
        std::isalpha(static_cast<unsigned char>(text[0]))) {
        bool valid = true;
        for (size_t i = 0; i < colon; ++i) {
            valid = valid && IsSchemeCharacter(text[i]);
        }
        // An invalid scheme is no error here: `at` stays 0 and the text is read on as a relative
        // reference.
        if (valid) {
            url.scheme_ = {true, 0, colon};
            at = colon + 1;
        }
    }

    size_t bracketsBegin = 0, bracketsEnd = 0;
    if (text.substr(at, 2) == "//") {
        const size_t begin = at + 2;
        size_t end = text.find_first_of("/?#", begin);
        end = end == std::string_view::npos ? text.size() : end;
        url.authority_ = {true, begin, end};
        size_t hostBegin = begin;
        // The last "@" ends the user information, so an earlier one stays part of it. The result
        // counts from `begin`, not from the start of the text.
        const size_t atSign = text.substr(begin, end - begin).rfind('@');
        if (atSign != std::string_view::npos) {
            url.userInfo_ = {true, begin, begin + atSign};
            hostBegin = begin + atSign + 1;
        }
        size_t hostEnd = end;
        // An IPv6 host contains colons itself, so its end is found by the closing bracket; only a
        // ":" or the end of the authority may follow. The host range keeps both brackets.
        if (hostBegin < end && text[hostBegin] == '[') {
            const size_t close = text.find(']', hostBegin);
            // "[" inside the brackets would give a host that cannot be written back.
            if (close == std::string_view::npos || close >= end ||
                text.substr(hostBegin + 1, close - hostBegin - 1).find('[') !=
                    std::string_view::npos) {
                return std::nullopt;
            }
            bracketsBegin = hostBegin;
            bracketsEnd = close + 1;
            hostEnd = close + 1;
            if (hostEnd < end && text[hostEnd] != ':') {
                return std::nullopt;
            }
        } else {
            const size_t portColon = text.substr(hostBegin, end - hostBegin).rfind(':');
            if (portColon != std::string_view::npos) {
                hostEnd = hostBegin + portColon;
            }
        }
        url.host_ = {true, hostBegin, hostEnd};
        if (hostEnd < end) {  // ":" and a port
            const std::string_view port = text.substr(hostEnd + 1, end - hostEnd - 1);
            if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
                return std::nullopt;
            }
            if (!port.empty()) {
                const int value = std::stoi(std::string(port));
                if (value > 65535) {
                    return std::nullopt;
                }
                url.port_ = value;
            }
        }
        at = end;
    }

    size_t pathEnd = text.find_first_of("?#", at);
    pathEnd = pathEnd == std::string_view::npos ? text.size() : pathEnd;
    url.path_ = {true, at, pathEnd};
    at = pathEnd;
    if (at < text.size() && text[at] == '?') {
        // The query runs to the first "#", so a further "?" belongs to the query.
        size_t end = text.find('#', at);
        end = end == std::string_view::npos ? text.size() : end;
        url.query_ = {true, at + 1, end};
        at = end;
    }
    if (at < text.size() && text[at] == '#') {
        url.fragment_ = {true, at + 1, text.size()};
    }
    // The check has to wait until the bracket range is known. It covers the whole text, so no part
    // can hold a character that is not allowed, and empty text is refused as well.
    if (text.empty() || !HasOnlyUrlCharacters(text, bracketsBegin, bracketsEnd)) {
        return std::nullopt;
    }
    return url;
}

std::string PercentDecode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Decoding is a single pass: the "%" that comes out of "%25" is not looked at again, so
        // "%2541" becomes "%41" and not "A". The result is raw bytes and may contain zeros or
        // invalid UTF-8.
        if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
            IsHexDigit(text[i + 2])) {
            bytes.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

std::string_view Url::User() const {
    const std::string_view info = UserInfo();
    // Without a colon find gives npos, and substr then returns the whole user information.
    return info.substr(0, info.find(':'));
}

std::string_view Url::Password() const {
    const std::string_view info = UserInfo();
    // Only the first colon separates: "u:p:q" gives the user "u" and the password "p:q".
    const size_t colon = info.find(':');
    return colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1);
}

std::optional<std::string_view> Url::Query() const {
    // Keeps "/a?" (an empty query) apart from "/a" (no query), which matters when the URL is put
    // together again.
    return query_.present ? std::optional(Part(query_)) : std::nullopt;
}

std::optional<std::string_view> Url::Fragment() const {
    return fragment_.present ? std::optional(Part(fragment_)) : std::nullopt;
}

std::string Url::LastPathComponent() const {
    std::string_view path = Path();
    if (path.empty() || path == "/") {
        return std::string(path);
    }
    // Without this step "/a/b/" would give an empty name instead of "b".
    if (path.back() == '/') {
        path.remove_suffix(1);
    }
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<Url> Url::WithoutUserInfo() const {
    if (!userInfo_.present) {
        return *this;
    }
    std::string text = text_;
    // The extra 1 takes the "@" along. Later ranges no longer fit the shortened text, hence the
    // new parse.
    text.erase(userInfo_.begin, userInfo_.end - userInfo_.begin + 1);
    return Parse(text);
}

std::optional<Url> Url::WithUserInfo(std::string_view escapedUserInfo) const {
    if (!authority_.present) {
        return std::nullopt;
    }
    std::string text = text_;
    // User information starts where the authority starts, so erasing it leaves authority_.begin
    // valid as the place to insert. The parse below then checks the inserted characters too.
    if (userInfo_.present) {
        text.erase(userInfo_.begin, userInfo_.end - userInfo_.begin + 1);
    }
    text.insert(authority_.begin, std::string(escapedUserInfo) + "@");
    return Parse(text);
}

}  // namespace zl

namespace zl::net {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Keeps a stack of segments: "/a/b/../c" pushes "a" and "b", drops "b", pushes "c" and gives
// "/a/c". A ".." on an empty stack is ignored, so the result cannot climb above the root.
std::string RemoveDotSegments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 1;  // path begins with '/'
    // Equality is allowed so that a path ending in "/" still yields its last, empty segment;
    // otherwise "/a/" would lose its slash.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string_view segment = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const bool last = slash == std::string_view::npos;
        if (segment == "..") {
            if (!out.empty()) {
                out.pop_back();
            }
            // A final ".." or "." names a folder, so an empty segment keeps the trailing slash:
            // "/a/b/.." becomes "/a/".
            if (last) {
                out.push_back("");
            }
        } else if (segment == ".") {
            if (last) {
                out.push_back("");
            }
        } else {
            out.push_back(segment);
        }
        if (last) {
            break;
        }
        start = slash + 1;
    }
    std::string result;
    for (const auto& s : out) {
        result += '/';
        result += s;
    }
    return result.empty() ? "/" : result;
}

std::string PathAndQuery(std::string_view path, std::optional<std::string_view> query) {
    std::string out =
        path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    if (query) {
        out += "?" + std::string(*query);
    }
    return out;
}

// A reference with its own scheme or host has its dot segments removed too (RFC 3986
// section 5.2.2).
std::optional<ConnectionUrl> WithoutDotSegments(std::optional<ConnectionUrl> url) {
    if (url) {
        // Only the part before the first "?" is rewritten; dots inside a query are data and must
        // stay.
        const std::size_t query = url->pathAndQuery.find('?');
        const std::string path = RemoveDotSegments(url->pathAndQuery.substr(0, query));
        url->pathAndQuery =
            path + (query == std::string::npos ? "" : url->pathAndQuery.substr(query));
    }
    return url;
}

}  // namespace

std::uint16_t ConnectionUrl::EffectivePort() const {
    if (port) {
        return *port;
    }
    if (scheme == "https") {
        return 443;
    }
    return scheme == "ftp" ? 21 : 80;
}

bool SameOrigin(const ConnectionUrl& a, const ConnectionUrl& b) {
    return a.scheme == b.scheme && EqualsIgnoringCase(a.host, b.host) &&
           a.EffectivePort() == b.EffectivePort();
}

std::string ConnectionUrl::Authority(bool alwaysWithPort) const {
    // The host is stored without brackets, so a colon in it is the sign that they must be put
    // back; otherwise its last group would read as a port.
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port || alwaysWithPort) {
        out += ":" + std::to_string(EffectivePort());
    }
    return out;
}

std::string ConnectionUrl::WithoutUserInfo() const {
    return scheme + "://" + Authority() + pathAndQuery;
}

std::optional<ConnectionUrl> ParseUrl(std::string_view text) {
    const auto parsed = Url::Parse(text);
    // An unset port does not compare equal to 0, so only a port written as 0 is refused here.
    if (!parsed || parsed->Scheme().empty() || !parsed->HasAuthority() || parsed->Host().empty() ||
        parsed->Port() == 0) {
        return std::nullopt;
    }
    ConnectionUrl url;
    url.scheme = Lower(parsed->Scheme());
    url.hasUserInfo = parsed->HasUserInfo();
    url.user = std::string(parsed->User());
    url.password = std::string(parsed->Password());
    std::string_view host = parsed->Host();
    // The host was checked to be non-empty, so front() is valid. "[]" passes that check and is
    // refused once its brackets are gone.
    if (host.front() == '[') {
        host = host.substr(1, host.size() - 2);
        if (host.empty()) {
            return std::nullopt;
        }
    }
    url.host = std::string(host);
    if (parsed->Port()) {
        url.port = static_cast<std::uint16_t>(*parsed->Port());
    }
    // A fragment never goes on the wire.
    url.pathAndQuery = PathAndQuery(parsed->Path(), parsed->Query());
    return url;
}

std::optional<ConnectionUrl> ResolveReference(const ConnectionUrl& base,
                                              std::string_view reference) {
    const auto parsed = Url::Parse(reference);
    if (!parsed) {
        return std::nullopt;
    }
    // A reference with its own scheme takes nothing from the base. ParseUrl still demands a host,
    // so "mailto:x" gives nullopt.
    if (!parsed->Scheme().empty()) {
        return WithoutDotSegments(ParseUrl(reference));
    }
    if (parsed->HasAuthority()) {
        // "//other/x" borrows only the scheme; the base's user name and password are not carried
        // to the other host.
        return WithoutDotSegments(ParseUrl(base.scheme + ":" + std::string(reference)));
    }
    // The remaining references stay on the same server, so scheme, log-in, host and port are kept
    // and only pathAndQuery changes.
    ConnectionUrl url = base;
    const std::string_view refPath = parsed->Path();
    const std::string_view basePath =
        std::string_view(base.pathAndQuery).substr(0, base.pathAndQuery.find('?'));
    // "?p=2" against "/a/b?p=1" gives "/a/b?p=2", while a lone "#x" keeps the base's path and
    // query.
    if (refPath.empty()) {
        if (parsed->Query()) {
            url.pathAndQuery = PathAndQuery(basePath, parsed->Query());
        }
        return url;
    }
    // A relative path replaces what follows the last slash of the base path: "c" against "/a/b"
    // gives "/a/c". The query is added after the dot segments are removed, so it is left
    // untouched.
    const std::string merged =
        refPath.front() == '/'
            ? std::string(refPath)
            : std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(refPath);
    url.pathAndQuery = PathAndQuery(RemoveDotSegments(merged), parsed->Query());
    return url;
}

}  // namespace zl::net
