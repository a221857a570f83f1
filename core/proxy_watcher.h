#pragma once

#include <string>
#include <string_view>

#include "platform/values/value.h"

namespace zl {

// Reads the system's proxy settings into the proxy fields of gSettings and hands the
// keychain's credentials of the two proxies to the proxy credential store. Main thread; the
// preference load, the change watch and the refresh timer all read through it.
void ReadSystemProxies();
// The same steps for a given proxy dictionary (platform/net/system_proxy.h).
void ApplySystemProxies(const Dictionary& proxies);

// "host:port" of a proxy, at most 255 bytes: a longer host is cut at a character boundary.
std::string ProxyAddress(std::string_view host, long port);

// Start-up and quit: the watch of the desktop's proxy settings, which reads them at once
// when they change.
void StartProxyWatcher();
void StopProxyWatcher();
// The timer's action: every 200 s the settings are read again.
void ProxyRefreshTimer();

}  // namespace zl
