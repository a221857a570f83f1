#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/loopback_daemon.h"

namespace zl::test {

// nginx from the system on 127.0.0.1 and a free port, with its configuration, logs and web
// root in a folder of the sandbox. Stopped by the destructor.
class Nginx {
  public:
    struct Options {
        // Serve TLS with this certificate and key (PEM).
        std::filesystem::path certificate;
        std::filesystem::path key;
        // Extra directives inside the server block.
        std::string serverDirectives;
    };

    // Starts and waits until it listens; false (with the error log on stderr) otherwise.
    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }

    std::uint16_t Port() const { return daemon_.Port(); }
    // Files put here are served from "/".
    std::filesystem::path WebRoot() const { return Folder() / "www"; }
    // Holds "access.log", and "ranges.log" and "auth.log": the "Range" and "Authorization"
    // header of every request, "-" for none; "timed.log": the time the request was logged
    // (seconds since 1970), how long it took, and its "Range" header; "browser.log": the method,
    // path, "Referer", "Cookie", the body (when a proxied location read it) and "User-Agent", the
    // last four in quotes.
    const std::filesystem::path& Folder() const { return daemon_.Folder(); }
    // "http://127.0.0.1:<port>" or "https://..." with `path` appended.
    std::string Url(const std::string& path) const;

  private:
    void WriteConfig(const Options& options, std::uint16_t port) const;

    bool tls_ = false;
    LoopbackDaemon daemon_{"nginx"};
};

}  // namespace zl::test
