/*
 * Tests how system proxy settings become gSettings values and credentials. ApplySystemProxies
 * turns a dictionary into addresses and flags; ReadSystemProxies and the refresh timer do so from
 * the current environment, and the watcher reacts to desktop changes through the event queue. The
 * credentials live in a process-wide store that each read sets or clears.
 */
#include "core/proxy_watcher.h"

#include <gtest/gtest.h>

#include "core/preferences.h"
#include "core/proxy_credentials.h"
#include "platform/keychain/keychain.h"
#include "platform/net/system_proxy.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "tests/support/desktop_proxy.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

TEST(ProxyAddress, TheDictionaryGivesHostColonPortWithItsDefaults) {
    struct Case {
        Dictionary proxies;
        bool httpEnabled;
        const char* http;
        bool ftpEnabled;
        const char* ftp;
    } cases[] = {
        {{{kProxiesHTTPEnable, Value::Int32(1)},
          {kProxiesHTTPProxy, Value::String("p.example")},
          {kProxiesHTTPPort, Value::Int32(3128)}},
         true,
         "p.example:3128",
         false,
         ":80"},
        // Missing ports are 80, for FTP too.
        {{{kProxiesHTTPEnable, Value::Int32(1)},
          {kProxiesHTTPProxy, Value::String("p.example")},
          {kProxiesFTPEnable, Value::Int32(1)},
          {kProxiesFTPProxy, Value::String("f.example")}},
         true,
         "p.example:80",
         true,
         "f.example:80"},
        // A missing host leaves the colon and the port.
        {{{kProxiesHTTPEnable, Value::Int32(1)}, {kProxiesHTTPPort, Value::Int32(8080)}},
         true,
         ":8080",
         false,
         ":80"},
        // Disabled proxies keep their addresses.
        {{{kProxiesHTTPEnable, Value::Int32(0)},
          {kProxiesHTTPProxy, Value::String("p.example")},
          {kProxiesFTPEnable, Value::Int64(0x100000000)}},
         false,
         "p.example:80",
         false,
         ":80"},
        {{}, false, ":80", false, ":80"},
    };
    for (const Case& c : cases) {
        ApplySystemProxies(c.proxies);
        EXPECT_EQ(gSettings.httpProxyServerUse, c.httpEnabled) << c.http;
        EXPECT_EQ(gSettings.httpProxyServer, c.http);
        // The enable value 0x100000000 in the fourth case has only zeros in its low 32 bits, so it
        // counts as off although the 64-bit number is not zero.
        EXPECT_EQ(gSettings.ftpProxyServerUse, c.ftpEnabled) << c.ftp;
        EXPECT_EQ(gSettings.ftpProxyServer, c.ftp);
        EXPECT_FALSE(gSettings.httpProxyAuth);  // no keychain: nothing found
    }
    // An address holds at most 255 bytes, and the host gives way to the port. ":3128" takes 5,
    // leaving 250 for the host, so the two-byte character at offset 252 is dropped whole.
    const std::string longHost = std::string(252, 'h') + "\xc3\xa9" + "h";
    const std::string cut = ProxyAddress(longHost, 3128);
    EXPECT_EQ(cut, std::string(250, 'h') + ":3128");
    // ":80" takes 3 bytes, so 252 of the 300 host bytes remain.
    EXPECT_EQ(ProxyAddress(std::string(300, 'h'), 80).size(), 255u);
}

TEST(ProxyWatcher, EachReadTakesTheKeychainsLogInOfEachProxyOrClearsIt) {
    test::SecretService keychain;
    ASSERT_TRUE(keychain.Ok());
    ASSERT_EQ(AddInternetPassword({"ftpproxy.example", kSecProtocolTypeFTPProxy, "fay"}, "fay-pw"),
              noErr);
    // The keychain has no item for the web proxy, so the read must remove these and not leave them
    // for a proxy they do not belong to.
    SetHTTPProxyCredentials("old", "old-pw");
    ::setenv("http_proxy", "webproxy.example:3128", 1);
    ::setenv("ftp_proxy", "ftp://ftpproxy.example:2121", 1);
    ReadSystemProxies();
    EXPECT_TRUE(gSettings.ftpProxyAuth);
    EXPECT_FALSE(gSettings.httpProxyAuth);
    EXPECT_EQ(GetFTPProxyCredentials(), (ProxyCredentials{"fay", "fay-pw"}));
    EXPECT_EQ(GetHTTPProxyCredentials(), ProxyCredentials{});

    // The environment changed: the next timer read sees it.
    ::setenv("ftp_proxy", "ftp://elsewhere.example:21", 1);
    ProxyRefreshTimer();
    EXPECT_EQ(gSettings.ftpProxyServer, "elsewhere.example:21");
    EXPECT_FALSE(gSettings.ftpProxyAuth);
    EXPECT_EQ(GetFTPProxyCredentials(), ProxyCredentials{});
}

TEST(ProxyWatcher, AChangeOfTheDesktopsSettingsIsReadAtOnce) {
    test::DesktopProxySettings desktop;
    // The watcher starts after the test's desktop settings exist and before they change, and the
    // read below fixes the starting value.
    StartProxyWatcher();
    ReadSystemProxies();
    EXPECT_EQ(gSettings.httpProxyServer, ":80");
    desktop.SetProxy("http", "desk.example", 8000);
    desktop.SetMode("manual");
    EXPECT_TRUE(test::WaitUntil([] {
        // No event loop runs in this test, so the wait itself takes events from the queue and
        // dispatches them. Without this the change notice would never be handled.
        Event event;
        if (ReceiveNextEvent(std::chrono::milliseconds(10), event) == noErr) {
            SendEventToEventTarget(event, EventDispatcherTarget());
        }
        return gSettings.httpProxyServer == "desk.example:8000";
    }));
    EXPECT_TRUE(gSettings.httpProxyServerUse);
    StopProxyWatcher();
}

TEST(ProxyCredentialStore, GettersGiveNoneUntilSetAndASetterWithNoneClears) {
    EXPECT_EQ(GetHTTPProxyCredentials(), ProxyCredentials{});
    SetHTTPProxyCredentials("u", "p");
    // A user name without a password is a valid state and must come back as such, distinct from
    // having no credentials.
    SetFTPProxyCredentials("f", std::nullopt);
    EXPECT_EQ(GetHTTPProxyCredentials(), (ProxyCredentials{"u", "p"}));
    EXPECT_EQ(GetFTPProxyCredentials(), (ProxyCredentials{"f", std::nullopt}));
    SetHTTPProxyCredentials(std::nullopt, std::nullopt);
    EXPECT_EQ(GetHTTPProxyCredentials(), ProxyCredentials{});
}

}  // namespace
}  // namespace zl
