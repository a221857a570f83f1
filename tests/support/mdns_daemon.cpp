/*
 * Runs avahi-daemon in network and mount namespaces of its own, on a private bus, and joins two
 * such hosts with a virtual cable. The constructor prepares bus, folder and configuration; Launch
 * starts the daemon through a shell script and AwaitReady watches its log. MdnsHostPair needs both
 * steps apart, because host b's namespace must exist before host a can make the cable into it.
 */
#include "tests/support/mdns_daemon.h"

#include <stdlib.h>

#include <fstream>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl::test {

namespace {
constexpr const char* kAvahiConfig = R"([server]
@HOSTNAME@use-ipv4=yes
use-ipv6=no
allow-interfaces=@INTERFACE@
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
constexpr const char* kReadyLine = "Server startup complete";

// Runs `true` under unshare, so an exit status of 0 means the namespaces themselves could be made.
bool CanMakeNamespaces(const std::filesystem::path& folder) {
    ChildProcess probe;
    int status = -1;
    return probe.Start({"unshare", "--net", "--mount", "true"}, folder / "unshare-probe.log") &&
           probe.WaitForExit(std::chrono::seconds(30), &status) && status == 0;
}

std::string AvahiConfig(const MdnsHost& host) {
    std::string config = kAvahiConfig;
    const std::string hostName = host.hostName.empty() ? "" : "host-name=" + host.hostName + "\n";
    // The counts are the lengths of the placeholders. The host name line brings its own newline,
    // so an empty name leaves "use-ipv4=yes" at the start of its line.
    config.replace(config.find("@HOSTNAME@"), 10, hostName);
    config.replace(config.find("@INTERFACE@"), 11, host.interface);
    return config;
}

// Inside a namespace: gives the pair's end its address and brings it up.
std::string ConfigureLink(const std::string& interface, const std::string& address) {
    return "ip addr add " + address + "/24 dev " + interface + " && ip link set " + interface +
           " up";
}
}  // namespace

MdnsDaemon::MdnsDaemon(Start start, const MdnsHost& host)
    : bus_(PrivateBus::Kind::kSystem, host.folder) {
    folder_ = bus_.Folder() / "avahi";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "avahi-daemon.conf") << AvahiConfig(host);
    // Leaves ok_ false and skipped_ empty, which tells a bus that failed from a machine that
    // cannot make namespaces.
    if (!bus_.Ok()) {
        return;
    }
    std::error_code ignored;
    // The mount point has to exist before the script can mount a tmpfs on it. An error is ignored
    // here.
    std::filesystem::create_directories(kRunFolder, ignored);
    if (!CanMakeNamespaces(folder_)) {
        skipped_ =
            "cannot make network and mount namespaces here (unshare --net --mount failed; "
            "it needs root or user namespaces)";
        return;
    }
    // With kLater, Ok() only says that the bus is up and namespaces can be made; no daemon runs
    // yet.
    ok_ = start == Start::kLater || StartDaemon();
}

MdnsDaemon::~MdnsDaemon() {
    StopDaemon();
}

bool MdnsDaemon::Launch(const std::string& networkSetup) {
    // A ready line left by an earlier run would make AwaitReady return before the new daemon is
    // up.
    std::filesystem::remove(folder_ / "avahi.log");
    // `exec` replaces the shell with the daemon, so the pid known from the launch remains a
    // process inside the new namespaces and stopping it stops the daemon itself.
    const std::string script =
        std::string("mount -t tmpfs tmpfs ") + kRunFolder + " && ip link set lo up && " +
        (networkSetup.empty() ? "" : networkSetup + " && ") + "DBUS_SYSTEM_BUS_ADDRESS='" +
        bus_.Address() + "' exec avahi-daemon -f '" + (folder_ / "avahi-daemon.conf").string() +
        "' --no-drop-root --no-chroot --no-rlimits 2>&1";
    return daemon_.Start({"unshare", "--net", "--mount", "sh", "-c", script},
                         folder_ / "avahi.log");
}

