#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace zl::test {

// vsftpd from the system on 127.0.0.1 and a free port, passive ports in a private range,
// anonymous read-only access to AnonRoot() and, when asked, a local user of its own whose
// files are in UserRoot(). Stopped, and the user removed, by the destructor.
class Vsftpd {
  public:
    struct Options {
        // Creates a system user for this server (we run as root), removed again on stop.
        bool localUser = false;
        // Lines added to the configuration, e.g. "cmds_denied=REST\n".
        std::string extraConfig{};
    };

    Vsftpd() = default;
    ~Vsftpd();
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    // Starts and waits until the port answers; false (with the log on stderr) otherwise.
    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }

    std::uint16_t Port() const { return port_; }
    // Anonymous sessions see this folder as "/"; put files here before fetching them.
    std::filesystem::path AnonRoot() const { return folder_ / "anon"; }
    // The local user's sessions see this folder as "/".
    std::filesystem::path UserRoot() const { return folder_ / "home"; }
    // Every session's commands and transfers ("REST 1000", "OK DOWNLOAD").
    std::filesystem::path Log() const { return folder_ / "vsftpd.log"; }
    const std::string& UserName() const { return userName_; }
    const std::string& UserPassword() const { return userPassword_; }
    // "ftp://127.0.0.1:<port>" with `path` appended.
    std::string Url(const std::string& path) const;

  private:
    bool StartOnce();
    bool AddUser();
    void RemoveUser();

    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    std::string userName_;
    std::string userPassword_;
    std::string extraConfig_;
    ChildProcess process_;
};

}  // namespace zl::test
