#pragma once

#include <cstdint>
#include <filesystem>

#include "tests/support/child_process.h"

namespace zl::test {

// The system's FTP application proxy on 127.0.0.1 and a free port, relaying to the server a
// client names in its log-in ("USER name@host:port"), passive towards the server. Stopped by
// the destructor.
class FtpRelayProxy {
  public:
    FtpRelayProxy() = default;
    FtpRelayProxy(const FtpRelayProxy&) = delete;
    FtpRelayProxy& operator=(const FtpRelayProxy&) = delete;

    // Starts and waits until the port answers; false (with its log on stderr) otherwise.
    bool Start();

    std::uint16_t Port() const { return port_; }
    // One line per session and command relayed, e.g. "... CMD USER anonymous@127.0.0.1:2121".
    std::filesystem::path Log() const { return folder_ / "ftp-proxy.log"; }

  private:
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    ChildProcess process_;
};

}  // namespace zl::test
