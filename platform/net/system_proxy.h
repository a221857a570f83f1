#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/net/socket.h"
#include "platform/values/value.h"

namespace zl {

// The system's proxy settings as one dictionary of the shape the Mac's network configuration
// gives: for each of HTTP, HTTPS and FTP an enable number, a host and a port (host and port
// only when configured), and the hosts that go direct.
inline constexpr const char* kProxiesHTTPEnable = "HTTPEnable";
inline constexpr const char* kProxiesHTTPProxy = "HTTPProxy";
inline constexpr const char* kProxiesHTTPPort = "HTTPPort";
inline constexpr const char* kProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr const char* kProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr const char* kProxiesHTTPSPort = "HTTPSPort";
inline constexpr const char* kProxiesFTPEnable = "FTPEnable";
inline constexpr const char* kProxiesFTPProxy = "FTPProxy";
inline constexpr const char* kProxiesFTPPort = "FTPPort";
inline constexpr const char* kProxiesExceptionsList = "ExceptionsList";

// The desktop's proxy settings (GNOME's "org.gnome.system.proxy") when they are installed and
// set to manual; otherwise the environment: http_proxy, https_proxy, ftp_proxy and no_proxy,
// the lower-case name before the upper-case one. Log-ins written into a proxy URL are not
// taken: proxy passwords come from the keychain. The FTP proxy is one that relays the FTP
// protocol itself; an ftp_proxy variable names one only when written "ftp://host:port", since
// without that scheme the convention is an HTTP proxy fetching FTP for its clients.
Dictionary CopySystemProxies();

// The proxy of these settings for `scheme` ("http", "https" or "ftp") when it is on, has a
// host and a valid port, and `host` is not among the exceptions; none otherwise.
std::optional<net::ProxyServer> ProxyForHost(const Dictionary& proxies, std::string_view scheme,
                                             std::string_view host);

// Calls `changed` on the main thread whenever the desktop's proxy settings change, for as long
// as it lives. Without the desktop's settings it watches nothing (the environment of a running
// process does not change from outside).
class SystemProxyWatch {
  public:
    explicit SystemProxyWatch(std::function<void()> changed);
    ~SystemProxyWatch();
    SystemProxyWatch(const SystemProxyWatch&) = delete;
    SystemProxyWatch& operator=(const SystemProxyWatch&) = delete;

    // True when the desktop's settings are being watched.
    bool Watching() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zl
