#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/session_bus.h"

namespace zl::test {

// A real mDNS responder for the test: avahi-daemon on a private system bus, in a network
// namespace of its own that holds only a loopback interface, so nothing reaches the machine's
// own daemon or network. The namespace ends with the daemon.
// One computer of several: its folder, its host name and the interface it announces on.
struct MdnsHost {
    std::string folder = "system-bus";
    std::string hostName;  // empty: the machine's
    std::string interface = "lo";
};

class MdnsDaemon {
  public:
    enum class Start { kNow, kLater };
    explicit MdnsDaemon(Start start = Start::kNow, const MdnsHost& host = MdnsHost{});
    ~MdnsDaemon();

    // The bus is up (and, once started, the daemon); Skipped() says why not.
    bool Ok() const { return ok_; }
    // Non-empty when this machine cannot make the namespaces the daemon needs.
    const std::string& Skipped() const { return skipped_; }
    const std::string& BusAddress() const { return bus_.Address(); }

    // Starts the daemon and waits until it has announced its host name.
    bool StartDaemon();
    // Ends the daemon; it sends its goodbyes first. The bus stays.
    void StopDaemon();

    // Starts the daemon after `networkSetup` (shell commands run inside its fresh namespace)
    // without waiting; AwaitReady waits for its host name.
    bool Launch(const std::string& networkSetup);
    bool AwaitReady();
    // A process inside the daemon's network namespace, once launched.
    pid_t NamespacePid() const { return daemon_.Pid(); }

  private:
    PrivateBus bus_;
    std::filesystem::path folder_;
    ChildProcess daemon_;
    std::string skipped_;
    bool ok_ = false;
};

// Two computers joined by a cable: a daemon each, with its own bus and namespace, and a veth
// pair between the namespaces, made inside them, so the machine's own network is never touched.
// Host 0 is "zlpeer-a" at 10.77.0.1, host 1 "zlpeer-b" at 10.77.0.2.
class MdnsHostPair {
  public:
    MdnsHostPair();
    bool Ok() const { return ok_; }
    const std::string& Skipped() const { return hosts_[0]->Skipped(); }
    // Points DBUS_SYSTEM_BUS_ADDRESS at that host's bus, for the mDNS clients this process makes
    // afterwards. The bus library keeps the first system bus a process reaches, so one process
    // lives on one host only; the other host's programs run as processes of their own.
    void UseHost(int index) const;
    // A program on that host advertising one service; started once the service is announced.
    std::unique_ptr<ChildProcess> Advertise(int index, const std::string& name,
                                            const std::string& type, int port) const;
    static std::string Address(int index);
    // Starts a program on that host: in its network namespace, on its system bus.
    std::vector<std::string> OnHost(int index) const;

  private:
    std::array<std::unique_ptr<MdnsDaemon>, 2> hosts_;
    bool ok_ = false;
};

}  // namespace zl::test
