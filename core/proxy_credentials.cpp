/*
 * Holds the log-ins of the HTTP and the FTP proxy as two separate pairs behind one lock; the
 * setters replace a pair whole and the getters copy it out.
 */
#include "core/proxy_credentials.h"

#include "core/lock_order.h"

namespace zl {

namespace {

struct SystemProxyCredentials {
    ProxyCredentials http;
    ProxyCredentials ftp;
};

Guarded<SystemProxyCredentials> gProxyCredentials(kProxyCredentialsRank);

}  // namespace

void SetHTTPProxyCredentials(std::optional<std::string> user, std::optional<std::string> password) {
    gProxyCredentials.Lock()->http = {std::move(user), std::move(password)};
}

void SetFTPProxyCredentials(std::optional<std::string> user, std::optional<std::string> password) {
    gProxyCredentials.Lock()->ftp = {std::move(user), std::move(password)};
}

ProxyCredentials GetHTTPProxyCredentials() {
    // The copy is made before the temporary lock is released at the end of the statement.
    return gProxyCredentials.Lock()->http;
}

ProxyCredentials GetFTPProxyCredentials() {
    return gProxyCredentials.Lock()->ftp;
}

}  // namespace zl
