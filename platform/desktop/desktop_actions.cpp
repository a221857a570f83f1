/*
 * Carries out desktop requests in two ways: method calls over D-Bus for power, session and file
 * manager actions, and a spawned program for opening a target. Each D-Bus request opens its own
 * connection, makes one blocking call and drops the connection on return. Failures from both
 * routes are turned from errno values into OSStatus. The system bus address and the open command
 * can be replaced at run time and are shared under one lock.
 */
#include "platform/desktop/desktop_actions.h"

#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/desktop/sd_bus_handles.h"
#include "platform/runtime/child_signals.h"

extern char** environ;

namespace zl {
namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kOwnSessionPath = "/org/freedesktop/login1/session/auto";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

// Guards the two strings below. Readers copy the value out and release the lock before connecting
// or spawning, so a slow bus never holds up a setter.
std::mutex gConfigLock;
std::string gSystemBusAddress;
std::string gOpenCommand = "xdg-open";

// A variable that is set but empty counts as unset.
std::string EnvironmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// An empty address, as when the session bus variable is unset, gives fnfErr before any bus object
// is made. `out` is assigned only on success; on failure the half-built bus is released by its
// handle.
OSStatus OpenBus(const std::string& address, BusPtr& out) {
    if (address.empty()) {
        return fnfErr;
    }
    sd_bus* raw = nullptr;
    int result = sd_bus_new(&raw);
    BusPtr bus(raw);
    if (result >= 0) {
        result = sd_bus_set_address(bus.get(), address.c_str());
    }
    // Marks the peer as a message bus, so that starting the connection also sends the Hello call a
    // bus requires before other traffic.
    if (result >= 0) {
        result = sd_bus_set_bus_client(bus.get(), 1);
    }
    if (result >= 0) {
        result = sd_bus_start(bus.get());
    }
    // sd-bus reports failure as a negative errno, hence the sign change.
    if (result < 0) {
        return OSStatusFromErrno(-result);
    }
    out = std::move(bus);
    return noErr;
}

// The address set by SetSystemBusAddress wins, then the environment variable, then the default
// socket.
OSStatus SystemBus(BusPtr& bus) {
    std::string address;
    {
        std::lock_guard lock(gConfigLock);
        address = gSystemBusAddress;
    }
    if (address.empty()) {
        address = EnvironmentOr("DBUS_SYSTEM_BUS_ADDRESS", kDefaultSystemBus);
    }
    return OpenBus(address, bus);
}

// Releases the name and text the bus may have stored in `error`; only the numeric result reaches
// the caller.
OSStatus CallResult(int result, sd_bus_error& error) {
    sd_bus_error_free(&error);
    return result < 0 ? OSStatusFromErrno(-result) : noErr;
}

// `interactive` adds the boolean argument that PowerOff and Suspend take. Terminate takes none, so
// sending it there would not match the method's signature. Each step runs only while `result` is
// not negative, so the first failure is the one reported.
OSStatus CallLogind(const char* path, const char* interface, const char* method, bool interactive) {
    BusPtr bus;
    if (const OSStatus status = SystemBus(bus); status != noErr) {
        return status;
    }
    sd_bus_message* call = nullptr;
    int result =
        sd_bus_message_new_method_call(bus.get(), &call, kLogindService, path, interface, method);
    // Declared after the bus, so the message is released before the connection it belongs to.
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> message(call,
                                                                             sd_bus_message_unref);
    if (result >= 0 && interactive) {
        result = sd_bus_message_append(call, "b", 1);
    }
    if (result >= 0) {
        // Lets polkit ask the user, as the log-in window could.
        result = sd_bus_message_set_allow_interactive_authorization(call, 1);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (result >= 0) {
        result = sd_bus_call(bus.get(), call, kCallTimeoutMicroseconds, &error, nullptr);
    }
    return CallResult(result, error);
}

std::string FileURI(const std::filesystem::path& item) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : std::filesystem::absolute(item).string()) {
        if (std::isalnum(c) ||
            std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

}  // namespace

void SetSystemBusAddress(std::string address) {
    std::lock_guard lock(gConfigLock);
    gSystemBusAddress = std::move(address);
}

OSStatus ShowItemsInFileManager(const std::vector<std::filesystem::path>& items) {
    if (items.empty()) {
        return paramErr;
    }
    BusPtr bus;
    if (const OSStatus status = OpenBus(EnvironmentOr("DBUS_SESSION_BUS_ADDRESS", ""), bus);
        status != noErr) {
        return status;
    }
    sd_bus_message* call = nullptr;
    int result = sd_bus_message_new_method_call(bus.get(), &call, kFileManagerService,
                                                kFileManagerPath, kFileManagerService, "ShowItems");
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> message(call,
                                                                             sd_bus_message_unref);
    if (result >= 0) {
        // ShowItems takes an array of URI strings followed by a startup id string, so the array
        // must be closed before the id is appended.
        result = sd_bus_message_open_container(call, 'a', "s");
    }
    for (const auto& item : items) {
        if (result >= 0) {
            // The temporary URI lives until the end of this statement, and sd-bus copies it into
            // the message.
            result = sd_bus_message_append(call, "s", FileURI(item).c_str());
        }
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(call);
    }
    if (result >= 0) {
        result = sd_bus_message_append(call, "s", "");
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (result >= 0) {
        result = sd_bus_call(bus.get(), call, kCallTimeoutMicroseconds, &error, nullptr);
    }
    return CallResult(result, error);
}

OSStatus RequestPowerOff() {
    return CallLogind(kLogindPath, kLogindManager, "PowerOff", true);
}

OSStatus RequestSuspend() {
    return CallLogind(kLogindPath, kLogindManager, "Suspend", true);
}

OSStatus RequestSessionLogOut() {
    // The "auto" object path stands for the caller's own session, so no session id has to be
    // looked up first.
    return CallLogind(kOwnSessionPath, kLogindSession, "Terminate", false);
}

OSStatus SpawnDetached(const std::vector<std::string>& argv, pid_t* pid) {
    if (argv.empty() || argv[0].empty()) {
        return paramErr;
    }
    std::vector<char*> args;
    // These pointers borrow from `argv`, which outlives the spawn call; the null entry ends the
    // list as exec requires.
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    SetChildSignalDefaults(attributes);
    pid_t child = 0;
    // Searches PATH when the program name has no slash. The error number is returned directly and
    // errno is not used, so the result is converted without a sign change.
    const int result = posix_spawnp(&child, args[0], nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        return OSStatusFromErrno(result);
    }
    // Waits for the child so that it does not stay a zombie after exiting, without blocking the
    // caller. The pid is captured by value because the thread can outlive this function.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    if (pid) {
        *pid = child;
    }
    return noErr;
}

void SetOpenCommand(std::string program) {
    std::lock_guard lock(gConfigLock);
    gOpenCommand = std::move(program);
}

// The target is passed as one argument with no shell in between, so spaces and quotes need no
// escaping. A file named "-h" is passed as "./-h". Success means the program was started, not that
// it managed to open the target.
OSStatus OpenWithDefaultApplication(const std::string& target) {
    if (target.empty()) {
        return paramErr;
    }
    std::string program;
    {
        std::lock_guard lock(gConfigLock);
        program = gOpenCommand;
    }
    // "--" is not understood by xdg-open; a target that looks like an option is made a path.
    const std::string argument = target.front() == '-' ? "./" + target : target;
    return SpawnDetached({program, argument});
}

}  // namespace zl
