/*
 * Ties the policy rules to the running system: settings come from the preferences and the
 * plug-in's type file, DecideResponsePolicy judges a response with them, and a link to be handed
 * over gets its cookies and goes out through SendURLEvent. DecidePolicy and direct callers both
 * end in DispatchToZL, and a failure there leaves the link with the browser. The settings are a
 * cached copy, filled in the constructor and brought up to date when the application announces a
 * change or the switch is flipped.
 */
#include "browser/safari/browser_extension.h"

#include <iostream>

#include "browser/handoff/hand_off.h"
#include "platform/appleevents/codec.h"
#include "platform/files/standard_folders.h"
#include "platform/net/url.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/plugin_types.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

// A "systemplug" that yields no boolean counts as false and picks the user's folder. That folder
// alone goes through EnsureFolder; the one for all users is returned as it is.
fs::path PluginFolder() {
    if (Preferences().Copy("systemplug").AsBoolean().value_or(false)) {
        return StandardFolder(StandardFolderKind::LocalInternetPlugIns);
    }
    const fs::path folder = StandardFolder(StandardFolderKind::UserInternetPlugIns);
    EnsureFolder(folder);
    return folder;
}

// A value that is not an array gives an empty list, and items that are not strings are skipped, so
// a malformed preference means fewer filters, not an error.
std::vector<std::string> StringsOf(const Value& value) {
    std::vector<std::string> strings;
    if (const Array* array = value.AsArray()) {
        for (const Value& item : *array) {
            if (const std::string* text = item.AsString()) {
                strings.push_back(*text);
            }
        }
    }
    return strings;
}

}  // namespace

std::map<std::string, std::vector<std::string>> ZLEgetPluginTypes() {
    std::map<std::string, std::vector<std::string>> types;
    ResourceFile file;
    const fs::path path = PluginFolder() / kBrowserPluginName / kPluginTypeFileInPlugin;
    if (ResourceFile::Read(path, file) != noErr) {
        // With no types, DecideResponsePolicy hands over nothing but the special-case page, which
        // it tests before the type lookup.
        return types;
    }
    for (const PluginMimeType& type : GetPluginMimeTypes(file)) {
        // The assignment replaces an earlier list, so a type that occurs twice keeps the
        // extensions of its last entry.
        types[type.type] = SplitAtCommas(type.extensions);
    }
    return types;
}

BrowserExtension::BrowserExtension(RunLoop& loop, BrowserCookies& cookies,
                                   std::function<void()> settingsChanged)
    : cookies_(cookies),
      settingsChanged_(std::move(settingsChanged)),
      listener_(loop, kBrowserConfigurationChanging, [this] { ConfigNotification(); }) {
    // The settings are filled before the listener starts. ReadSettings leaves pluginTypes alone,
    // so a changed type file counts only for a new BrowserExtension.
    ReadSettings();
    settings_.pluginTypes = ZLEgetPluginTypes();
    if (const OSStatus started = listener_.Start(); started != noErr) {
        std::cerr << "Zephlow extension: no session bus (" << started
                  << "); changes of the settings take effect at the next start\n";
    }
}

void BrowserExtension::ReadSettings() {
    PreferenceDomain& preferences = Preferences();
    settings_.specialCasedDomains = StringsOf(preferences.Copy("special cased domains"));
    settings_.pluginDeactivated =
        preferences.Copy("plugin deactivated").AsBoolean().value_or(false);
}

BrowserExtension::Answer BrowserExtension::DecidePolicy(const ResponseRequest& request) {
    std::string exemption;
    PolicyDecision decision = DecideResponsePolicy(request, settings_, &exemption);
    if (!exemption.empty()) {
        std::clog << exemption << "\n";
    }
    switch (decision.action) {
        case PolicyAction::kDefault:
            return Answer::kDefault;
        case PolicyAction::kDownload:
            return Answer::kDownload;
        case PolicyAction::kHandOver:
            break;
    }
    // HandOver fills the link whenever it answers kHandOver, so the optional holds a value here.
    // Cookies are looked up only now, when they are needed.
    LinkHandOver& link = *decision.link;
    link.cookies = BuildCookieString(link.url, link.referer, cookies_);
    return DispatchToZL(std::move(link)) ? Answer::kIgnore : Answer::kDownload;
}

std::vector<ContextMenuItem> BrowserExtension::ContextMenuItems(
    const std::string& linkURL, const std::optional<std::string>& pageURL) const {
    return LinkContextMenuItems(linkURL, pageURL, settings_.pluginDeactivated);
}

bool BrowserExtension::DispatchToZL(LinkHandOver link) {
    // An empty string counts as already looked up. DecidePolicy's links arrive with cookies set,
    // context-menu links without.
    if (!link.cookies) {
        link.cookies = BuildCookieString(link.url, link.referer, cookies_);
    }
    const HandOffResult result = SendURLEvent(link.url, link.referer, link.cookies, link.formData);
    if (result.delivered) {
        return true;
    }
    // Its host only: the rest of a link may carry tokens that belong in no log.
    const std::optional<Url> url = Url::Parse(link.url);
    std::cerr << "Zephlow extension: the link to " << (url ? url->Host() : "an unreadable address")
              << " was not handed over: " << result.failure << "; the browser keeps it\n";
    return false;
}

void BrowserExtension::ToggleEnabledStatus() {
    settings_.pluginDeactivated = !settings_.pluginDeactivated;
    PreferenceDomain& preferences = Preferences();
    preferences.Set("plugin deactivated", Value::Boolean(settings_.pluginDeactivated));
    // The flipped value is synchronised before the announcement, so that a listener reading the
    // preferences on hearing it can find the new state.
    preferences.Synchronize();
    PostDistributedNotification(kPluginChangingBrowserConfig);
}

void BrowserExtension::ConfigNotification() {
    Preferences().Synchronize();
    ReadSettings();
    // Runs last, so a callback that asks for the menu items gets the title for the new state.
    if (settingsChanged_) {
        settingsChanged_();
    }
}

}  // namespace zl
