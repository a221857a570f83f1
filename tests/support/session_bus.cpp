#include "tests/support/session_bus.h"

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl::test {

namespace {
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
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
}  // namespace

PrivateSessionBus::PrivateSessionBus() {
    folder_ = SandboxRoot() / "session-bus";
    std::filesystem::create_directories(folder_);
    const auto socket = folder_ / "bus";
    std::string config = kBusConfig;
    config.replace(config.find("@SOCKET@"), 8, socket.string());
    std::ofstream(folder_ / "bus.conf") << config;
    if (!daemon_.Start({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(),
                        "--nofork", "--nopidfile"},
                       folder_ / "dbus.log")) {
        return;
    }
    struct stat st {};
    if (!WaitUntil([&] { return ::stat(socket.c_str(), &st) == 0; })) {
        return;
    }
    address_ = "unix:path=" + socket.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ok_ = true;
}

PrivateSessionBus::~PrivateSessionBus() {
    daemon_.Stop();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool PrivateSessionBus::HasOwner(const std::string& name) const {
    ChildProcess query;
    const auto out = folder_ / ("owner-" + name + ".txt");
    std::filesystem::remove(out);
    if (!query.Start(
            {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
            out)) {
        return false;
    }
    query.WaitForExit(std::chrono::seconds(5));
    return ReadWholeFile(out).find("boolean true") != std::string::npos;
}

bool PrivateSessionBus::WaitForName(const std::string& name) const {
    // A service in Python takes seconds to start while the whole suite runs.
    return WaitUntil([&] { return HasOwner(name); }, std::chrono::seconds(30));
}

bool PrivateSessionBus::StartFakeNotifyServer(ChildProcess& server,
                                              const std::filesystem::path& log) const {
    // It prints "ready" once it owns its name. Python takes seconds to start while the whole
    // suite runs.
    return server.StartAndAwaitLine(
        {"/usr/bin/python3", ZL_TEST_SUPPORT_DIR "/fake_notify_server.py", log.string()},
        folder_ / "notify-server.out", "ready", std::chrono::seconds(30));
}

}  // namespace zl::test
