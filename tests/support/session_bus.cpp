/*
 * Runs a dbus-daemon of the test's own in the sandbox and waits for names on it to gain or lose an
 * owner. The constructor fills in the configuration, starts the daemon and, once the daemon has
 * printed its address, saves and replaces the environment variable of its kind; the destructor
 * stops the daemon and sets the saved value again, or unsets the variable when none was saved.
 * Each wait opens its own connection to the stored address, subscribes to owner changes, asks for
 * the present state and then processes messages until the wanted state or the deadline comes.
 */
#include "tests/support/session_bus.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/desktop/sd_bus_handles.h"
#include "tests/support/sandbox.h"

namespace zl::test {

namespace {
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>@TYPE@</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Connects to the given address, whatever the environment variables say; null when any step fails.
// From the moment BusPtr takes the raw pointer, the early returns release it too.
BusPtr ConnectTo(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        return nullptr;
    }
    BusPtr bus(raw);
    // Being a bus client makes the connection introduce itself to the daemon, which must happen
    // before it can call methods or receive signals there.
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
        return nullptr;
    }
    return bus;
}

constexpr const char* kBusDriver = "org.freedesktop.DBus";
constexpr const char* kBusDriverPath = "/org/freedesktop/DBus";

// An empty result means that the question failed, which the caller must not take for "nobody owns
// it".
std::optional<bool> NameHasOwner(sd_bus* bus, const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    const int called = sd_bus_call_method(bus, kBusDriver, kBusDriverPath, kBusDriver,
                                          "NameHasOwner", &error, &raw, "s", name.c_str());
    sd_bus_error_free(&error);
    MessagePtr reply(raw);
    // sd-bus writes a D-Bus boolean as an int, so a bool here would be too small for it.
    int owned = 0;
    if (called < 0 || sd_bus_message_read(raw, "b", &owned) < 0) {
        return std::nullopt;
    }
    return owned != 0;
}

// Whether a name has the owner state a waiter wants, as NameOwnerChanged reports it.
struct OwnershipWatch {
    std::string name;
    bool wantOwned = true;
    bool reached = false;
};

// The match lets through changes of every name, hence the comparison. An empty new owner means the
// name was given up: with wantOwned false, "" gives false == false, so the wait is over.
int OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto& watch = *static_cast<OwnershipWatch*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) >= 0 &&
        watch.name == name) {
        watch.reached = (*newOwner != '\0') == watch.wantOwned;
    }
    return 0;
}

bool WaitForOwnership(const std::string& address, const std::string& name, bool owned,
                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const BusPtr bus = ConnectTo(address);
    if (!bus) {
        return false;
    }
    OwnershipWatch watch{name, owned};
    sd_bus_slot* rawSlot = nullptr;
    // Subscribed before asking, so a change just after the answer still arrives.
    if (sd_bus_match_signal(bus.get(), &rawSlot, kBusDriver, kBusDriverPath, kBusDriver,
                            "NameOwnerChanged", OnNameOwnerChanged, &watch) < 0) {
        return false;
    }
    // Declared after the watch and the bus, so the subscription ends before either of them is
    // destroyed.
    const SlotPtr slot(rawSlot);
    const std::optional<bool> ownedNow = NameHasOwner(bus.get(), name);
    if (!ownedNow) {
        return false;
    }
    // Signals that arrive during the call stay queued until sd_bus_process, so this answer cannot
    // overwrite a newer one.
    watch.reached = *ownedNow == owned;
    while (!watch.reached) {
        const int processed = sd_bus_process(bus.get(), nullptr);
        if (processed < 0) {
            return false;
        }
        // A positive result means something was handled and more may be queued; the queue is
        // emptied before waiting on the socket.
        if (processed > 0) {
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        // The rest is computed anew each round, so unrelated traffic cannot stretch the timeout.
        // It is tested first because sd_bus_wait takes an unsigned time, and a negative rest would
        // become an almost endless wait.
        if (left.count() <= 0 || sd_bus_wait(bus.get(), left.count()) < 0) {
            return false;
        }
    }
    return true;
}

const char* AddressVariable(PrivateBus::Kind kind) {
    return kind == PrivateBus::Kind::kSystem ? "DBUS_SYSTEM_BUS_ADDRESS"
                                             : "DBUS_SESSION_BUS_ADDRESS";
}

}  // namespace

PrivateBus::PrivateBus(Kind kind, const std::string& folder) : kind_(kind) {
    const std::string type = kind == Kind::kSystem ? "system" : "session";
    // Without a folder name, a session bus gets "session-bus"; a second bus of that kind needs a
    // name, or both would use one socket path.
    folder_ = SandboxRoot() / (folder.empty() ? type + "-bus" : folder);
    std::filesystem::create_directories(folder_);
    // A path socket, not an abstract one: abstract sockets belong to one network namespace,
    // and the mDNS daemon runs in a namespace of its own.
    const auto socket = folder_ / "bus";
    std::string config = kBusConfig;
    config.replace(config.find("@TYPE@"), 6, type);
    config.replace(config.find("@SOCKET@"), 8, socket.string());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(folder_ / "bus.conf") << config;
    // It prints its address once it listens.
    if (!daemon_.StartAndAwaitLine(
            {"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork",
             "--nopidfile", "--print-address=1"},
            folder_ / "dbus.log", "unix:path=" + socket.string(), std::chrono::seconds(30))) {
        return;
    }
    address_ = "unix:path=" + socket.string();
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* previous = std::getenv(AddressVariable(kind_))) {
        previous_ = previous;
    }
    ::setenv(AddressVariable(kind_), address_.c_str(), 1);
    ok_ = true;
}

PrivateBus::~PrivateBus() {
    daemon_.Stop();
    if (previous_) {
        ::setenv(AddressVariable(kind_), previous_->c_str(), 1);
    } else {
        ::unsetenv(AddressVariable(kind_));
    }
}

// A service in Python takes seconds to start while the whole suite runs, hence the long default.
bool PrivateBus::WaitForName(const std::string& name, std::chrono::milliseconds timeout) const {
    return WaitForOwnership(address_, name, true, timeout);
}

bool PrivateBus::WaitForNameGone(const std::string& name, std::chrono::milliseconds timeout) const {
    return WaitForOwnership(address_, name, false, timeout);
}

bool PrivateBus::StartFakeNotifyServer(ChildProcess& server,
                                       const std::filesystem::path& log) const {
    // It prints "ready" once it owns its name. Python takes seconds to start while the whole
    // suite runs.
    return server.StartAndAwaitLine(
        {"/usr/bin/python3", ZL_TEST_SUPPORT_DIR "/fake_notify_server.py", log.string()},
        folder_ / "notify-server.out", "ready", std::chrono::seconds(30));
}

}  // namespace zl::test
