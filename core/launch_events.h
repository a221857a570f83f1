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

// One copy of the application runs on one user's files (preferences, queue, logs) at a time,
// whatever happens to the event socket: it holds this lock, a file in its own Preferences
// folder, for as long as the object lives.
class SingleCopyLock {
  public:
    // noErr when this process holds it now; fBsyErr when another copy does.
    OSStatus Acquire(const std::filesystem::path& file, std::string& error);

  private:
    net::UniqueFd fd_;
};

// "zephlow3.lock" in the Preferences folder.
std::filesystem::path SingleCopyLockFile();

enum class LaunchDecision {
    kRunHere,    // this process is the application; its server holds the launch events
    kHandedOff,  // another copy runs and took the events: this process ends
    kFailed,     // another copy runs but did not take them, or the files cannot be locked
};

// Takes the single-copy lock and starts this process's Apple-event server with the launch
// events waiting for the handlers; when the socket cannot be used the server has none and
// `error` says why. When another copy already runs on these files, hands the events to it
// instead: the URLs, the launching event (its reply goes back on the launch connection), or
// else a reopen.
LaunchDecision PrepareLaunchEvents(const LaunchArguments& arguments, SingleCopyLock& lock,
                                   std::unique_ptr<AppleEventServer>& server, std::string& error,
                                   const std::filesystem::path& socket = AppleEventSocketPath(),
                                   const std::filesystem::path& lockFile = SingleCopyLockFile());

}  // namespace zl
