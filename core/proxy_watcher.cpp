/*
 * Turns a dictionary of system proxy settings into the addresses and on/off flags in gSettings,
 * and looks up a log-in for each address. The watch and the timer both end in ApplySystemProxies,
 * which takes the HTTP and the FTP proxy through the same helpers. It sets the addresses before
 * the log-ins, because the keychain is asked by address and a change of address decides whether an
 * earlier log-in may stay.
 */
#include "core/proxy_watcher.h"

#include <memory>

#include "core/host_tables.h"
#include "core/preferences.h"
#include "core/proxy_credentials.h"
#include "platform/keychain/keychain.h"
#include "platform/net/system_proxy.h"

namespace zl {

namespace {

constexpr std::size_t kProxyAddressMaxBytes = 255;  // a 256-byte field with its terminator
constexpr long kMissingPort = 80;                   // for the FTP proxy as well

std::unique_ptr<SystemProxyWatch> gProxyStore;

struct ProxyEntries {
    const char* enable;
    const char* host;
    const char* port;
};

// The result is never empty: with neither host nor port in the dictionary it is ":80".
std::string ReadAddress(const Dictionary& proxies, const ProxyEntries& keys) {
    const std::string* host = FindString(proxies, keys.host);
    const auto port = FindInteger(proxies, keys.port);
    return ProxyAddress(host ? *host : std::string(),
                        port ? static_cast<std::int32_t>(*port) : kMissingPort);
}

bool ReadEnabled(const Dictionary& proxies, const ProxyEntries& keys) {
    const auto enabled = FindInteger(proxies, keys.enable);
    // A missing key counts as off.
    return enabled && static_cast<std::int32_t>(*enabled) != 0;
}

// The keychain's log-in for the proxy, or none when it has none; true when one is in use. A
// keychain that cannot be asked (locked, briefly absent) changes nothing for the same proxy.
template <typename Setter>
bool ApplyCredentials(const std::string& address, bool sameProxy, bool inUse, FourCharCode protocol,
                      Setter set) {
    bool found = false;
    std::string account, password;
    const OSStatus status = FindInternetPassword(address, protocol, found, account, password);
    if (found) {
        set(std::move(account), std::move(password));
        return true;
    }
    // Only a failed look-up for an unchanged address keeps the earlier log-in. After a change it
    // is cleared, so that the old proxy's password is not used for the new one.
    if (status != errSecItemNotFound && sameProxy) {
        return inUse;
    }
    set(std::nullopt, std::nullopt);
    return false;
}

}  // namespace

std::string ProxyAddress(std::string_view host, long port) {
    const std::string suffix = ":" + std::to_string(port);
    std::size_t room = kProxyAddressMaxBytes - suffix.size();
    if (host.size() > room) {
        // host[room] is the first byte to go. While it is a UTF-8 continuation byte, the cut moves
        // back towards the start of that character: with port 80 there is room for 252 bytes, and
        // a two-byte character at 251 is dropped whole, leaving 251.
        while (room > 0 && (static_cast<unsigned char>(host[room]) & 0xC0) == 0x80) {
            --room;
        }
        host = host.substr(0, room);
    }
    return std::string(host) + suffix;
}

void ApplySystemProxies(const Dictionary& proxies) {
    // Copied before the fields are overwritten, since ApplyCredentials has to know whether the
    // address changed.
    const std::string previousHTTPProxy = gSettings.httpProxyServer;
    const std::string previousFTPProxy = gSettings.ftpProxyServer;
    gSettings.httpProxyServerUse =
        ReadEnabled(proxies, {kProxiesHTTPEnable, kProxiesHTTPProxy, kProxiesHTTPPort});
    gSettings.httpProxyServer =
        ReadAddress(proxies, {kProxiesHTTPEnable, kProxiesHTTPProxy, kProxiesHTTPPort});
    gSettings.ftpProxyServerUse =
        ReadEnabled(proxies, {kProxiesFTPEnable, kProxiesFTPProxy, kProxiesFTPPort});
    gSettings.ftpProxyServer =
        ReadAddress(proxies, {kProxiesFTPEnable, kProxiesFTPProxy, kProxiesFTPPort});
    gSettings.httpProxyAuth =
        ApplyCredentials(gSettings.httpProxyServer, gSettings.httpProxyServer == previousHTTPProxy,
                         gSettings.httpProxyAuth, kSecProtocolTypeHTTPProxy,
                         [](auto user, auto password) { SetHTTPProxyCredentials(user, password); });
    gSettings.ftpProxyAuth =
        ApplyCredentials(gSettings.ftpProxyServer, gSettings.ftpProxyServer == previousFTPProxy,
                         gSettings.ftpProxyAuth, kSecProtocolTypeFTPProxy,
                         [](auto user, auto password) { SetFTPProxyCredentials(user, password); });
}

void ReadSystemProxies() {
    ApplySystemProxies(CopySystemProxies());
}

void StartProxyWatcher() {
    gProxyStore = std::make_unique<SystemProxyWatch>(ReadSystemProxies);
}

void StopProxyWatcher() {
    gProxyStore.reset();
}

void ProxyRefreshTimer() {
    ReadSystemProxies();
}

}  // namespace zl
