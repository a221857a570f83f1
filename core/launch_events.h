#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appleevents/transport.h"

namespace zl {

// What zephlow3's command line hands the application: URLs (a desktop launcher's %U), each
// of which arrives as a 'GURL' event, and the connection of an event it was launched with.
struct LaunchArguments {
    std::vector<std::string> urls;
    std::optional<int> eventFd;
};
// `arguments` without the program name. Anything else (toolkit options) is left alone.
LaunchArguments ParseLaunchArguments(const std::vector<std::string>& arguments);

enum class LaunchDecision {
    kRunHere,    // this process is the application; its server holds the launch events
    kHandedOff,  // another copy runs and took the events: this process ends
    kFailed,     // another copy runs but did not take them
};

// Starts this process's Apple-event server with the launch events waiting for the handlers,
// or, when another copy of this user already runs, hands them to it: the URLs, the launching
// event (its reply goes back on the launch connection), or else a reopen.
LaunchDecision PrepareLaunchEvents(const LaunchArguments& arguments,
                                   std::unique_ptr<AppleEventServer>& server, std::string& error,
                                   const std::filesystem::path& socket = AppleEventSocketPath());

}  // namespace zl
