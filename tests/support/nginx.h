#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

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

    Nginx() = default;
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // Starts and waits until the port answers; false (with the error log on stderr) otherwise.
    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }

    std::uint16_t Port() const { return port_; }
    // Files put here are served from "/".
    std::filesystem::path WebRoot() const { return folder_ / "www"; }
    // Holds "access.log", and "ranges.log" and "auth.log": the "Range" and "Authorization"
    // header of every request, "-" for none; "timed.log": the time the request was logged
    // (seconds since 1970), how long it took, and its "Range" header.
    std::filesystem::path Folder() const { return folder_; }
    // "http://127.0.0.1:<port>" or "https://..." with `path` appended.
    std::string Url(const std::string& path) const;

  private:
    bool StartOnce(const Options& options);

    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    bool tls_ = false;
    ChildProcess process_;
};

// A port on 127.0.0.1 that nothing listens on at the time of the call.
std::uint16_t FreeLoopbackPort();

// True when a connection to 127.0.0.1:`port` is accepted.
bool PortAnswers(std::uint16_t port);

// Writes a self-signed certificate and key (EC P-256) for the given subjectAltName entries,
// e.g. "IP:127.0.0.1". Made with the openssl command.
bool MakeSelfSignedCertificate(const std::filesystem::path& certificate,
                               const std::filesystem::path& key, const std::string& altNames);

// The DER bytes of the first certificate of a PEM file; empty when there is none.
std::vector<std::uint8_t> CertificateDer(const std::filesystem::path& pem);

}  // namespace zl::test
