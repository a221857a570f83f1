/*
 * Gathers proxy settings into one dictionary, picks from it the proxy for a scheme and host, and
 * reports changes of the desktop settings. The desktop and the environment are two sources written
 * through the same helper, so a reader of the dictionary need not know which one filled it. One
 * table of protocols drives both sources, the lookup and the watch. The watch shares its state
 * with a thread that must have its loop running before the constructor returns and must be joined
 * before that state is freed.
 */
#include "platform/net/system_proxy.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/http_message.h"
#include "platform/net/url.h"
#include "platform/runtime/main_thread.h"

namespace zl {

namespace {

constexpr const char* kDesktopSchema = "org.gnome.system.proxy";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;

struct Protocol {
    const char* child;     // the desktop's sub-schema
    const char* variable;  // the environment variable, lower case
    const char* enableKey;
    const char* proxyKey;
    const char* portKey;
};

// The first name in a row is also the URL scheme that ProxyForHost matches, so it must stay both a
// child of the desktop schema and a scheme.
constexpr Protocol kProtocols[] = {
    {"http", "http_proxy", kProxiesHTTPEnable, kProxiesHTTPProxy, kProxiesHTTPPort},
    {"https", "https_proxy", kProxiesHTTPSEnable, kProxiesHTTPSProxy, kProxiesHTTPSPort},
    {"ftp", "ftp_proxy", kProxiesFTPEnable, kProxiesFTPProxy, kProxiesFTPPort},
};

// Must be asked before g_settings_new, which ends the process when the schema is not installed.
// The default source is itself null where no schemas exist, and a schema that is found comes with
// a reference to give back.
bool DesktopSettingsInstalled() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, kDesktopSchema, TRUE) : nullptr;
    if (!schema) {
        return false;
    }
    g_settings_schema_unref(schema);
    return true;
}

std::string GetString(GSettings* settings, const char* key) {
    gchar* text = g_settings_get_string(settings, key);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::vector<std::string> GetStrings(GSettings* settings, const char* key) {
    gchar** list = g_settings_get_strv(settings, key);
    std::vector<std::string> out;
    for (gchar** item = list; item && *item; ++item) {
        out.emplace_back(*item);
    }
    g_strfreev(list);
    return out;
}

// Writes the enable number in either case, so a protocol without a host is plainly off. A port
// outside 1 to 65535 is left out while the enable number stays 1: host "proxy" with port 0 is on
// but has no port, and ProxyForHost then gives none.
void PutProxy(Dictionary& out, const Protocol& protocol, const std::string& host,
              std::optional<int> port) {
    out.insert_or_assign(protocol.enableKey, Value::Int32(host.empty() ? 0 : 1));
    if (!host.empty()) {
        out.insert_or_assign(protocol.proxyKey, Value::String(host));
    }
    if (!host.empty() && port && *port > 0 && *port <= 65535) {
        out.insert_or_assign(protocol.portKey, Value::Int32(*port));
    }
}

Value ExceptionList(const std::vector<std::string>& hosts) {
    Array list;
    for (const std::string& host : hosts) {
        if (!host.empty()) {
            list.push_back(Value::String(host));
        }
    }
    return Value::MakeArray(std::move(list));
}

// The desktop's settings in manual mode; none in any other mode.
std::optional<Dictionary> CopyDesktopProxies() {
    SettingsPtr root(g_settings_new(kDesktopSchema));
    // Any other mode sends CopySystemProxies on to the environment.
    if (GetString(root.get(), "mode") != "manual") {
        return std::nullopt;
    }
    Dictionary out;
    for (const Protocol& protocol : kProtocols) {
        SettingsPtr child(g_settings_get_child(root.get(), protocol.child));
        PutProxy(out, protocol, GetString(child.get(), "host"),
                 g_settings_get_int(child.get(), "port"));
    }
    out.insert_or_assign(kProxiesExceptionsList,
                         ExceptionList(GetStrings(root.get(), "ignore-hosts")));
    return out;
}

// A variable that is set but empty counts as unset, so an empty http_proxy still lets HTTP_PROXY
// answer. The cast to unsigned char is needed because toupper is undefined for negative values
// other than EOF.
std::string Environment(const std::string& lowerCaseName) {
    std::string upper = lowerCaseName;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string& name : {lowerCaseName, upper}) {
        if (const char* value = std::getenv(name.c_str()); value && *value) {
            return value;
        }
    }
    return {};
}

// "host", "host:port" or a URL; the log-in of a URL is dropped.
void PutEnvironmentProxy(Dictionary& out, const Protocol& protocol, const std::string& value) {
    // A bare "proxy:8080" gets a scheme so that it parses as a URL. For ftp_proxy the added scheme
    // also turns the entry off below, since it reads as http and not ftp.
    const std::string text =
        value.find("://") == std::string::npos ? "http://" + value : std::string(value);
    const std::optional<Url> url = Url::Parse(text);
    const bool relaysFtp = url && net::EqualsIgnoringCase(url->Scheme(), "ftp");
    if (!url || (protocol.enableKey == std::string_view(kProxiesFTPEnable) && !relaysFtp)) {
        PutProxy(out, protocol, "", std::nullopt);
        return;
    }
    PutProxy(out, protocol, std::string(url->Host()), url->Port());
}

