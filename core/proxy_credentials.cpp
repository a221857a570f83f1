#include "core/proxy_credentials.h"

#include "core/critical_regions.h"

namespace zl {

namespace {

ProxyCredentials gHTTPProxy;
ProxyCredentials gFTPProxy;

void Set(ProxyCredentials& stored, std::optional<std::string> user,
         std::optional<std::string> password) {
    InRegion(gProxyCredentialsLock, [&] {
        stored.user = std::move(user);
        stored.password = std::move(password);
    });
}

ProxyCredentials Get(const ProxyCredentials& stored) {
    return InRegion(gProxyCredentialsLock, [&] { return stored; });
}

}  // namespace

void SetHTTPProxyCredentials(std::optional<std::string> user, std::optional<std::string> password) {
    Set(gHTTPProxy, std::move(user), std::move(password));
}

void SetFTPProxyCredentials(std::optional<std::string> user, std::optional<std::string> password) {
    Set(gFTPProxy, std::move(user), std::move(password));
}

ProxyCredentials GetHTTPProxyCredentials() {
    return Get(gHTTPProxy);
}

ProxyCredentials GetFTPProxyCredentials() {
    return Get(gFTPProxy);
}

}  // namespace zl
