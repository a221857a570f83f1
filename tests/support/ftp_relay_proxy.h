#pragma once

#include <cstdint>
#include <filesystem>

#include "tests/support/loopback_daemon.h"

namespace zl::test {

// The system's FTP application proxy on 127.0.0.1 and a free port, relaying to the server a
// client names in its log-in ("USER name@host:port"), passive towards the server. Stopped by
// the destructor.
class FtpRelayProxy {
  public:
    // Starts and waits until it listens; false (with its log on stderr) otherwise.
    bool Start();

    std::uint16_t Port() const { return daemon_.Port(); }
    // One line per session and command relayed, e.g. "... CMD USER anonymous@127.0.0.1:2121".
    std::filesystem::path Log() const { return daemon_.Folder() / "ftp-proxy.log"; }

  private:
    LoopbackDaemon daemon_{"ftp-proxy"};
};

}  // namespace zl::test
