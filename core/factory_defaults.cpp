/*
 * Builds the factory values of the preferences, one function per pane.
 * PaneDefaultsInRegistrationOrder lists these functions, and PreferencesWindowInitialValues walks
 * that list, calls each one except the Browser pane's and merges the results. The tables share no
 * state, so a caller may change the one it gets without affecting others. A new key must not occur
 * in another pane's table, or the merged value would depend on the order of the list.
 */
#include "core/factory_defaults.h"

#include <initializer_list>
#include <string>

namespace zl {

namespace {

// Yes, No and Number fix the stored type as well as the value: Number(1) is an Int32 and not a
// Boolean.
Value Yes() {
    return Value::Boolean(true);
}
Value No() {
    return Value::Boolean(false);
}
Value Number(std::int32_t n) {
    return Value::Int32(n);
}

// Several keys sharing one default.
void SetAll(Dictionary& table, std::initializer_list<const char*> keys, const Value& value) {
    for (const char* key : keys) {
        // A key already in the table is overwritten, so one that stood both in a pane's literal
        // and in its SetAll list would take the shared value.
        table.insert_or_assign(key, value);
    }
}

}  // namespace

Dictionary zldefaults::defaultsForGeneralPane() {
    // A single string with dotted extensions parted by semicolons, unlike the array of bare
    // extensions in defaultsForPluginPane. The two forms are not interchangeable.
    return {{"postprocesstypes", Value::String(".sit;.sitx;.bin;.hqx;.zip;.dmg")},
            {"Post Process", Yes()},
            {"confirm removals", Yes()},
            {"Use Error Log", No()},
            {"reconnectAtStart", Yes()},
            {"Updates Autocheck", Yes()},
            {"hide on startup", No()},
            {"warn on quit if receiving file", Yes()}};
}

// Of the flags in this table only "Retry Downloads" and "Bring to front" start switched on.
Dictionary zldefaults::defaultsForDownloadsPane() {
    Dictionary table{{"Remove Completed", No()},          {"always prompt for location", No()},
                     {"Retry Downloads", Yes()},          {"switchMain", No()},
                     {"Bring to front", Yes()},           {"take action when done", No()},
                     {"post download action", Number(2)}, {"inactivity timer duration", Number(0)}};
    SetAll(table,
           {"Clear Inactive", "Clear Cancelled", "discon when done", "sleep when done",
            "logout when done", "quit when done", "shutdown when done"},
           No());
    return table;
}

Dictionary zldefaults::defaultsForUploadsPane() {
    Dictionary table{{"cancel uploads on disconnect", No()}, {"prompt on disconnect", Yes()}};
    SetAll(table, {"clear cancelled uploads", "clear finished uploads"}, No());
    return table;
}

Dictionary zldefaults::defaultsForPluginPane() {
    return {
        {"last enabled extensions", Value::StringArray({"sit", "sitx", "bin", "hqx", "zip", "gz",
                                                        "dmg", "tgz", "exe", "tar", "urls"})},
        {"plugin back", Yes()}};
}

// Keys are looked up exactly as spelled, so the mixed case must be kept: "Start On Launch" and
// "start ul on launch" are two settings.
Dictionary zldefaults::defaultsForQueuePane() {
    Dictionary table{{"Queue Length", Number(6)},
                     {"History Limit", Number(10)},
                     {"unlimited history", No()},
                     {"max sim uploads", Number(4)}};
    SetAll(table,
           {"autoStartQueue", "Start On Launch", "Start if Connected", "Downloads stop with queue",
            "Uploads stop with queue", "start ul on launch", "start ul if connected"},
           Yes());
    return table;
}

// HandleTransferStarted reads "show activity on start" when a send begins, so with this default a
// send opens the activity window.
Dictionary zldefaults::defaultsForSharingPane() {
    Dictionary table{{"Share port", Number(2550)}};
    SetAll(table,
           {"guestEnabled", "Share Folders", "advertise rendezvous", "show activity on start"},
           Yes());
    SetAll(table, {"Max downloads", "Max uploads"}, Number(4));
    return table;
}

Dictionary zldefaults::defaultsForFiltersPane() {
    return {{"use filters", Yes()}};
}

Dictionary zldefaults::defaultsForPasswordPane() {
    return {{"Use password data", Yes()}, {"Save password data", Yes()}};
}

Dictionary zldefaults::defaultsForSensitivePane() {
    return {{"limit sim dls", No()}, {"maxDomainDownloads", Number(1)}};
}

Dictionary zldefaults::defaultsForConnectionPane() {
    return {{"Default Ports", Number(5)},
            {"anon ftp password", Value::String(kDefaultAnonFtpPassword)},
            {"user agent type", Number(1)}};
}

Dictionary zldefaults::defaultsForiTunesPane() {
    return {{"addSongsToiTunes", Yes()}, {"playlist name", Value::String("ZL3 downloads")}};
}

Dictionary zldefaults::defaultsForInterfacePane() {
    Dictionary table{{"fontSize", Number(2)}, {"appearance type", Number(1)}};
    SetAll(table,
           {"show servers", "show filters", "show history", "show remote", "show rendezvous",
            "show uploads", "show file sharing", "show received files"},
           Yes());
    return table;
}

// The graph is the one Dock flag that starts switched off.
Dictionary zldefaults::defaultsForDockPane() {
    Dictionary table{{"displaygraphindock", No()}};
    SetAll(table, {"displayreceivedfilesindock", "displayjobsindock", "displayuploadcountindock"},
           Yes());
    return table;
}

Dictionary zldefaults::defaultsForAdvancedPane() {
    return {{"systemplug", No()}, {"tcpWindowSize", No()}};
}

// The domain list starts as an empty array, so the key exists with its proper type before any
// domain is added. PreferencesWindowInitialValues leaves this table out.
Dictionary zldefaults::defaultsForBrowserPane() {
    return {{"plugin deactivated", No()}, {"special cased domains", Value::MakeArray()}};
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. It holds function pointers and not tables, so its users build fresh values. A pane
// missing here is neither registered nor merged.
const std::vector<PaneDefaults>& PaneDefaultsInRegistrationOrder() {
    static const std::vector<PaneDefaults> order{
        zldefaults::defaultsForAdvancedPane,  zldefaults::defaultsForConnectionPane,
        zldefaults::defaultsForPluginPane,    zldefaults::defaultsForSharingPane,
        zldefaults::defaultsForDownloadsPane, zldefaults::defaultsForSensitivePane,
        zldefaults::defaultsForDockPane,      zldefaults::defaultsForInterfacePane,
        zldefaults::defaultsForPasswordPane,  zldefaults::defaultsForQueuePane,
        zldefaults::defaultsForFiltersPane,   zldefaults::defaultsForBrowserPane,
        zldefaults::defaultsForGeneralPane,   zldefaults::defaultsForUploadsPane,
        zldefaults::defaultsForiTunesPane};
    return order;
}

Dictionary PreferencesWindowInitialValues() {
    // No key is in two tables, so the order of merging does not matter.
    Dictionary merged;
    for (PaneDefaults table : PaneDefaultsInRegistrationOrder()) {
        // The Browser pane is recognised by its function's address, so the list must hold that
        // function itself; a wrapper around it would pass this test and bring its keys in.
        if (table != zldefaults::defaultsForBrowserPane) {
            merged.merge(table());
        }
    }
    return merged;
}

}  // namespace zl
