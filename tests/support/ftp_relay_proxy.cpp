/*
 * Supplies LoopbackDaemon with an ftp-proxy command line and a configuration written for the port
 * it picked, so a retry on another port rewrites the file.
 */
#include "tests/support/ftp_relay_proxy.h"

#include <fstream>

namespace zl::test {

bool FtpRelayProxy::Start() {
    const std::filesystem::path config = daemon_.Folder() / "ftp-proxy.conf";
    return daemon_.Start(
        [&](std::uint16_t port) {
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before the program is started to read it.
            std::ofstream(config) << "[-Global-]\nServerType standalone\nListen 127.0.0.1\nPort "
                                  << port
                                  << "\nAllowMagicUser yes\nDestinationAddress 127.0.0.1\n"
                                     "DestinationTransferMode passive\nForkLimit 1000\n"
                                     "LogLevel INF\nLogDestination "
                                  << Log().string() << "\n";
            return std::vector<std::string>{"ftp-proxy", "-d", "-n", "-f", config.string()};
        },
        {"ftp-proxy.log"});
}

}  // namespace zl::test
