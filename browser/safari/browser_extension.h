#pragma once

// The browser extension as a browser with download-policy and context-menu hooks would host
// it: its settings from the application's preferences and the plug-in's type file, its answers
// to the browser, the hand-over of links and the switch that turns it off and on.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "browser/safari/extension_rules.h"
#include "platform/desktop/distributed_notifications.h"

namespace zl {

class RunLoop;

// MIME type -> extensions from 'STR#' 128 of the plug-in's type file in the plug-in folder
// ("systemplug" picks the one for all users); empty when there is no such file or list.
std::map<std::string, std::vector<std::string>> ZLEgetPluginTypes();

class BrowserExtension {
  public:
    enum class Answer { kDefault, kDownload, kIgnore };

    // Reads the settings and the plug-in's types, and follows the application's announcements
    // on `loop`, calling `settingsChanged` after each.
    BrowserExtension(RunLoop& loop, BrowserCookies& cookies,
                     std::function<void()> settingsChanged = {});

    const ExtensionSettings& Settings() const { return settings_; }

    // kDefault leaves the response to the browser's own handling; kIgnore follows a hand-over,
    // kDownload also one the application cannot take.
    Answer DecidePolicy(const ResponseRequest& request);
    std::vector<ContextMenuItem> ContextMenuItems(const std::string& linkURL,
                                                  const std::optional<std::string>& pageURL) const;
    // Hands the link to the application, with the browser's cookies when it has none. False,
    // with the reason on standard error, when it did not reach the application (too large, or
    // the application neither running nor startable): the browser keeps it then.
    bool DispatchToZL(LinkHandOver link);
    // The menu's switch: flips "plugin deactivated" and tells the application.
    void ToggleEnabledStatus();
    // The application changed the settings.
    void ConfigNotification();

  private:
    void ReadSettings();

    BrowserCookies& cookies_;
    std::function<void()> settingsChanged_;
    ExtensionSettings settings_;
    DistributedNotificationObserver listener_;
};

}  // namespace zl
