#include "platform/net/system_proxy.h"

#include <gtest/gtest.h>

#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "tests/support/desktop_proxy.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

std::optional<std::string> Text(const Dictionary& d, const char* key) {
    const std::string* text = FindString(d, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

TEST(SystemProxies, TheEnvironmentGivesTheDictionaryTheLowerCaseNameFirst) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> environment;
        const char* enableKey;
        const char* proxyKey;
        const char* portKey;
        std::int64_t enabled;
        std::optional<std::string> host;
        std::optional<std::int64_t> port;
    } cases[] = {
        {{{"http_proxy", "proxy.example:3128"}},
         kProxiesHTTPEnable,
         kProxiesHTTPProxy,
         kProxiesHTTPPort,
         1,
         "proxy.example",
         3128},
        {{{"HTTP_PROXY", "http://upper.example:8080/"}},
         kProxiesHTTPEnable,
         kProxiesHTTPProxy,
         kProxiesHTTPPort,
         1,
         "upper.example",
         8080},
        {{{"http_proxy", "lower.example:1"}, {"HTTP_PROXY", "upper.example:2"}},
         kProxiesHTTPEnable,
         kProxiesHTTPProxy,
         kProxiesHTTPPort,
         1,
         "lower.example",
         1},
        {{{"http_proxy", "http://user:s3cret@proxy.example/"}},
         kProxiesHTTPEnable,
         kProxiesHTTPProxy,
         kProxiesHTTPPort,
         1,
         "proxy.example",
         {}},
        {{{"https_proxy", "https://tls.example:443"}},
         kProxiesHTTPSEnable,
         kProxiesHTTPSProxy,
         kProxiesHTTPSPort,
         1,
         "tls.example",
         443},
        {{{"FTP_PROXY", "ftp://ftp.example:2121"}},
         kProxiesFTPEnable,
         kProxiesFTPProxy,
         kProxiesFTPPort,
         1,
         "ftp.example",
         2121},
        // Without "ftp://" the convention is an HTTP proxy that fetches FTP: not a relay.
        {{{"ftp_proxy", "http://squid.example:3128"}},
         kProxiesFTPEnable,
         kProxiesFTPProxy,
         kProxiesFTPPort,
         0,
         {},
         {}},
        {{{"ftp_proxy", "squid.example:3128"}},
         kProxiesFTPEnable,
         kProxiesFTPProxy,
         kProxiesFTPPort,
         0,
         {},
         {}},
        {{{"ftp_proxy", "not a {proxy}"}},
         kProxiesFTPEnable,
         kProxiesFTPProxy,
         kProxiesFTPPort,
         0,
         {},
         {}},
        {{}, kProxiesHTTPEnable, kProxiesHTTPProxy, kProxiesHTTPPort, 0, {}, {}},
    };
    for (const Case& c : cases) {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "ftp_proxy", "FTP_PROXY"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : c.environment) {
            ::setenv(name, value, 1);
        }
        const Dictionary proxies = CopySystemProxies();
        const std::string where = c.environment.empty() ? "none" : c.environment[0].second;
        EXPECT_EQ(FindInteger(proxies, c.enableKey), c.enabled) << where;
        EXPECT_EQ(Text(proxies, c.proxyKey), c.host) << where;
        EXPECT_EQ(FindInteger(proxies, c.portKey), c.port) << where;
        for (const auto& [key, value] : proxies) {
            if (const std::string* text = value.AsString()) {
                EXPECT_EQ(text->find("s3cret"), std::string::npos);
            }
        }
    }
    ::setenv("NO_PROXY", "localhost, .lan ,10.0.0.1", 1);
    const Dictionary proxies = CopySystemProxies();
    const Array* exceptions = FindArray(proxies, kProxiesExceptionsList);
    ASSERT_TRUE(exceptions);
    EXPECT_EQ(*exceptions, (Array{Value::String("localhost"), Value::String(".lan"),
                                  Value::String("10.0.0.1")}));
}

TEST(SystemProxies, TheProxyForAHostKeepsToItsSchemeAndTheExceptions) {
    const Dictionary proxies{
        {kProxiesHTTPEnable, Value::Int32(1)},
        {kProxiesHTTPProxy, Value::String("web.example")},
        {kProxiesHTTPPort, Value::Int32(3128)},
        {kProxiesHTTPSEnable, Value::Int32(0)},
        {kProxiesHTTPSProxy, Value::String("off.example")},
        {kProxiesHTTPSPort, Value::Int32(443)},
        {kProxiesFTPEnable, Value::Int32(1)},
        {kProxiesFTPProxy, Value::String("relay.example")},
        {kProxiesFTPPort, Value::Int32(70000)},
        {kProxiesExceptionsList,
         Value::MakeArray(Array{Value::String("*.lan"), Value::String("direct.example")})},
    };
    struct Case {
        const char* scheme;
        const char* host;
        std::optional<std::string> proxy;
    } cases[] = {
        {"HTTP", "files.example", "web.example"},
        {"http", "box.lan", std::nullopt},
        {"http", "lan", "web.example"},  // "*.lan" names the hosts under it
        {"http", "DIRECT.example", std::nullopt},
        {"https", "files.example", std::nullopt},  // switched off
        {"ftp", "files.example", std::nullopt},    // port out of range
        {"gopher", "files.example", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto proxy = ProxyForHost(proxies, c.scheme, c.host);
        EXPECT_EQ(proxy ? std::optional<std::string>(proxy->host) : std::nullopt, c.proxy)
            << c.scheme << "://" << c.host;
    }
    EXPECT_EQ(ProxyForHost(proxies, "http", "x.example")->port, 3128);
}

TEST(SystemProxies, TheDesktopsManualSettingsWinAndTheirChangesReachTheMainThread) {
    test::DesktopProxySettings desktop;
    ::setenv("http_proxy", "env.example:1", 1);
    int changes = 0;
    SystemProxyWatch watch([&] { ++changes; });
    ASSERT_TRUE(watch.Watching());
    EXPECT_EQ(Text(CopySystemProxies(), kProxiesHTTPProxy), "env.example");  // mode "none"

    desktop.SetProxy("http", "desk.example", 8000);
    desktop.SetMode("manual");
    ASSERT_TRUE(test::WaitUntil([&] {
        Event event;
        if (ReceiveNextEvent(std::chrono::milliseconds(10), event) == noErr) {
            SendEventToEventTarget(event, EventDispatcherTarget());
        }
        return changes > 0;
    }));
    const Dictionary proxies = CopySystemProxies();
    EXPECT_EQ(Text(proxies, kProxiesHTTPProxy), "desk.example");
    EXPECT_EQ(FindInteger(proxies, kProxiesHTTPPort), 8000);
    EXPECT_EQ(FindInteger(proxies, kProxiesFTPEnable), 0);
}

}  // namespace
}  // namespace zl
