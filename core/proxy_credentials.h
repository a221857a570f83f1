#pragma once

#include <optional>
#include <string>

namespace zl {

// The user name and password of one proxy; each none when not set. Kept in memory only.
struct ProxyCredentials {
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool operator==(const ProxyCredentials&) const = default;
};

// The credential store of the two system proxies, under one region, so that a reader always
// gets the user and the password of the same setting. Any thread.
void SetHTTPProxyCredentials(std::optional<std::string> user, std::optional<std::string> password);
void SetFTPProxyCredentials(std::optional<std::string> user, std::optional<std::string> password);
ProxyCredentials GetHTTPProxyCredentials();
ProxyCredentials GetFTPProxyCredentials();

}  // namespace zl
