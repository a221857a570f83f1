#include "tests/support/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "tests/support/sandbox.h"

namespace zl::test {

namespace fs = std::filesystem;

bool PortAnswers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool MakeSelfSignedCertificate(const fs::path& certificate, const fs::path& key,
                               const std::string& altNames) {
    ChildProcess openssl;
    const fs::path log = certificate.string() + ".log";
    int status = -1;
    return openssl.Start({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                          certificate.string(), "-days", "2", "-subj", "/CN=zephlow test",
                          "-addext", "subjectAltName=" + altNames},
                         log) &&
           openssl.WaitForExit(std::chrono::seconds(20), &status) && status == 0;
}

std::string Nginx::Url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

bool Nginx::Start(const Options& options) {
    // The free port may be taken between the probe and nginx's bind: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (StartOnce(options)) {
            return true;
        }
    }
    std::cerr << ReadWholeFile(folder_ / "error.log");
    return false;
}

bool Nginx::StartOnce(const Options& options) {
    process_.Stop();
    static int instance = 0;
    folder_ = SandboxRoot() / ("nginx" + std::to_string(instance++));
    fs::create_directories(folder_ / "www");
    fs::create_directories(folder_ / "tmp");
    port_ = FreeLoopbackPort();
    tls_ = !options.certificate.empty();
    const std::string f = folder_.string();
    std::ofstream conf(folder_ / "nginx.conf");
    conf << "user root root;\nworker_processes 1;\npid " << f << "/nginx.pid;\n"
         << "error_log " << f << "/error.log warn;\nevents { worker_connections 64; }\n"
         << "http {\n  access_log " << f << "/access.log;\n"
         << "  log_format ranges '$http_range';\n  access_log " << f << "/ranges.log ranges;\n"
         << "  log_format auth '$http_authorization';\n  access_log " << f << "/auth.log auth;\n"
         << "  log_format timed '$msec $request_time $http_range';\n  access_log " << f
         << "/timed.log timed;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << temp << "_temp_path " << f << "/tmp/" << temp << ";\n";
    }
    conf << "  types { text/plain txt; text/html html; application/octet-stream bin; }\n"
         << "  default_type application/octet-stream;\n  server {\n"
         << "    listen 127.0.0.1:" << port_ << (tls_ ? " ssl" : "") << ";\n"
         << "    root " << f << "/www;\n";
    if (tls_) {
        conf << "    ssl_certificate " << options.certificate.string() << ";\n"
             << "    ssl_certificate_key " << options.key.string() << ";\n";
    }
    conf << options.serverDirectives << "\n  }\n}\n";
    conf.close();
    if (!process_.Start({"nginx", "-p", f, "-c", f + "/nginx.conf", "-e", f + "/error.log", "-g",
                         "daemon off;"},
                        folder_ / "nginx.out")) {
        return false;
    }
    return WaitUntil([&] { return !process_.Running() || PortAnswers(port_); },
                     std::chrono::seconds(10)) &&
           process_.Running();
}

std::vector<std::uint8_t> CertificateDer(const std::filesystem::path& pem) {
    std::vector<std::uint8_t> der;
    if (FILE* file = std::fopen(pem.c_str(), "r")) {
        if (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
            unsigned char* bytes = nullptr;
            const int length = i2d_X509(certificate, &bytes);
            der.assign(bytes, bytes + std::max(length, 0));
            OPENSSL_free(bytes);
            X509_free(certificate);
        }
        std::fclose(file);
    }
    return der;
}

}  // namespace zl::test
