/*
 * Shows notices through libnotify under names declared beforehand. Register stores the application
 * name and the list of notice names and then initialises libnotify; Post refuses a name that is
 * not in that list, so Register has to come first. Post asks the server for its capabilities on
 * each accepted call, and so follows a server that is replaced while the program runs.
 */
#include "platform/notify/desktop_notifications.h"

#include <libnotify/notify.h>
#include <algorithm>
#include <memory>
#include <string>

namespace zl {

namespace {

// Lets unique_ptr release the notification, which is a reference-counted GObject and must not be
// deleted.
struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

bool ServerAnswers() {
    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* spec = nullptr;
    // The strings belong to the caller. They start as null and g_free accepts null, so the cleanup
    // also suits a failed call.
    const bool ok = notify_get_server_info(&name, &vendor, &version, &spec);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec);
    return ok;
}

// A server that reads markup in bodies would turn a peer's "<a href=...>" into a link.
bool ServerReadsBodyMarkup() {
    GList* capabilities = notify_get_server_caps();
    bool markup = false;
    for (GList* entry = capabilities; entry; entry = entry->next) {
        markup = markup || std::string_view(static_cast<const char*>(entry->data)) == "body-markup";
    }
    // Both the list and its strings are owned here, so both are freed.
    g_list_free_full(capabilities, g_free);
    return markup;
}

std::string EscapeMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Each input character is handled once, so the "&" of an inserted entity is not escaped again:
    // "<b>" becomes "&lt;b&gt;".
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

bool DesktopNotifications::Register(std::string_view applicationName,
                                    const std::vector<std::string>& names) {
    applicationName_ = applicationName;
    names_ = names;
    // libnotify is initialised once per process; a later registration only changes the application
    // name.
    if (notify_is_initted()) {
        notify_set_app_name(applicationName_.c_str());
    } else if (!notify_init(applicationName_.c_str())) {
        return false;
    }
    return ServerAnswers();
}

bool DesktopNotifications::Post(std::string_view name, std::string_view title,
                                std::string_view description, std::string* error) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end() || !notify_is_initted()) {
        if (error) {
            *error = "notice \"" + std::string(name) + "\" is not registered";
        }
        return false;
    }
    // libnotify takes zero-terminated strings, which a string_view does not guarantee.
    const std::string summary(title);
    const std::string body =
        ServerReadsBodyMarkup() ? EscapeMarkup(description) : std::string(description);
    std::unique_ptr<NotifyNotification, GObjectUnref> notice(
        notify_notification_new(summary.c_str(), body.c_str(), nullptr));
    notify_notification_set_category(notice.get(), std::string(name).c_str());
    notify_notification_set_app_name(notice.get(), applicationName_.c_str());
    GError* failure = nullptr;
    const bool shown = notify_notification_show(notice.get(), &failure);
    // The message belongs to `failure`, so it is copied into `error` before the GError is freed.
    if (!shown && error) {
        *error = failure ? failure->message : "the notification server did not answer";
    }
    if (failure) {
        g_error_free(failure);
    }
    return shown;
}

}  // namespace zl
