#include "platform/net/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace zl::net {

namespace {

bool HasUnsafeCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool ParseAuthority(std::string_view authority, Url& url) {
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        const auto colon = info.find(':');
        url.user = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) {
            url.password = std::string(info.substr(colon + 1));
        }
        url.hasUserInfo = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        url.host = std::string(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            portText = rest.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    if (url.host.empty()) {
        return false;
    }
    if (!portText.empty()) {
        unsigned value = 0;
        const auto [end, ec] =
            std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
            value > 65535) {
            return false;
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    return true;
}

std::string RemoveDotSegments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 1;  // path begins with '/'
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string_view segment = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const bool last = slash == std::string_view::npos;
        if (segment == "..") {
            if (!out.empty()) {
                out.pop_back();
            }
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

}  // namespace

std::uint16_t Url::EffectivePort() const {
    if (port) {
        return *port;
    }
    if (scheme == "https") {
        return 443;
    }
    return scheme == "ftp" ? 21 : 80;
}

std::string Url::Authority(bool alwaysWithPort) const {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port || alwaysWithPort) {
        out += ":" + std::to_string(EffectivePort());
    }
    return out;
}

std::string Url::WithoutUserInfo() const {
    return scheme + "://" + Authority() + pathAndQuery;
}

std::optional<Url> ParseUrl(std::string_view text) {
    if (text.empty() || HasUnsafeCharacter(text)) {
        return std::nullopt;
    }
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
        return std::nullopt;
    }
    const std::string_view scheme = text.substr(0, schemeEnd);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
        !std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        })) {
        return std::nullopt;
    }
    Url url;
    url.scheme = Lower(scheme);
    std::string_view rest = text.substr(schemeEnd + 3);
    const auto pathStart = rest.find_first_of("/?#");
    if (!ParseAuthority(rest.substr(0, pathStart), url)) {
        return std::nullopt;
    }
    std::string_view path =
        pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    path = path.substr(0, path.find('#'));  // a fragment never goes on the wire
    url.pathAndQuery =
        path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    return url;
}

std::optional<Url> ResolveReference(const Url& base, std::string_view reference) {
    if (reference.find("://") != std::string_view::npos &&
        reference.find("://") < reference.find_first_of("/?#")) {
        return ParseUrl(reference);
    }
    if (HasUnsafeCharacter(reference)) {
        return std::nullopt;
    }
    if (reference.starts_with("//")) {
        return ParseUrl(base.scheme + ":" + std::string(reference));
    }
    Url url = base;
    reference = reference.substr(0, reference.find('#'));
    if (reference.empty()) {
        return url;
    }
    const std::string_view basePath =
        std::string_view(base.pathAndQuery).substr(0, base.pathAndQuery.find('?'));
    if (reference.front() == '?') {
        url.pathAndQuery = std::string(basePath) + std::string(reference);
        return url;
    }
    const std::string_view refPath = reference.substr(0, reference.find('?'));
    const std::string_view query =
        reference.find('?') == std::string_view::npos ? "" : reference.substr(reference.find('?'));
    std::string merged;
    if (refPath.front() == '/') {
        merged = std::string(refPath);
    } else {
        merged = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(refPath);
    }
    url.pathAndQuery = RemoveDotSegments(merged) + std::string(query);
    return url;
}

}  // namespace zl::net
