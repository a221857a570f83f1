#pragma once

#include <vector>

#include "platform/values/value.h"

namespace zl {

// The password sent for anonymous FTP unless the user sets one; the factory table and the
// preference loader share it.
inline constexpr const char* kDefaultAnonFtpPassword = "zephlow@example.com";

// The factory defaults of the preferences, one table per pane of the preferences window. Each
// call builds a new table. No key occurs in two tables.
struct zldefaults {
    static Dictionary defaultsForGeneralPane();
    static Dictionary defaultsForAdvancedPane();
    static Dictionary defaultsForConnectionPane();
    static Dictionary defaultsForPluginPane();
    static Dictionary defaultsForSharingPane();
    static Dictionary defaultsForDownloadsPane();
    static Dictionary defaultsForSensitivePane();
    static Dictionary defaultsForDockPane();
    static Dictionary defaultsForInterfacePane();
    static Dictionary defaultsForPasswordPane();
    static Dictionary defaultsForQueuePane();
    static Dictionary defaultsForFiltersPane();
    static Dictionary defaultsForBrowserPane();
    static Dictionary defaultsForUploadsPane();
    static Dictionary defaultsForiTunesPane();
};

using PaneDefaults = Dictionary (*)();
// Every pane's table in the order the start-up registers them: Advanced, Connection, Plugin,
// Sharing, Downloads, Sensitive, Dock, Interface, Password, Queue, Filters, Browser, General,
// Uploads, iTunes.
const std::vector<PaneDefaults>& PaneDefaultsInRegistrationOrder();

// The tables of every pane but the Browser pane, merged: the initial values of the preferences
// window's controller, to which reverting the whole window returns.
Dictionary PreferencesWindowInitialValues();

}  // namespace zl
