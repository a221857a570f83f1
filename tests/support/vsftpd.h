#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/loopback_daemon.h"

namespace zl::test {

// vsftpd from the system on 127.0.0.1 and a free port, passive ports in a private range,
// anonymous read-only access to AnonRoot() and, when asked, a virtual user whose files are in
// UserRoot(). The virtual user lives in a password file of the server's folder, checked by
// PAM in a mount namespace of the server's own: the system's users are never touched.
// Stopped by the destructor.
class Vsftpd {
  public:
    struct Options {
        // Lets UserName() log in with UserPassword().
        bool virtualUser = false;
        // Lines added to the configuration, e.g. "cmds_denied=REST\n".
        std::string extraConfig{};
    };

    // Starts and waits until it listens; false (with the log on stderr) otherwise.
    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }

    std::uint16_t Port() const { return daemon_.Port(); }
    // Anonymous sessions see this folder as "/"; put files here before fetching them.
    std::filesystem::path AnonRoot() const { return daemon_.Folder() / "anon"; }
    // The virtual user's sessions see this folder as "/".
    std::filesystem::path UserRoot() const { return daemon_.Folder() / "home"; }
    // Every session's commands and transfers ("REST 1000", "OK DOWNLOAD").
    std::filesystem::path Log() const { return daemon_.Folder() / "vsftpd.log"; }
    const std::string& UserName() const { return userName_; }
    const std::string& UserPassword() const { return userPassword_; }
    // "ftp://127.0.0.1:<port>" with `path` appended.
    std::string Url(const std::string& path) const;

  private:
    bool WriteVirtualUser();
    void WriteConfig(const Options& options, std::uint16_t port) const;

    std::string userName_;
    std::string userPassword_;
    LoopbackDaemon daemon_{"vsftpd"};
};

}  // namespace zl::test
