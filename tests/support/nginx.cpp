/*
 * Writes an nginx configuration that keeps every path inside the daemon's folder, then starts
 * nginx on it through LoopbackDaemon. Start settles TLS and makes the folders first; the
 * configuration is written again for each port tried.
 */
#include "tests/support/nginx.h"
#include <fstream>

namespace zl::test {

std::string Nginx::Url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) + path;
}

bool Nginx::Start(const Options& options) {
    // Set before the daemon starts, since WriteConfig reads it during the start and Url
    // afterwards. The certificate alone decides; a key without one leaves plain HTTP.
    tls_ = !options.certificate.empty();
    std::filesystem::create_directories(WebRoot());
    std::filesystem::create_directories(Folder() / "tmp");
    const std::string f = Folder().string();
    return daemon_.Start(
        [&](std::uint16_t port) {
            WriteConfig(options, port);
            // "daemon off;" keeps nginx in the foreground, so the process started is the one that
            // LoopbackDaemon checks for the listening port.
            return std::vector<std::string>{
                "nginx", "-p",         f, "-c", f + "/nginx.conf", "-e", f + "/error.log",
                "-g",    "daemon off;"};
        },
        {"error.log"});
}

void Nginx::WriteConfig(const Options& options, std::uint16_t port) const {
    const std::string f = Folder().string();
    std::ofstream conf(Folder() / "nginx.conf");
    conf << "user root root;\nworker_processes 1;\npid " << f << "/nginx.pid;\n"
         << "error_log " << f << "/error.log warn;\nevents { worker_connections 64; }\n"
         << "http {\n  access_log " << f << "/access.log;\n"
         << "  log_format ranges '$http_range';\n  access_log " << f << "/ranges.log ranges;\n"
         << "  log_format auth '$http_authorization';\n  access_log " << f << "/auth.log auth;\n"
         << "  log_format timed '$msec $request_time $http_range';\n  access_log " << f
         << "/timed.log timed;\n"
         << "  log_format browser '$request_method $uri \"$http_referer\" \"$http_cookie\" "
            "\"$request_body\" \"$http_user_agent\"';\n  access_log "
         << f << "/browser.log browser;\n";
    // Without these lines nginx would use its built-in temporary paths, outside the sandbox. It
    // makes the last folder of each path itself; "tmp" comes from Start.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << temp << "_temp_path " << f << "/tmp/" << temp << ";\n";
    }
    conf << "  types { text/plain txt; text/html html; application/octet-stream bin; }\n"
         << "  default_type application/octet-stream;\n  server {\n"
         << "    listen 127.0.0.1:" << port << (tls_ ? " ssl" : "") << ";\n"
         << "    root " << f << "/www;\n";
    if (tls_) {
        conf << "    ssl_certificate " << options.certificate.string() << ";\n"
             << "    ssl_certificate_key " << options.key.string() << ";\n";
    }
    // Copied in as given, so each directive needs its own ";" or block. They come last in the
    // server block.
    conf << options.serverDirectives << "\n  }\n}\n";
}

}  // namespace zl::test
