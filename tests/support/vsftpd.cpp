/*
 * Lays out folders, a password file and a configuration for vsftpd and runs it in its own mount
 * namespace. Start makes the folders first, then the virtual user's files if asked, and gives the
 * daemon helper a function that writes the configuration for a port and returns the command to
 * run. That command mounts the private PAM folder over /etc/pam.d before vsftpd takes the shell's
 * place, so the mount is seen by the server alone.
 */
#include "tests/support/vsftpd.h"

#include <crypt.h>
#include <unistd.h>
#include <fstream>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl::test {

namespace fs = std::filesystem;

namespace {

// vsftpd refuses a chroot or secure folder that is writable by anyone but root.
void MakeRootOwned(const fs::path& folder) {
    fs::create_directories(folder);
    [[maybe_unused]] const int rc = ::chown(folder.c_str(), 0, 0);
    // Set explicitly, since the mode of a newly created folder depends on the umask.
    fs::permissions(folder, fs::perms(0755));
}

// vsftpd's PAM service, read from the private folder that the mount namespace lays over
// /etc/pam.d: the password file decides, and nothing else of the system's configuration runs.
constexpr const char* kPamService =
    "auth required pam_pwdfile.so nodelay pwdfile=@USERS@\n"
    "account required pam_permit.so\n"
    "session required pam_permit.so\n"
    "password required pam_deny.so\n";

}  // namespace

// The path is appended as it is, so it must begin with a slash: port 2121 and "a" would run
// together as "2121a".
std::string Vsftpd::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(Port()) + path;
}

bool Vsftpd::WriteVirtualUser() {
    userName_ = "zlftpuser";
    userPassword_ = "ftp-pw-123";
    // crypt_r needs this zeroed before its first use, and the hash points into it, so it must
    // outlive the write below.
    crypt_data scratch{};
    const char* hash = ::crypt_r(userPassword_.c_str(), "$6$zltest$", &scratch);
    // Failure shows as null or as a string that begins with an asterisk, depending on the library.
    if (hash == nullptr || hash[0] == '*') {
        return false;
    }
    const fs::path users = daemon_.Folder() / "users";
    WriteWholeFile(users, userName_ + ":" + hash + "\n");
    std::string service = kPamService;
    service.replace(service.find("@USERS@"), 7, users.string());
    WriteWholeFile(daemon_.Folder() / "pam.d" / "vsftpd", service);
    return true;
}

bool Vsftpd::Start(const Options& options) {
    // mkdtemp made the sandbox for its owner only; sessions run as the ftp account and must be
    // able to pass through it.
    fs::permissions(SandboxRoot(), fs::perms(0755));
    MakeRootOwned(daemon_.Folder());
    MakeRootOwned(daemon_.Folder() / "empty");
    MakeRootOwned(AnonRoot());
    MakeRootOwned(UserRoot());
    fs::create_directories(daemon_.Folder() / "pam.d");
    if (options.virtualUser && !WriteVirtualUser()) {
        return false;
    }
    const std::string f = daemon_.Folder().string();
    return daemon_.Start(
        [&](std::uint16_t port) {
            // The file is written here because the port is known only now. The folder reaches the
            // shell as $0, which spares quoting it inside the script.
            WriteConfig(options, port);
            return std::vector<std::string>{
                "unshare",
                "--mount",
                "--propagation",
                "private",
                "--",
                "sh",
                "-c",
                "mount --bind \"$0/pam.d\" /etc/pam.d && exec vsftpd \"$0/vsftpd.conf\"",
                f};
        },
        {"vsftpd.log"});
}

void Vsftpd::WriteConfig(const Options& options, std::uint16_t port) const {
    // A private passive range per server, away from the ephemeral ports.
    const unsigned pasvMin = 20000 + (static_cast<unsigned>(::getpid()) * 7 + port) % 20000;
    const std::string f = daemon_.Folder().string();
    std::ofstream conf(daemon_.Folder() / "vsftpd.conf");
    // Virtual users count as local logins, so local_enable decides whether they get in at all. The
    // extra lines come last and must bring their own newlines.
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port << "\n"
         << "background=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
         << "secure_chroot_dir=" << f << "/empty\npam_service_name=vsftpd\n"
         << "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" << AnonRoot().string()
         << "\nftp_username=ftp\n"
         << "local_enable=" << (options.virtualUser ? "YES" : "NO") << "\nwrite_enable=NO\n"
         << "guest_enable=YES\nguest_username=ftp\nvirtual_use_local_privs=YES\n"
         << "local_root=" << UserRoot().string() << "\nchroot_local_user=YES\n"
         << "allow_writeable_chroot=YES\ndelay_failed_login=0\n"
         << "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" << pasvMin
         << "\npasv_max_port=" << pasvMin + 50 << "\nconnect_from_port_20=NO\n"
         << "max_clients=50\nvsftpd_log_file=" << f << "/vsftpd.log\nxferlog_enable=YES\n"
         << "dual_log_enable=YES\nlog_ftp_protocol=YES\n"
         << options.extraConfig;
}

}  // namespace zl::test
