#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zl::net {

// The parts of an absolute "scheme://[user[:password]@]host[:port][/path][?query]" URL that a
// client connection needs. Text stays as written (no percent-decoding).
struct Url {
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

// nullopt for relative references, unknown syntax, controls or blanks anywhere in the text.
std::optional<Url> ParseUrl(std::string_view text);

// Resolves a Location value against the URL it answered (RFC 3986 section 5.2).
std::optional<Url> ResolveReference(const Url& base, std::string_view reference);

}  // namespace zl::net