Dictionary CopyEnvironmentProxies() {
    Dictionary out;
    for (const Protocol& protocol : kProtocols) {
        PutEnvironmentProxy(out, protocol, Environment(protocol.variable));
    }
    std::vector<std::string> exceptions;
    const std::string noProxy = Environment("no_proxy");
    std::size_t start = 0;
    // The test is <= so that an unset variable or a trailing comma gives one empty entry, which
    // ExceptionList drops. For "a, b" the first pass takes "a" and sets start to 2, and the second
    // takes " b", trimmed to "b".
    while (start <= noProxy.size()) {
        const std::size_t comma = noProxy.find(',', start);
        std::string host = noProxy.substr(start, comma - start);
        host.erase(0, host.find_first_not_of(" \t"));
        // An entry of blanks alone is already empty here: find_last_not_of gives npos, npos + 1
        // wraps to 0, and erase(0) does nothing.
        host.erase(host.find_last_not_of(" \t") + 1);
        exceptions.push_back(std::move(host));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    out.insert_or_assign(kProxiesExceptionsList, ExceptionList(exceptions));
    return out;
}

bool HostInExceptions(const Dictionary& proxies, std::string_view host) {
    const Array* exceptions = FindArray(proxies, kProxiesExceptionsList);
    if (!exceptions) {
        return false;
    }
    for (const Value& value : *exceptions) {
        const std::string* entry = value.AsString();
        if (!entry || entry->empty()) {
            continue;
        }
        std::string_view pattern = *entry;
        if (pattern.starts_with("*.")) {
            pattern.remove_prefix(1);
        }
        if (net::EqualsIgnoringCase(pattern, host) ||
            (pattern.starts_with(".") && host.size() > pattern.size() &&
             net::EqualsIgnoringCase(host.substr(host.size() - pattern.size()), pattern))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<net::ProxyServer> ProxyForHost(const Dictionary& proxies, std::string_view scheme,
                                             std::string_view host) {
    const Protocol* protocol = std::find_if(
        std::begin(kProtocols), std::end(kProtocols),
        [scheme](const Protocol& p) { return net::EqualsIgnoringCase(scheme, p.child); });
    if (protocol == std::end(kProtocols)) {
        return std::nullopt;
    }
    // A missing or unusable value means no proxy; no default port is filled in.
    const auto enabled = FindInteger(proxies, protocol->enableKey);
    const std::string* proxyHost = FindString(proxies, protocol->proxyKey);
    const auto port = FindInteger(proxies, protocol->portKey);
    if (!enabled || *enabled == 0 || !proxyHost || proxyHost->empty() || !port || *port <= 0 ||
        *port > 65535 || HostInExceptions(proxies, host)) {
        return std::nullopt;
    }
    return net::ProxyServer{*proxyHost, static_cast<std::uint16_t>(*port)};
}

Dictionary CopySystemProxies() {
    if (DesktopSettingsInstalled()) {
        if (std::optional<Dictionary> desktop = CopyDesktopProxies()) {
            return *desktop;
        }
    }
    return CopyEnvironmentProxies();
}

// The desktop's change signals arrive on a thread of their own, running a GLib loop on its own
// context; each change is handed to the main thread.
struct SystemProxyWatch::Impl {
    std::function<void()> changed;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    static void OnChanged(GSettings*, gchar*, gpointer data) {
        const auto* self = static_cast<Impl*>(data);
        PostToMainThread(self->changed);
    }

    void Run(std::promise<void>& ready) {
        // GSettings delivers its signals on the context that was the thread's default when the
        // object was created, so this push must come before the first g_settings_new.
        g_main_context_push_thread_default(context);
        std::vector<SettingsPtr> watched;
        watched.emplace_back(g_settings_new(kDesktopSchema));
        for (const Protocol& protocol : kProtocols) {
            watched.emplace_back(g_settings_get_child(watched.front().get(), protocol.child));
        }
        for (const SettingsPtr& settings : watched) {
            g_signal_connect(settings.get(), "changed", G_CALLBACK(OnChanged), this);
            // A backend reports changes only of keys that were read once.
            GSettingsSchema* schema = nullptr;
            g_object_get(settings.get(), "settings-schema", &schema, nullptr);
            gchar** keys = g_settings_schema_list_keys(schema);
            for (gchar** key = keys; key && *key; ++key) {
                g_variant_unref(g_settings_get_value(settings.get(), *key));
            }
            g_strfreev(keys);
            g_settings_schema_unref(schema);
        }
        // Ready once the loop runs, so that a quit can never come before the run.
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer data) -> gboolean {
                // Wakes the constructor, whose stack holds the promise, so the promise must not be
                // used after this. G_SOURCE_REMOVE keeps the source from firing again; a second
                // set_value would throw.
                static_cast<std::promise<void>*>(data)->set_value();
                return G_SOURCE_REMOVE;
            },
            &ready, nullptr);
        g_source_attach(idle, context);
        g_source_unref(idle);
        g_main_loop_run(loop);
        // Reached after the quit and still on this thread: the handlers go first, then the
        // settings objects, and the context they were made under is popped last.
        for (const SettingsPtr& settings : watched) {
            g_signal_handlers_disconnect_by_data(settings.get(), this);
        }
        watched.clear();
        g_main_context_pop_thread_default(context);
    }
};

SystemProxyWatch::SystemProxyWatch(std::function<void()> changed) {
    if (!DesktopSettingsInstalled()) {
        return;
    }
    impl_ = std::make_unique<Impl>();
    impl_->changed = std::move(changed);
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    // The thread uses this local by reference, so the wait below keeps it alive until the loop has
    // signalled. The context and loop are made before the thread starts because Run reads them at
    // once.
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl, &ready] { impl->Run(ready); });
    started.wait();
}

SystemProxyWatch::~SystemProxyWatch() {
    if (!impl_) {
        return;
    }
    // The order matters: quit makes Run return, join waits until it has finished with the loop and
    // context, and only then are they unreferenced.
    g_main_loop_quit(impl_->loop);
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

bool SystemProxyWatch::Watching() const {
    return impl_ != nullptr;
}

}  // namespace zl
