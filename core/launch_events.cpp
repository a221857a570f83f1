/*
 * Decides at launch whether this process becomes the application or passes its launch events to a
 * copy that already runs. The parsed arguments go to PrepareLaunchEvents, which tries the lock
 * first: with the lock it starts a server and queues the events there, and with fBsyErr it sends
 * them through the socket instead. On both paths the URLs go before the launching event's
 * connection. The lock object must outlive the application's work, since its descriptor is what
 * holds the lock.
 */
#include "core/launch_events.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "platform/appleevents/codec.h"
#include "platform/files/standard_folders.h"

namespace zl {

namespace {

constexpr FourCharCode kGetURLClass = FourCC("GURL");
constexpr FourCharCode kGetURLID = FourCC("GURL");
constexpr FourCharCode kReopenID = FourCC("rapp");
constexpr std::chrono::milliseconds kHandOffTimeout{10000};
// With a limit of 10000 ms, a step of 50 ms allows about 200 attempts at most.
constexpr std::chrono::milliseconds kConnectRetryStep{50};

AppleEvent GetURLEvent(const std::string& url) {
    AppleEvent event(kGetURLClass, kGetURLID);
    event.PutParam(keyDirectObject, Descriptor::Text(url));
    return event;
}

// A number that is no open descriptor makes fstat fail and so counts as no socket.
bool IsSocket(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

std::string HandOffFailure(const std::filesystem::path& socket, OSStatus status,
                           const std::string& reason) {
    std::string text = "Zephlow 3 is already running for this user, but it cannot be reached at " +
                       socket.string();
    return status == permErr ? text + " (" + reason + ")" : text;
}

// The other copy may hold the lock a moment before its socket listens.
OSStatus SendWhenListening(const AppleEvent& event, AppleEvent& reply, std::string& error,
                           const std::filesystem::path& socket) {
    // The steady clock keeps the wait the same length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + kHandOffTimeout;
    for (;;) {
        const OSStatus status =
            SendAppleEvent(event, reply, error, kAppleEventReplyTimeout, socket);
        // Only procNotFound is tried again; success and every other failure return at once. The
        // deadline is checked after an attempt, so at least one is always made.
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
    // An event that cannot be decoded is answered here and is not sent on. The status stays noErr,
    // so HandOff does not count it as a failure.
    if (!decoded.event) {
        reply.PutParam(keyErrorNumber, Descriptor::Long(errAECorruptData));
        reply.PutParam(keyErrorString, Descriptor::Text("malformed event: " + decoded.error));
    } else {
        status = SendWhenListening(*decoded.event, reply, error, socket);
    }
    if (status != noErr) {
        // The launcher learns why instead of meeting a closed connection.
        reply = AppleEvent::Reply();
        reply.PutParam(keyErrorNumber, Descriptor::Long(status));
        reply.PutParam(keyErrorString, Descriptor::Text(HandOffFailure(socket, status, error)));
    }
    // Without MSG_NOSIGNAL, a launcher that has already closed its end would kill this process
    // with SIGPIPE.
    if (const auto answer = EncodeAppleEvent(reply, AppleEventKind::kReply)) {
        ::send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
    }
    return status;
}

LaunchDecision HandOff(const LaunchArguments& arguments, std::string& error,
                       const std::filesystem::path& socket) {
    OSStatus failure = noErr;
    // Keeps the first failure and lets the later events still be sent, so one refused URL does not
    // hold back the rest.
    auto note = [&failure](OSStatus status) {
        if (failure == noErr) {
            failure = status;
        }
    };
    for (const std::string& url : arguments.urls) {
        AppleEvent reply;
        note(SendWhenListening(GetURLEvent(url), reply, error, socket));
    }
    if (arguments.eventFd) {
        note(ForwardLaunchConnection(*arguments.eventFd, error, socket));
    }
    // A plain second launch carries nothing to deliver, so the running copy is sent a reopen event
    // instead.
    if (arguments.urls.empty() && !arguments.eventFd) {
        AppleEvent reply;
        note(SendWhenListening(AppleEvent(kCoreEventClass, kReopenID), reply, error, socket));
    }
    if (failure != noErr) {
        error = HandOffFailure(socket, failure, error);
        return LaunchDecision::kFailed;
    }
    return LaunchDecision::kHandedOff;
}

}  // namespace

LaunchArguments ParseLaunchArguments(const std::vector<std::string>& arguments) {
    LaunchArguments result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The option counts only with a value after it; the increment below consumes that value,
        // so it is not examined again as a URL.
        if (argument == kAppleEventFdOption && i + 1 < arguments.size()) {
            const std::string& text = arguments[++i];
            int fd = -1;
            const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), fd);
            // The whole text must be a number: "7x" stops at the x and is refused. Numbers up to 2
            // are the standard streams and are refused as well, so "7" is taken only when
            // descriptor 7 is an open socket.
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

OSStatus SingleCopyLock::Acquire(const std::filesystem::path& file, std::string& error) {
    if (const OSStatus status = EnsureFolder(file.parent_path()); status != noErr) {
        error = "cannot make " + file.parent_path().string() + ", error " + std::to_string(status);
        return status;
    }
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor and holding the
    // lock after this process ends. O_NOFOLLOW makes the open fail when the file itself is a
    // symbolic link.
    net::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return OSStatusFromErrno(errno);
    }
    // The lock counts, not the file's existence: the kernel drops it when the descriptor closes,
    // so a file left by a crash blocks nobody. LOCK_NB returns at once instead of waiting for the
    // other copy to quit.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        error = "another copy of Zephlow 3 holds " + file.string();
        return fBsyErr;
    }
    // Stored only once the lock is held; on the earlier returns the local descriptor closes
    // itself.
    fd_ = std::move(fd);
    return noErr;
}

std::filesystem::path SingleCopyLockFile() {
    return StandardFolder(StandardFolderKind::Preferences) / "zephlow3.lock";
}

LaunchDecision PrepareLaunchEvents(const LaunchArguments& arguments, SingleCopyLock& lock,
                                   std::unique_ptr<AppleEventServer>& server, std::string& error,
                                   const std::filesystem::path& socket,
                                   const std::filesystem::path& lockFile) {
    if (const OSStatus locked = lock.Acquire(lockFile, error); locked == fBsyErr) {
        return HandOff(arguments, error, socket);
    } else if (locked != noErr) {
        return LaunchDecision::kFailed;
    }
    // Without its socket the application still runs and takes its own launch events;
    // scripts and browsers cannot reach it, which `error` tells.
    if (AppleEventServer::Start(socket, server, error) != noErr) {
        server = AppleEventServer::WithoutSocket();
    }
    for (const std::string& url : arguments.urls) {
        server->AddLaunchEvent(GetURLEvent(url));
    }
    if (arguments.eventFd) {
        // Ownership of the descriptor passes to the server here; until now it was a bare number
        // that nothing closed.
        server->AdoptConnection(net::UniqueFd(*arguments.eventFd));
    }
    return LaunchDecision::kRunHere;
}

}  // namespace zl
