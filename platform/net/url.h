#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zl {

// An absolute or relative URL split into its parts the way the Mac's URL type splits them:
// scheme ":" ["//" [user [":" password] "@"] host [":" port]] path ["?" query] ["#" fragment].
// The parts keep their percent escapes. A text is a URL only when it holds nothing but the
// characters RFC 2396 allows (escapes as "%" and two hex digits; "[" and "]" only around an
// IPv6 host), so text with spaces, braces or raw non-ASCII bytes is refused.
class Url {
  public:
    static std::optional<Url> Parse(std::string_view text);

    const std::string& Text() const { return text_; }
    std::string_view Scheme() const { return Part(scheme_); }
    bool HasAuthority() const { return authority_.present; }
    bool HasUserInfo() const { return userInfo_.present; }
    std::string_view UserInfo() const { return Part(userInfo_); }
    std::string_view User() const;
    std::string_view Password() const;  // empty when there is none
    std::string_view Host() const { return Part(host_); }
    std::optional<int> Port() const { return port_; }
    std::string_view Path() const { return Part(path_); }
    std::optional<std::string_view> Query() const;
    std::optional<std::string_view> Fragment() const;

    // The last component of the path, escapes kept, without a trailing "/"; "/" for the root
    // path; empty for an empty path.
    std::string LastPathComponent() const;

    // The text without the user information and the "@" after it; nothing when that text is
    // no URL.
    std::optional<Url> WithoutUserInfo() const;

    // The text with `escapedUserInfo` (already escaped, without the "@") as its user
    // information, replacing any there was; nothing for a URL without "//" or when the result
    // is no URL.
    std::optional<Url> WithUserInfo(std::string_view escapedUserInfo) const;

  private:
    struct Range {
        bool present = false;
        size_t begin = 0;
        size_t end = 0;
    };
    std::string_view Part(const Range& range) const {
        return std::string_view(text_).substr(range.begin, range.end - range.begin);
    }

    std::string text_;
    Range scheme_, authority_, userInfo_, host_, path_, query_, fragment_;
    std::optional<int> port_;
};

// Replaces every "%" and two hex digits by its byte; other text (a lone "%" too) stays.
std::string PercentDecode(std::string_view text);

}  // namespace zl

namespace zl::net {

// The view of an absolute "scheme://[user[:password]@]host[:port][/path][?query]" URL that a
// client connection needs, read by the parser above. Text stays as written (no
// percent-decoding).
struct ConnectionUrl {
    std::string scheme;  // lower case
    std::string user;
    std::string password;
    bool hasUserInfo = false;
    std::string host;  // without the brackets of an IPv6 literal
    std::optional<std::uint16_t> port;
    std::string pathAndQuery;  // "/" when the URL has no path

    std::uint16_t EffectivePort() const;  // the port, else 443 for https, 21 for ftp, 80
    bool IsSecure() const { return scheme == "https"; }
    // "host" or "host:port" as the Host header and CONNECT want it ("[::1]:8080" for IPv6).
    std::string Authority(bool alwaysWithPort = false) const;
    // The whole URL, without the user name and password.
    std::string WithoutUserInfo() const;
};

// Same scheme, host (any case) and effective port: the origin a log-in belongs to.
bool SameOrigin(const ConnectionUrl& a, const ConnectionUrl& b);

// nullopt for relative references, text that is no URL, a missing host or port 0.
std::optional<ConnectionUrl> ParseUrl(std::string_view text);

// Resolves a Location value against the URL it answered (RFC 3986 section 5.2).
std::optional<ConnectionUrl> ResolveReference(const ConnectionUrl& base,
                                              std::string_view reference);

}  // namespace zl::net
