#pragma once

#include <gio/gio.h>

#include <string>

namespace zl::test {

// The desktop's proxy settings of this test process only: the test main chooses GSettings'
// in-memory backend, whose changes reach every watcher in the process.
class DesktopProxySettings {
  public:
    void SetMode(const char* mode) {
        GSettings* root = g_settings_new("org.gnome.system.proxy");
        g_settings_set_string(root, "mode", mode);
        g_object_unref(root);
    }
    void SetProxy(const char* protocol, const std::string& host, int port) {
        GSettings* root = g_settings_new("org.gnome.system.proxy");
        GSettings* child = g_settings_get_child(root, protocol);
        g_settings_set_string(child, "host", host.c_str());
        g_settings_set_int(child, "port", port);
        g_object_unref(child);
        g_object_unref(root);
    }
};

}  // namespace zl::test
