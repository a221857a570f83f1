/*
 * Loads the desktop entry, turns the file into a URI and has GIO launch the entry with it, mapping
 * GLib's errors to result codes.
 */
#include "platform/desktop/open_with_application.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

#include "platform/runtime/child_signals.h"

namespace zl {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// GLib calls this in the child between fork and exec, so only async-signal-safe work belongs here.
void ChildSetup(gpointer) {
    RestoreSignalDefaultsInChild();
}

}  // namespace

OSStatus OpenFileWithApplication(const std::filesystem::path& desktopEntry,
                                 const std::filesystem::path& file) {
    GObjectPtr<GDesktopAppInfo> application(
        g_desktop_app_info_new_from_filename(desktopEntry.c_str()));
    if (!application) {
        return fnfErr;
    }
    GObjectPtr<GFile> target(g_file_new_for_path(file.c_str()));
    std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(target.get()), &g_free);
    // A one-element list on the stack that borrows the string from `uri`; it must not be freed
    // with g_list_free.
    GList uris{uri.get(), nullptr, nullptr};
    GError* error = nullptr;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        application.get(), &uris, nullptr, G_SPAWN_SEARCH_PATH, ChildSetup, nullptr, nullptr,
        nullptr, &error);
    if (!launched) {
        // A program that cannot be found gives the same code as an unreadable entry; other launch
        // failures become ioErr.
        const bool missing = error && g_error_matches(error, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT);
        g_clear_error(&error);
        return missing ? fnfErr : ioErr;
    }
    return noErr;
}

}  // namespace zl
