#pragma once

// Notifications between the processes of one desktop session (the application and the browser
// pieces): a broadcast signal on the session bus carrying the notification's name.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/result_codes.h"

namespace zl {

class RunLoop;

// The application tells the browser extension to read its settings again.
inline constexpr const char* kBrowserConfigurationChanging =
    "com.quarnel.zephlow.browserconfigurationChanging";
// The browser extension tells the application that it changed "plugin deactivated".
inline constexpr const char* kPluginChangingBrowserConfig =
    "com.quarnel.zephlow.pluginChangingBrowserConfig";

// Sends `name` to every observer of the session, without waiting for any of them.
OSStatus PostDistributedNotification(std::string_view name);

// Calls back on one loop each time `name` is posted by any process of the session, this one
// included. Observing has begun when Start returns noErr, so a post after that is never missed.
class DistributedNotificationObserver {
  public:
    DistributedNotificationObserver(RunLoop& loop, std::string name, std::function<void()> posted);
    ~DistributedNotificationObserver();
    DistributedNotificationObserver(const DistributedNotificationObserver&) = delete;
    DistributedNotificationObserver& operator=(const DistributedNotificationObserver&) = delete;

    // Connects to the session bus; an error when there is none.
    OSStatus Start();

  private:
    struct Connection;
    RunLoop& loop_;
    std::string name_;
    std::function<void()> posted_;
    std::shared_ptr<Connection> connection_;
};

}  // namespace zl
