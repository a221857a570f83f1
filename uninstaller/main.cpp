// Zephlow Uninstaller: prints its alerts and also shows them as desktop notifications when a
// notification service runs. Exits 0 once everything was removed, 1 when it refused.
#include <iostream>

#include "platform/notify/desktop_notifications.h"
#include "uninstaller/uninstaller.h"

int main() {
    const zl::UninstallResult result = zl::RunUninstaller();
    for (const auto& item : result.notTrashed) {
        std::cerr << "Could not move to the Trash: " << item.string() << "\n";
    }
    zl::DesktopNotifications notices;
    notices.Register("Zephlow Uninstaller", {"Zephlow Uninstaller"});
    for (const std::string& alert : result.alerts) {
        std::cout << alert << "\n";
        notices.Post("Zephlow Uninstaller", "Zephlow Uninstaller", alert);
    }
    return result.removed ? 0 : 1;
}
