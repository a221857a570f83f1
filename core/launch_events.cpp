#include "core/launch_events.h"

#include <sys/stat.h>
#include <charconv>
#include <thread>

#include "platform/appleevents/codec.h"

namespace zl {

namespace {

constexpr FourCharCode kGetURLClass = FourCC("GURL");
constexpr FourCharCode kGetURLID = FourCC("GURL");
constexpr FourCharCode kReopenID = FourCC("rapp");
constexpr std::chrono::milliseconds kHandOffTimeout{10000};
constexpr std::chrono::milliseconds kConnectRetryStep{50};

AppleEvent GetURLEvent(const std::string& url) {
    AppleEvent event(kGetURLClass, kGetURLID);
    event.PutParam(keyDirectObject, Descriptor::Text(url));
    return event;
}

bool IsSocket(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// The other copy may hold the lock a moment before its socket listens.
OSStatus SendWhenListening(const AppleEvent& event, AppleEvent& reply, std::string& error,
                           const std::filesystem::path& socket) {
    const auto deadline = std::chrono::steady_clock::now() + kHandOffTimeout;
    for (;;) {
        const OSStatus status =
            SendAppleEvent(event, reply, error, kAppleEventReplyTimeout, socket);
        if (status != procNotFound || std::chrono::steady_clock::now() >= deadline) {
            return status;
        }
        std::this_thread::sleep_for(kConnectRetryStep);
    }
}

// The launching event goes to the running copy; its reply comes back to the launcher.
OSStatus ForwardLaunchConnection(int fd, std::string& error, const std::filesystem::path& socket) {
    std::string frame;
    if (OSStatus status = ReceiveAppleEventFrame(fd, frame, error, kHandOffTimeout);
        status != noErr) {
        return status;
    }
    DecodedAppleEvent decoded = DecodeAppleEvent(frame);
    AppleEvent reply = AppleEvent::Reply();
    OSStatus status = noErr;
    if (!decoded.event) {
        reply.PutParam(keyErrorNumber, Descriptor::Long(errAECorruptData));
        reply.PutParam(keyErrorString, Descriptor::Text("malformed event: " + decoded.error));
    } else {
        status = SendWhenListening(*decoded.event, reply, error, socket);
    }
    if (status == noErr) {
        if (const auto answer = EncodeAppleEvent(reply, AppleEventKind::kReply)) {
            ::send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
        }
    }
    return status;
}

LaunchDecision HandOff(const LaunchArguments& arguments, std::string& error,
                       const std::filesystem::path& socket) {
    bool delivered = true;
    for (const std::string& url : arguments.urls) {
        AppleEvent reply;
        delivered = SendWhenListening(GetURLEvent(url), reply, error, socket) == noErr && delivered;
    }
    if (arguments.eventFd) {
        delivered =
            ForwardLaunchConnection(*arguments.eventFd, error, socket) == noErr && delivered;
    }
    if (arguments.urls.empty() && !arguments.eventFd) {
        AppleEvent reply;
        delivered = SendWhenListening(AppleEvent(kCoreEventClass, kReopenID), reply, error,
                                      socket) == noErr;
    }
    return delivered ? LaunchDecision::kHandedOff : LaunchDecision::kFailed;
}

}  // namespace

LaunchArguments ParseLaunchArguments(const std::vector<std::string>& arguments) {
    LaunchArguments result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == kAppleEventFdOption && i + 1 < arguments.size()) {
            const std::string& text = arguments[++i];
            int fd = -1;
            const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), fd);
            if (problem == std::errc() && end == text.data() + text.size() && fd > 2 &&
                IsSocket(fd)) {
                result.eventFd = fd;
            }
        } else if (argument.find("://") != std::string::npos && argument.front() != '-') {
            result.urls.push_back(argument);
        }
    }
    return result;
}

LaunchDecision PrepareLaunchEvents(const LaunchArguments& arguments,
                                   std::unique_ptr<AppleEventServer>& server, std::string& error,
                                   const std::filesystem::path& socket) {
    const OSStatus status = AppleEventServer::Start(socket, server, error);
    if (status == fBsyErr) {
        return HandOff(arguments, error, socket);
    }
    if (status == noErr) {
        for (const std::string& url : arguments.urls) {
            server->AddLaunchEvent(GetURLEvent(url));
        }
        if (arguments.eventFd) {
            server->AdoptConnection(net::UniqueFd(*arguments.eventFd));
        }
    }
    // Without a server the application still runs; scripts cannot reach it.
    return LaunchDecision::kRunHere;
}

}  // namespace zl