// It has probed its host name once it says so: about a second.
bool MdnsDaemon::AwaitReady() {
    return WaitUntil(
               [this] {
                   // A daemon that dies ends the wait at once; the Running() after the wait then
                   // turns that into false.
                   return ReadWholeFile(folder_ / "avahi.log").find(kReadyLine) !=
                              std::string::npos ||
                          !daemon_.Running();
               },
               std::chrono::seconds(30)) &&
           daemon_.Running();
}

bool MdnsDaemon::StartDaemon() {
    return Launch("") && AwaitReady();
}

void MdnsDaemon::StopDaemon() {
    daemon_.Stop();
}

MdnsHostPair::MdnsHostPair() {
    const auto later = MdnsDaemon::Start::kLater;
    hosts_[0] = std::make_unique<MdnsDaemon>(later, MdnsHost{"host-a", "zlpeer-a", "zlvA"});
    hosts_[1] = std::make_unique<MdnsDaemon>(later, MdnsHost{"host-b", "zlpeer-b", "zlvB"});
    if (!hosts_[0]->Ok() || !hosts_[1]->Ok()) {
        return;
    }
    // Host b waits for its end of the cable, which host a makes and hands into b's namespace.
    const std::string awaitCable =
        "i=0; until ip link show zlvB >/dev/null 2>&1; do i=$((i+1)); [ $i -gt 600 ] && exit 1; "
        "sleep 0.05; done";
    // Host b starts first because the cable is made into its namespace by pid. Its script polls
    // for zlvB up to 600 times, 0.05 s apart, so it gives up after about 30 s.
    if (!hosts_[1]->Launch(awaitCable + "; " + ConfigureLink("zlvB", Address(1)))) {
        return;
    }
    const std::string makeCable = "ip link add zlvA type veth peer name zlvB netns " +
                                  std::to_string(hosts_[1]->NamespacePid()) + " && " +
                                  ConfigureLink("zlvA", Address(0));
    // Host b cannot become ready until host a has made the cable, so both are launched before
    // either is awaited.
    ok_ = hosts_[0]->Launch(makeCable) && hosts_[0]->AwaitReady() && hosts_[1]->AwaitReady();
}

void MdnsHostPair::UseHost(int index) const {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", hosts_[index]->BusAddress().c_str(), 1);
}

std::unique_ptr<ChildProcess> MdnsHostPair::Advertise(int index, const std::string& name,
                                                      const std::string& type, int port) const {
    // The advertiser finds its bus through the environment, so the variable is switched for the
    // start and put back afterwards. The value is copied because the pointer from getenv may not
    // survive setenv.
    const char* current = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string kept = current ? current : "";
    UseHost(index);
    auto program = std::make_unique<ChildProcess>();
    const bool started =
        program->StartAndAwaitLine({ZL_MDNS_ADVERTISE, name, type, std::to_string(port)},
                                   SandboxRoot() / ("advertise-" + std::to_string(index) + ".log"),
                                   "established", std::chrono::seconds(30));
    // Only the pointer's nullness is used here: it tells a variable that was unset from one that
    // was empty.
    if (current) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    return started ? std::move(program) : nullptr;
}

std::vector<std::string> MdnsHostPair::OnHost(int index) const {
    const MdnsDaemon& host = *hosts_[index];
    // Just the front of a command line: the caller appends the program and its arguments and
    // starts it. Only the network namespace is entered, so the program keeps the caller's view of
    // the file system.
    return {"nsenter", "--net=/proc/" + std::to_string(host.NamespacePid()) + "/ns/net", "--",
            "env", "DBUS_SYSTEM_BUS_ADDRESS=" + host.BusAddress()};
}

std::string MdnsHostPair::Address(int index) {
    return index == 0 ? "10.77.0.1" : "10.77.0.2";
}

}  // namespace zl::test
