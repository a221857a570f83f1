#include "tests/support/mdns_daemon.h"

#include <fstream>

namespace zl::test {

namespace {
constexpr const char* kAvahiConfig = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
)";

// The daemon's pid file and socket paths are built in; a private tmpfs over them in a mount
// namespace of its own keeps them apart from any other daemon.
constexpr const char* kRunFolder = "/run/avahi-daemon";

bool CanMakeNamespaces(const std::filesystem::path& folder) {
    ChildProcess probe;
    int status = -1;
    return probe.Start({"unshare", "--net", "--mount", "true"}, folder / "unshare-probe.log") &&
           probe.WaitForExit(std::chrono::seconds(30), &status) && status == 0;
}
}  // namespace

MdnsDaemon::MdnsDaemon(Start start) : bus_(PrivateBus::Kind::kSystem) {
    folder_ = bus_.Folder() / "avahi";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "avahi-daemon.conf") << kAvahiConfig;
    if (!bus_.Ok()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(kRunFolder, ignored);
    if (!CanMakeNamespaces(folder_)) {
        skipped_ =
            "cannot make network and mount namespaces here (unshare --net --mount failed; "
            "it needs root or user namespaces)";
        return;
    }
    ok_ = start == Start::kLater || StartDaemon();
}

MdnsDaemon::~MdnsDaemon() {
    StopDaemon();
}

bool MdnsDaemon::StartDaemon() {
    const std::string script = std::string("mount -t tmpfs tmpfs ") + kRunFolder +
                               " && ip link set lo up && exec avahi-daemon -f '" +
                               (folder_ / "avahi-daemon.conf").string() +
                               "' --no-drop-root --no-chroot --no-rlimits 2>&1";
    // It has probed its host name once it says so: about a second.
    return daemon_.StartAndAwaitLine({"unshare", "--net", "--mount", "sh", "-c", script},
                                     folder_ / "avahi.log", "Server startup complete",
                                     std::chrono::seconds(30));
}

void MdnsDaemon::StopDaemon() {
    daemon_.Stop();
}

}  // namespace zl::test
