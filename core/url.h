#pragma once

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

}  // namespace zl
