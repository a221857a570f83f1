// Zephlow Uninstaller: prints its alerts and also shows them as desktop notifications when a
// notification service runs. Exits 0 once everything was removed, 1 when it refused, 64 on an
// argument it does not know.
#include <iostream>
#include <string_view>

#include "platform/notify/desktop_notifications.h"
#include "uninstaller/uninstaller.h"

namespace {

constexpr int kUsageError = 64;  // EX_USAGE

constexpr std::string_view kUsage =
    "usage: zephlow-uninstaller [--help]\n"
    "Moves Zephlow 3's installed pieces, preference, queue and upload files to the Trash\n"
    "(refused while Zephlow runs) and gives back the file mappings it took.\n";

}  // namespace

int main(int argc, char** argv) {
    // Uninstalling cannot be undone from here: nothing but no argument at all runs it.
    if (argc > 1) {
        const std::string_view argument = argv[1];
        const bool help = argc == 2 && (argument == "--help" || argument == "-h");
        if (!help) {
            std::cerr << "zephlow-uninstaller: unknown argument: " << argument << "\n";
        }
        (help ? std::cout : std::cerr) << kUsage;
        return help ? 0 : kUsageError;
    }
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
