#include "tests/support/vsftpd.h"

#include <unistd.h>
#include <fstream>
#include <iostream>

#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"

namespace zl::test {

namespace fs = std::filesystem;

namespace {

bool RunQuietly(const std::vector<std::string>& argv, const fs::path& log,
                const std::string& input = {}) {
    ChildProcess child;
    int status = -1;
    return child.Start(argv, log, input) && child.WaitForExit(std::chrono::seconds(20), &status) &&
           status == 0;
}

// vsftpd refuses a chroot or secure folder that is writable by anyone but root.
void MakeRootOwned(const fs::path& folder) {
    fs::create_directories(folder);
    [[maybe_unused]] const int rc = ::chown(folder.c_str(), 0, 0);
    fs::permissions(folder, fs::perms(0755));
}

}  // namespace

Vsftpd::~Vsftpd() {
    process_.Stop();
    RemoveUser();
}

std::string Vsftpd::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

bool Vsftpd::AddUser() {
    // One user per test process: test cases run in parallel.
    userName_ = "zlftp" + std::to_string(::getpid());
    userPassword_ = "ftp-pw-" + std::to_string(::getpid());
    const fs::path log = folder_ / "useradd.log";
    // useradd may meet another process's lock on the user tables: try again.
    bool added = false;
    WaitUntil([&] {
        added = RunQuietly({"useradd", "-M", "-d", UserRoot().string(), "-s", "/bin/sh", userName_},
                           log);
        return added;
    });
    if (!added || !RunQuietly({"chpasswd"}, log, userName_ + ":" + userPassword_ + "\n")) {
        std::cerr << ReadWholeFile(log);
        RemoveUser();
        return false;
    }
    return true;
}

void Vsftpd::RemoveUser() {
    if (userName_.empty()) {
        return;
    }
    const std::string name = userName_;
    WaitUntil([&] { return RunQuietly({"userdel", name}, folder_ / "userdel.log"); });
    userName_.clear();
}

bool Vsftpd::Start(const Options& options) {
    static int instance = 0;
    folder_ = SandboxRoot() / ("vsftpd" + std::to_string(instance++));
    fs::permissions(SandboxRoot(), fs::perms(0755));
    MakeRootOwned(folder_);
    MakeRootOwned(folder_ / "empty");
    MakeRootOwned(AnonRoot());
    MakeRootOwned(UserRoot());
    extraConfig_ = options.extraConfig;
    if (options.localUser && !AddUser()) {
        return false;
    }
    // The free port may be taken between the probe and vsftpd's bind: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (StartOnce()) {
            return true;
        }
    }
    std::cerr << ReadWholeFile(folder_ / "vsftpd.log") << ReadWholeFile(folder_ / "vsftpd.out");
    return false;
}

bool Vsftpd::StartOnce() {
    process_.Stop();
    port_ = FreeLoopbackPort();
    // A private passive range per server, away from the ephemeral ports.
    const unsigned pasvMin = 20000 + (static_cast<unsigned>(::getpid()) * 7 + port_) % 20000;
    const std::string f = folder_.string();
    std::ofstream conf(folder_ / "vsftpd.conf");
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
         << "background=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
         << "secure_chroot_dir=" << f << "/empty\npam_service_name=vsftpd\n"
         << "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" << AnonRoot().string()
         << "\nftp_username=ftp\n"
         << "local_enable=" << (userName_.empty() ? "NO" : "YES") << "\nwrite_enable=NO\n"
         << "local_root=" << UserRoot().string() << "\nchroot_local_user=YES\n"
         << "allow_writeable_chroot=YES\ndelay_failed_login=0\n"
         << "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" << pasvMin
         << "\npasv_max_port=" << pasvMin + 50 << "\nconnect_from_port_20=NO\n"
         << "max_clients=50\nvsftpd_log_file=" << f << "/vsftpd.log\nxferlog_enable=YES\n"
         << "dual_log_enable=YES\nlog_ftp_protocol=YES\n"
         << extraConfig_;
    conf.close();
    if (!process_.Start({"vsftpd", f + "/vsftpd.conf"}, folder_ / "vsftpd.out")) {
        return false;
    }
    return WaitUntil([&] { return !process_.Running() || PortAnswers(port_); },
                     std::chrono::seconds(10)) &&
           process_.Running();
}

}  // namespace zl::test
