#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/session_bus.h"

namespace zl::test {

// A real mDNS responder for the test: avahi-daemon on a private system bus, in a network
// namespace of its own that holds only a loopback interface, so nothing reaches the machine's
// own daemon or network. The namespace ends with the daemon.
class MdnsDaemon {
  public:
    enum class Start { kNow, kLater };
    explicit MdnsDaemon(Start start = Start::kNow);
    ~MdnsDaemon();

    // The bus is up (and, once started, the daemon); Skipped() says why not.
    bool Ok() const { return ok_; }
    // Non-empty when this machine cannot make the namespaces the daemon needs.
    const std::string& Skipped() const { return skipped_; }

    // Starts the daemon and waits until it has announced its host name.
    bool StartDaemon();
    // Ends the daemon; it sends its goodbyes first. The bus stays.
    void StopDaemon();

  private:
    PrivateBus bus_;
    std::filesystem::path folder_;
    ChildProcess daemon_;
    std::string skipped_;
    bool ok_ = false;
};

}  // namespace zl::test
